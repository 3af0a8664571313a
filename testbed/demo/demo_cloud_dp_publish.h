// DemoCloudDpPublish: the demo cloud's DP publish over HTTPS ("vanyx.m.device.dp.publish" 1.0, the SDK's road
// to a device when its MQTT connection is cut). The cloud hands the DPs to the device the call names over the
// road it has to that device: the device's own MQTT session, where the DPs go as a protocol-5 command on
// "smart/mb/out/<devId>" in the device's payload version under its local key, as the cloud sends one; the call
// is answered once the broker took the command. A device the cloud has no road to (one the world does not
// run, a BLE or mesh device with no gateway) gets an error answer: the call never succeeds for DPs that went
// nowhere.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace vanyx::testbed {

class TestBroker;
class TestCloud;

class DemoCloudDpPublish {
 public:
  // The code of the error answer for a device the cloud has no road to.
  static constexpr const char* kNoRoadCode = "DEVICE_NOT_REACHABLE";

  // Installs the API on `cloud` (replacing a handler installed before). Commands go to `broker` under the
  // cloud's own account there (`userName` must be one of its users); throws when the cloud cannot connect.
  // `note` hears one line for each call (on the cloud's thread). `cloud` and `broker` must outlive this.
  DemoCloudDpPublish(TestCloud& cloud, const TestBroker& broker, const std::string& userName,
                     const std::string& password, std::function<void(const std::string&)> note);
  ~DemoCloudDpPublish();
  DemoCloudDpPublish(const DemoCloudDpPublish&) = delete;
  DemoCloudDpPublish& operator=(const DemoCloudDpPublish&) = delete;

  // The cloud's road to a device: its MQTT session, which reads commands in payload version `pv` under
  // `localKey`.
  void addMqttRoad(const std::string& devId, const std::string& localKey, double pv);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vanyx::testbed
