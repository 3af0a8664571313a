// WorldFirmware: the test cloud's firmware service. Installs the firmware APIs on a TestCloud and answers
// them from one store: per device the firmware records offered (dictionaries in the cloud's own form, answered
// as they are stored, unknown keys included), the product updates, the signal-limit answer, the kept progress
// per firmware type, the automatic-update switch and, for gateways, the sub-device update capability.
//
// State moves as in the cloud: a confirm sets the confirmed firmware to 2 (running), or to 13 (queued) while
// another firmware of the device runs, and the further types of a queue confirm to 5 (waiting); a cancel turns
// 5 and 13 back into 1; a version report sets the firmware's "currentVersion" and status 0; a status report
// sets the status; a progress report keeps the progress that the progress query answers.
//
// Which record a first- and second-generation call means: 1.0 lookups and confirms take the device's first
// record; 2.0 lookups and 3.0 confirms take the gateway's type-0 record as "gw" and the device's first record
// of another type as "dev".
//
// Every call is recorded by the cloud (calls()); failApi makes an API fail, and the cloud's hold, delay and
// dropNext hold, slow or cut its answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldFirmware {
 public:
  // The handlers share the store with this object and stay valid after it is gone.
  explicit WorldFirmware(TestCloud& cloud);

  // The firmware records offered for a device, replacing any; each needs "type".
  void setFirmwares(const std::string& devId, Value firmwares);
  // The device's records as they stand now (empty list for an unknown device).
  Value firmwares(const std::string& devId) const;
  // The record of one type; null when none.
  Value firmware(const std::string& devId, int64_t type) const;
  // The product updates of a device (records with "version").
  void setProductUpdates(const std::string& devId, Value updates);
  Value productUpdates(const std::string& devId) const;
  // The answer of the signal-limit query, as given; {"supported": false, "value": 0} when never set.
  void setRssiLimit(const std::string& devId, Value answer);
  // A gateway's "gwBTSubDevOtaCap".
  void setGatewayCapability(const std::string& devId, uint64_t capability);
  // The progress kept for a device's firmware type; none when never reported or set.
  void setProgress(const std::string& devId, int64_t type, int64_t progress);
  std::optional<int64_t> progress(const std::string& devId, int64_t type) const;
  // The automatic-update switch (0 until saved).
  int64_t autoSwitch(const std::string& devId) const;
  // The "versions" of the device's last all-versions report (parsed when sent as JSON text); null when none.
  Value reportedVersions(const std::string& devId) const;

  // Makes every later call of the API (SDK or wire name) fail with `code` until restored.
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  void restoreApi(const std::string& apiName);

  // The calls of the firmware APIs, in arrival order.
  std::vector<CloudCall> calls() const;

  struct Store;

 private:
  TestCloud& cloud_;
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
