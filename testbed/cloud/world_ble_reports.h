// WorldBleReports: the test cloud's DP report APIs of BLE devices: "vanyx.m.device.dp.report" 1.0, 3.0
// (beacon) and 4.0, "vanyx.m.device.dp.report.filter" 1.0 and "vanyx.m.device.dp.batchreport" 1.0 and 2.0.
// Every call is recorded. Each call is answered with the next outcome queued for its API (then the API's
// default, success unless set): success, the cloud codes "ILLEGAL", "PERMISSION_DENIED", "NOT_EXISTS", another
// code ("SERVICE_BUSY"), or silence: the call waits until releaseSilent() answers it (late) with an outcome.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldBleReports {
 public:
  static constexpr const char* kReportApi = "vanyx.m.device.dp.report";
  static constexpr const char* kReportFilterApi = "vanyx.m.device.dp.report.filter";
  static constexpr const char* kBatchReportApi = "vanyx.m.device.dp.batchreport";

  enum class Outcome { success, illegal, permissionDenied, notExists, otherCode, silence };

  explicit WorldBleReports(TestCloud& cloud);
  // Releases the calls still silent (answered with success) so that the cloud can stop.
  ~WorldBleReports();

  // The outcomes of the next calls of `api` (any version), in order.
  void queue(const std::string& api, std::vector<Outcome> outcomes);
  // The outcome of calls of `api` once its queue is empty.
  void setDefault(const std::string& api, Outcome outcome);
  // Answers every silent call now with `outcome`.
  void releaseSilent(Outcome outcome = Outcome::success);
  size_t silentCount() const;

  struct Call {
    std::string api;  // the SDK's name
    std::string version;
    Value postData;
  };
  // The calls of `api` so far, in the order they arrived.
  std::vector<Call> calls(const std::string& api) const;
  void clearCalls();

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
