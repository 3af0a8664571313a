// WorldBeacons: the test cloud's beacon side. Each home has a quick-beacon mesh (mesh id and beacon key,
// made on the first "vanyx.m.device.beacon.mesh.create" of the home, query "gid") and allocates node
// numbers in it ("vanyx.m.beacon.mesh.source.id.alloc", post data {"meshId"}). A test can make either call
// fail, or hold its answers (silence), and reads the home's beacon key to share it with the simulated
// quick beacons. The DP reports the phone passes on for beacon devices ("vanyx.m.device.dp.report" 1.0, 3.0
// and 4.0, "vanyx.m.device.dp.report.filter" 1.0, "vanyx.m.device.dp.batchreport" 1.0 and 2.0) and the
// removal "vanyx.m.device.reset" 3.0 are answered with success unless the test makes the API fail (a cloud
// code such as "ILLEGAL", "PERMISSION_DENIED", "NOT_EXISTS"); TestCloud::hold gives silence.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldBeacons {
 public:
  static constexpr const char* kMeshCreateApi = "vanyx.m.device.beacon.mesh.create";
  static constexpr const char* kNodeAllocApi = "vanyx.m.beacon.mesh.source.id.alloc";
  static constexpr const char* kDpReportApi = "vanyx.m.device.dp.report";
  static constexpr const char* kDpReportFilterApi = "vanyx.m.device.dp.report.filter";
  static constexpr const char* kBatchReportApi = "vanyx.m.device.dp.batchreport";
  static constexpr const char* kDeviceResetApi = "vanyx.m.device.reset";

  explicit WorldBeacons(TestCloud& cloud);

  // The home's mesh; made now when the home has none (the key is 32 hex digits, fresh per home).
  std::string meshId(int64_t homeId);
  std::string beaconKey(int64_t homeId);
  // The next node number a home's mesh hands out (default 0x12).
  void setNextNode(uint32_t node);
  // Every later call of the API fails with `code` (none: answered again).
  void failApi(const std::string& apiName, std::optional<std::string> code);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
