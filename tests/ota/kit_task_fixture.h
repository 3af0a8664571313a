// The shared set-up of the kit-driven update task tests (BLE, mesh sub-device): a started SDK against the
// test cloud's firmware world, a TLS file server with the image, the scripted firmware kit, a counting
// listener and the manual clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "device_model/records/device_model.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "ota/firmware_kit.h"
#include "ota/ota_event_services.h"
#include "ota/ota_task_listener.h"
#include "ota/ota_test_support.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/firmware_files.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::otatest {

class KitTaskTest : public OtaCloudTest {
 protected:
  void SetUp() override {
    OtaCloudTest::SetUp();
    files.configureSdk();
    image.resize(96 * 1024 + 7);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 151 + 3);
    files.addFile("fw.bin", image);
    clock.emplace(std::chrono::system_clock::now());
  }
  void TearDown() override {
    onMain([&] {
      for (auto& t : tasks) t->stop();
    });
    tasks.clear();
    clock.reset();
    VanyxResetDeviceClassesForTesting();
    OtaCloudTest::TearDown();
  }

  static void onMain(const std::function<void()>& block) { mainQueue()->sync(block); }

  // A cached device of `deviceType` (and node id, for mesh nodes).
  static void cacheKitDevice(const std::string& devId, uint64_t deviceType, const std::string& nodeId = "") {
    auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", devId}, {"productId", "pid1"}, {"nodeId", nodeId}});
    model->setDeviceType(deviceType);
    model->setNodeId(nodeId);
    model->setIsOnline(true);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
  }

  // A task of kind T for the device with the served file's record (type `type`, upgrade mode `mode`).
  template <class T>
  std::shared_ptr<T> makeTask(const std::string& devId, int64_t type = 1, uint64_t mode = 0, uint64_t method = 0) {
    std::shared_ptr<T> task;
    Value record = files.record("fw.bin", type);
    record["upgradeMode"] = mode;
    onMain([&] {
      task = VanyxOTATask::taskWithDevId<T>(devId);
      task->setFirmware(VanyxSmartFirmwareUpgradeModel::modelWithJSON(record));
      if (method) task->setMethod(method);
      task->setListner(listener);
      task->setEvent(std::make_shared<VanyxOTATaskEventService>());
    });
    tasks.push_back(task);
    return task;
  }
  template <class T>
  void start(const std::shared_ptr<T>& task) {
    onMain([&] { task->start(); });
  }
  bool waitForEnds(size_t n) {
    return testbed::waitUntil([&] { return listener->ends().size() >= n; }, std::chrono::seconds(20));
  }
  bool waitForSends(size_t n) {
    return testbed::waitUntil([&] { return kit->sends() >= n; }, std::chrono::seconds(20));
  }
  void advance(std::chrono::seconds s) { clock->advance(s); }

  testbed::FirmwareFiles files;
  Bytes image;
  std::optional<ManualClock> clock;
  std::shared_ptr<FirmwareKitScript> kit;
  std::shared_ptr<CountingTaskListener> listener = std::make_shared<CountingTaskListener>();
  std::vector<std::shared_ptr<VanyxOTATask>> tasks;
};

}  // namespace vanyx::otatest
