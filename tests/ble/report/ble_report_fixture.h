// The fixture of the BLE DP report tests: the BLE manager's fixture (signed in, a home, the test cloud, the
// manual clock) with the cloud's report APIs, a network path the test switches, and cached devices with a
// schema whose DPs carry upload-limit rules.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "../manager/ble_manager_fixture.h"
#include "ble/report/ble_dp_data_cache.h"
#include "ble/report/ble_report_service.h"
#include "device_model/records/communication.h"
#include "device_model/records/device_model.h"
#include "device_model/records/schema_model.h"
#include "mqtt/messaging/message_handle_service.h"
#include "platform/net/network_status_listener.h"
#include "testbed/cloud/world_ble_reports.h"

namespace vanyx::blemanagertest {

class ReportPathSource : public VanyxNetworkPathSource {
 public:
  VanyxNetworkPath currentPath() override {
    std::lock_guard lock(mutex_);
    return path_;
  }
  void set(VanyxNetworkPath::Kind kind) {
    std::lock_guard lock(mutex_);
    path_.kind = kind;
  }

 private:
  std::mutex mutex_;
  VanyxNetworkPath path_{VanyxNetworkPath::Kind::WiFi, {}};
};

// DP 1 bool without rules, 2 value limited to one upload a second, 3 cloudless, 4 raw, 5 write-only,
// 6 with an extension that is no JSON.
inline constexpr const char* kReportSchema =
    R"([{"id":1,"code":"switch","mode":"rw","type":"obj","property":{"type":"bool"}},)"
    R"({"id":2,"code":"level","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":100,"step":1},"extContent":"{\"frequency\":1000}"},)"
    R"({"id":3,"code":"quiet","mode":"ro","type":"obj","property":{"type":"value","min":0,"max":100,"step":1},"extContent":"{\"cloudless\":true}"},)"
    R"({"id":4,"code":"blob","mode":"rw","type":"raw","property":{"type":"raw"}},)"
    R"({"id":5,"code":"pulse","mode":"wr","type":"obj","property":{"type":"bool"}},)"
    R"({"id":6,"code":"odd","mode":"rw","type":"obj","property":{"type":"value","min":0,"max":100,"step":1},"extContent":"{not json"}])";

class BleReportTest : public BleManagerTest {
 protected:
  using Outcome = testbed::WorldBleReports::Outcome;
  static constexpr const char* kBatch = testbed::WorldBleReports::kBatchReportApi;
  static constexpr const char* kSingle = testbed::WorldBleReports::kReportApi;
  static constexpr const char* kFilter = testbed::WorldBleReports::kReportFilterApi;

  void SetUp() override {
    BleManagerTest::SetUp();
    VanyxNetworkStatusListener::sharedInstance().setSource(path);
  }
  void TearDown() override {
    reports.releaseSilent();
    waitForCloud();
    VanyxNetworkStatusListener::sharedInstance().resetForTesting();
    BleManagerTest::TearDown();
  }

  void setReachable(bool reachable) {
    path->set(reachable ? VanyxNetworkPath::Kind::WiFi : VanyxNetworkPath::Kind::NotConnected);
    VanyxNetworkStatusListener::sharedInstance().refresh();
  }

  // A cached device with the report schema; `firstChannel` 0 leaves the plan out.
  std::shared_ptr<VanyxSmartDeviceModel> reportDevice(const std::string& devId, uint64_t capability = 1024,
                                                      uint64_t firstChannel = 0, const std::string& gwType = "") {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(devId);
    model->setUuid("uuid-" + devId);
    model->setCapability(capability);
    model->setHomeId(kHomeId);
    model->setDeviceType(1);
    model->setIsOnline(true);
    model->setGwType(gwType);
    model->setSchema(kReportSchema);
    model->setSchemaArray(vanyxSchemaModelsFromJSON(Value::parse(kReportSchema)).value_or(VanyxSmartSchemaModelList{}));
    if (firstChannel) {
      auto mode = std::make_shared<VanyxSmartCommunicationMode>();
      mode->setType(firstChannel);
      auto other = std::make_shared<VanyxSmartCommunicationMode>();
      other->setType(firstChannel == 3 ? 1 : 3);
      auto plan = std::make_shared<VanyxSmartCommunication>();
      plan->setCommunicationModes({mode, other});
      model->setCommunication(plan);
    }
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return model;
  }

  // Waits (without moving the clock) until the cloud saw `count` calls of `api`.
  bool cloudSaw(const std::string& api, size_t count) {
    return testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return reports.calls(api).size() >= count;
    }, std::chrono::seconds(20));
  }
  // Waits until the service's batch call was answered and its answer handled.
  bool answered(const std::shared_ptr<VanyxBLEReportService>& service) {
    return testbed::waitUntil([&] {
      testbed::drainMainQueue();
      return !service->isBatchInFlight();
    }, std::chrono::seconds(20));
  }
  // The cache's queue has run what was queued on it.
  Value stored(int type) {
    testbed::drainMainQueue();
    return VanyxBLEDPDataCache::sharedInstance()->storedEntries(type);
  }
  void moveClock(double seconds) {
    clock.advanceSeconds(seconds);
    testbed::drainMainQueue();
  }

  std::shared_ptr<ReportPathSource> path = std::make_shared<ReportPathSource>();
  testbed::WorldBleReports reports{fixture.cloud()};
};

}  // namespace vanyx::blemanagertest
