// WorldExtModules: the test cloud's side of extension modules. "vanyx.m.ble.ext.module.report" (version
// "2.0") checks its post data ("devId"; "options", the JSON text of {"bleDeviceReportData": lower-case hex
// text, "triggerType": 1 or 2}; "type" 1 or 2) and answers the report model chosen for the device: its
// module's keys and environment ("devId", "secKey", "localKey", "env", "region"), a chosen result (any JSON,
// null for an answer without result), or a cloud code. A device without a chosen answer gets a model made
// from its device id. Every call is recorded with its post data and what the check found.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

struct ExtModuleReportCall {
  Value postData;
  bool wellFormed = false;
  std::string record;  // "bleDeviceReportData"
  int triggerType = 0;
  int type = 0;
};

class WorldExtModules {
 public:
  explicit WorldExtModules(TestCloud& cloud);

  // The model the report of this device answers with (the five keys).
  static Value defaultReport(const std::string& devId);
  void answerReport(const std::string& devId, Value result);
  void failReport(const std::string& devId, const std::string& code);

  std::vector<ExtModuleReportCall> calls() const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
