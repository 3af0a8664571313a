// The LAN update task and firmware service against a simulated LAN device at 3.3, 3.4 and 3.5 on loopback,
// with the manual clock: the device asks for the image block by block and checks what it reassembled; the
// phone serves only ranges inside the image, reports rising progress, notices silence, drops and bad
// requests, refuses files it must not read, and ends once per path; stop() in every phase calls nothing and
// leaves nothing running.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "cloud_api/core_credential_holder.h"
#include "device/device_channels.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "device_model/records/device_model.h"
#include "device_model/records/device_module_model.h"
#include "foundation/crypto/hash.h"
#include "lan/socket_channel.h"
#include "lan/socket_service.h"
#include "mqtt/channel/channel_test_support.h"
#include "ota/lan_firmware_service.h"
#include "ota/ota_center.h"
#include "ota/ota_excutor.h"
#include "ota/smart_device_ota.h"
#include "ota/ota_event_services.h"
#include "ota/ota_task_listener.h"
#include "ota/tasks/ota_task_local_lan.h"
#include "platform/net/network_interfaces.h"
#include "testbed/lan/lan_loopback.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/support/free_port.h"
#include "tests/account/account_test_support.h"

namespace vanyx::otatest {
namespace {

using testbed::SimulatedFirmwareScript;
using testbed::SimulatedLanDevice;

class LanTaskTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    broker = startSdkWithUserBroker(testbed::BrokerOptions{});
    registerDeviceCacheHooks();
    testbed::keepLanServiceOnLoopback(lan(), tcpPort);
    vanyxsdk_setInterfaceLister([] { return std::vector<VanyxInterfaceInfo>{}; });
    VanyxSmartMQTTChannel::sharedInstance().addDelegate(mqttDelegate);
    ASSERT_EQ(signIn(), std::nullopt);
    letSessionIntoBroker(*broker);
    ASSERT_TRUE(mqttDelegate->waitForState(2)) << broker->log();
    ASSERT_TRUE(testbed::waitUntil([] { return VanyxSocketService::sharedInstance().isListening(); }));
    testbed::drainMainQueue();
    testbed::waitForCoreCacheWrites();

    image.resize(10 * 1024 + 300);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37 + 11);
    dir = std::filesystem::temp_directory_path() / ("vanyx-lan-ota-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    imagePath = (dir / "fw.bin").string();
    std::ofstream(imagePath, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                      static_cast<std::streamsize>(image.size()));
  }
  void TearDown() override {
    mainQueue()->sync([&] {
      for (auto& t : tasks) t->stop();
    });
    tasks.clear();
    devices.clear();
    clock.reset();
    signOut();
    stopUserBrokerDns();
    lan().stop();
    testbed::drainMainQueue();
    vanyxsdk_setInterfaceLister({});
    VanyxCoreCacheService::sharedInstance().reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  static VanyxSocketService& lan() { return VanyxSocketService::sharedInstance(); }
  static void onMain(const std::function<void()>& block) { mainQueue()->sync(block); }

  // A device at `version`, cached, connected to the LAN service; then the manual clock from here on.
  SimulatedLanDevice& connectedDevice(const std::string& devId, const std::string& version,
                                      const std::string& host = "127.0.0.2") {
    testbed::SimulatedLanDeviceOptions o;
    o.devId = devId;
    o.version = version;
    o.host = host;
    o.port = tcpPort;
    const std::string key = VanyxCoreCredentialHolder::sharedInstance().broadcastKey();
    o.broadcastKey = Bytes(key.begin(), key.end());
    auto d = std::make_unique<SimulatedLanDevice>(o);
    EXPECT_TRUE(d->start());
    d->setFirmwareExpectedMd5(vanyxsdk_md5String(image));
    auto model = VanyxSmartDeviceModel::modelWithJSON(
        Value{{"devId", devId}, {"productId", "lan-pid"}, {"localKey", o.localKey}, {"pv", "2.2"}});
    model->setPv(2.2);
    model->setIsOnline(true);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    auto next = std::chrono::steady_clock::now();
    EXPECT_TRUE(testbed::waitUntil([&] {
      if (std::chrono::steady_clock::now() >= next) {
        d->sendDiscovery(version == "3.5" ? 35 : 0, "127.0.0.1",
                         lan().channel().boundUdpPort(lan().settings().discoveryPorts[0]));
        next += std::chrono::milliseconds(100);
      }
      return lan().hasTcp(devId) && VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId)->isLocalOnline();
    }));
    if (!clock) clock.emplace(std::chrono::system_clock::now());
    devices.push_back(std::move(d));
    return *devices.back();
  }

  VanyxFirmwareUpgradeModelPtr record(const std::string& path, const std::string& md5, uint64_t mode = 0) {
    auto firmware = VanyxSmartFirmwareUpgradeModel::modelWithJSON(
        Value{{"type", 0}, {"version", "2.1.0"}, {"hmac", "f00dfeed"}, {"diffOta", false}, {"md5", md5},
              {"upgradeMode", mode}});
    firmware->setFilePath(path);
    return firmware;
  }
  std::shared_ptr<VanyxOTATaskLocalLAN> makeTask(const std::string& devId, VanyxFirmwareUpgradeModelPtr firmware) {
    std::shared_ptr<VanyxOTATaskLocalLAN> task;
    onMain([&] {
      task = VanyxOTATask::taskWithDevId<VanyxOTATaskLocalLAN>(devId);
      task->setFirmware(std::move(firmware));
      task->setListner(listener);
      task->setEvent(std::make_shared<VanyxOTATaskEventService>());
    });
    tasks.push_back(task);
    return task;
  }
  std::shared_ptr<VanyxOTATaskLocalLAN> startTask(const std::string& devId, VanyxFirmwareUpgradeModelPtr firmware) {
    auto task = makeTask(devId, std::move(firmware));
    onMain([&] { task->start(); });
    return task;
  }
  std::shared_ptr<VanyxOTATaskLocalLAN> startTask(const std::string& devId) {
    return startTask(devId, record(imagePath, vanyxsdk_md5String(image)));
  }
  bool waitForEnds(size_t n) {
    return testbed::waitUntil([&] { return listener->ends().size() >= n; }, std::chrono::seconds(20));
  }
  static bool received(const SimulatedLanDevice& d, uint32_t type) {
    for (auto t : d.receivedTypes()) {
      if (t == type) return true;
    }
    return false;
  }
  // Lets real I/O between the phone and the device run for a moment (no protocol time passes).
  static void letIoRun() { testbed::waitUntil([] { return false; }, std::chrono::milliseconds(300)); }

  std::unique_ptr<testbed::TestBroker> broker;
  std::shared_ptr<channeltest::RecordingDelegate> mqttDelegate = std::make_shared<channeltest::RecordingDelegate>();
  testbed::HeldTcpPort tcpPort;
  std::optional<ManualClock> clock;
  std::vector<std::unique_ptr<SimulatedLanDevice>> devices;
  Bytes image;
  std::filesystem::path dir;
  std::string imagePath;
  std::shared_ptr<CountingTaskListener> listener = std::make_shared<CountingTaskListener>();
  std::vector<std::shared_ptr<VanyxOTATaskLocalLAN>> tasks;
};

TEST_F(LanTaskTest, TheExactImageArrivesWithRisingProgressAtEveryVersion) {
  const std::vector<std::pair<std::string, std::string>> versions = {
      {"3.3", "127.0.0.2"}, {"3.4", "127.0.0.3"}, {"3.5", "127.0.0.6"}};
  int n = 0;
  for (const auto& [version, host] : versions) {
    SCOPED_TRACE(version);
    const std::string id = "lan-" + std::to_string(++n);
    auto& device = connectedDevice(id, version, host);
    device.setFirmwareBlockSize(1024);
    const size_t before = listener->ends().size();
    const size_t progressBefore = listener->progress().size();
    auto task = startTask(id);
    ASSERT_TRUE(waitForEnds(before + 1));
    auto end = listener->ends().back();
    EXPECT_TRUE(end.success) << (end.error ? end.error->message : "");
    auto report = device.firmwareReport();
    EXPECT_TRUE(report.complete);
    EXPECT_EQ(report.image, image);
    EXPECT_EQ(report.wrongBlocks, 0u);
    EXPECT_TRUE(report.startFaults.empty());
    EXPECT_EQ(report.startBody["fileHmac"], "f00dfeed");
    EXPECT_EQ(report.startBody["subdevID"], "");
    EXPECT_EQ(report.startBody["otaFileLen"], image.size());
    EXPECT_EQ(report.startBody["otaVersion"], "2.1.0");
    auto progress = listener->progress();
    std::vector<int64_t> mine(progress.begin() + static_cast<std::ptrdiff_t>(progressBefore), progress.end());
    ASSERT_FALSE(mine.empty());
    for (size_t i = 1; i < mine.size(); ++i) EXPECT_GT(mine[i], mine[i - 1]);
    EXPECT_LT(mine.back(), 100);  // the share before the last block
    EXPECT_EQ(task->status()->upgradeStatus, 3u);
    EXPECT_EQ(task->status()->progress, 100);
  }
}

TEST_F(LanTaskTest, RepeatedAndWholeImageBlocksReportOnceAndNothing) {
  auto& device = connectedDevice("lan-1", "3.3");
  device.setFirmwareBlockSize(4096);
  device.setFirmwareScript(SimulatedFirmwareScript::RepeatBlock);
  startTask("lan-1");
  ASSERT_TRUE(waitForEnds(1));
  EXPECT_TRUE(listener->ends()[0].success);
  EXPECT_EQ(device.firmwareReport().asked.size(), 4u);  // 0, 0, 4096, 8192
  EXPECT_EQ(listener->progress(), (std::vector<int64_t>{38, 77}));  // 4096 and 8192 of 10540 bytes

  device.setFirmwareScript(SimulatedFirmwareScript::Normal);
  device.setFirmwareBlockSize(image.size());
  startTask("lan-1");
  ASSERT_TRUE(waitForEnds(2));
  EXPECT_TRUE(listener->ends()[1].success);
  EXPECT_EQ(device.firmwareReport().asked.size(), 1u);
  EXPECT_EQ(device.firmwareReport().image, image);
  EXPECT_EQ(listener->progress().size(), 2u);  // the one block lies at 0: nothing new
}

TEST_F(LanTaskTest, RequestsOutsideTheImageOrUnreadableEndWithSendFail) {
  struct Row {
    SimulatedFirmwareScript script;
    const char* label;
    bool success;
    bool whole = true;  // on success: the device holds the whole image
  };
  const std::vector<Row> rows = {
      {SimulatedFirmwareScript::OnePastEnd, "one byte past the end", false},
      {SimulatedFirmwareScript::HugeOffset, "offset 2^64-1, length 2", false},
      {SimulatedFirmwareScript::NegativeOffset, "negative offset", false},
      {SimulatedFirmwareScript::FractionalOffset, "fractional offset", false},
      {SimulatedFirmwareScript::TextOffset, "offset as text", false},
      {SimulatedFirmwareScript::DecimalText, "decimal text fields", true},
      {SimulatedFirmwareScript::OutOfOrder, "blocks out of order", true},
      {SimulatedFirmwareScript::EarlyEnd, "an early end: the device's word is taken", true, false},
  };
  auto& device = connectedDevice("lan-1", "3.4");
  size_t ends = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    device.setFirmwareScript(row.script);
    startTask("lan-1");
    ASSERT_TRUE(waitForEnds(++ends));
    auto end = listener->ends().back();
    EXPECT_EQ(end.success, row.success);
    if (!row.success) {
      ASSERT_TRUE(end.error);
      EXPECT_EQ(end.error->code, 5010);
      // No byte went out for the refused range.
      letIoRun();
      EXPECT_EQ(device.firmwareReport().wrongBlocks, 0u);
    } else {
      EXPECT_EQ(device.firmwareReport().image == image, row.whole);
    }
  }
}

TEST_F(LanTaskTest, SilenceEndsWithinTenToFifteenSecondsAndADropAsOffline) {
  auto& device = connectedDevice("lan-1", "3.5");
  device.setFirmwareScript(SimulatedFirmwareScript::Silence);
  startTask("lan-1");
  ASSERT_TRUE(testbed::waitUntil([&] { return received(device, 26); }));
  letIoRun();  // the start answer is in
  clock->advance(std::chrono::seconds(10));
  EXPECT_TRUE(listener->ends().empty());
  clock->advance(std::chrono::seconds(5));
  ASSERT_EQ(listener->ends().size(), 1u);
  ASSERT_TRUE(listener->ends()[0].error);
  EXPECT_EQ(listener->ends()[0].error->code, 5010);

  device.setFirmwareScript(SimulatedFirmwareScript::DropSession);
  startTask("lan-1");
  ASSERT_TRUE(waitForEnds(2));
  ASSERT_TRUE(listener->ends()[1].error);
  EXPECT_EQ(listener->ends()[1].error->code, 5012);
  EXPECT_EQ(listener->ends().size(), 2u);
}

TEST_F(LanTaskTest, FramesOfAnotherDeviceAreIgnored) {
  auto& device = connectedDevice("lan-1", "3.3");
  auto& other = connectedDevice("lan-2", "3.3", "127.0.0.3");
  device.setFirmwareScript(SimulatedFirmwareScript::Silence);
  startTask("lan-1");
  ASSERT_TRUE(testbed::waitUntil([&] { return received(device, 26); }));
  letIoRun();
  other.sendFirmwareFrame(27, Value{{"file_offset", 0}, {"data_block_len", 16}});
  other.sendFirmwareFrame(28, Value::object());
  letIoRun();
  EXPECT_FALSE(received(other, 27));  // no block went to it
  EXPECT_TRUE(listener->ends().empty());
  EXPECT_TRUE(listener->progress().empty());
}

TEST_F(LanTaskTest, RefusalsBeforeAnythingIsSent) {
  auto& device = connectedDevice("lan-1", "3.3");
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto model = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "far-1"}, {"localKey", "0123456789abcdef"}});
  model->setIsOnline(true);  // online through the cloud, not on the local network
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  testbed::waitForCoreCacheWrites();
  struct Row {
    const char* label;
    std::string devId;
    VanyxFirmwareUpgradeModelPtr firmware;
    int64_t code;
  };
  const std::string md5 = vanyxsdk_md5String(image);
  const std::vector<Row> rows = {
      {"a record whose md5 is another file's", "lan-1", record(imagePath, vanyxsdk_md5String(Bytes{1, 2, 3})), 5009},
      {"no file path", "lan-1", record("", md5), 5010},
      {"a FIFO", "lan-1", record(fifo, ""), 5010},
      {"a directory", "lan-1", record(dir.string(), ""), 5010},
      {"a missing file", "lan-1", record((dir / "none").string(), ""), 5010},
      {"not online on the local network", "far-1", record(imagePath, md5), 5012},
      {"another upgrade mode", "lan-1", record(imagePath, md5, 1), 5099},
  };
  size_t ends = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    startTask(row.devId, row.firmware);
    ASSERT_TRUE(waitForEnds(++ends));
    auto end = listener->ends().back();
    ASSERT_TRUE(end.error);
    EXPECT_EQ(end.error->code, row.code);
  }
  letIoRun();
  EXPECT_FALSE(received(device, 26));

  // A record without md5 is sent as it is: the device checks the file itself.
  startTask("lan-1", record(imagePath, ""));
  ASSERT_TRUE(waitForEnds(++ends));
  EXPECT_TRUE(listener->ends().back().success);
}

TEST_F(LanTaskTest, StopInEveryPhaseCallsNothingAndLeavesNothingRunning) {
  auto& device = connectedDevice("lan-1", "3.3");
  device.setAnswering(false);
  auto waitingForStart = startTask("lan-1");
  ASSERT_TRUE(testbed::waitUntil([&] { return received(device, 26); }));
  onMain([&] { waitingForStart->stop(); });
  clock->advance(std::chrono::seconds(20));
  device.setAnswering(true);

  device.setFirmwareScript(SimulatedFirmwareScript::Silence);
  auto transferring = startTask("lan-1");
  ASSERT_TRUE(testbed::waitUntil([&] { return device.receivedTypes().size() >= 2; }));
  letIoRun();
  onMain([&] { transferring->stop(); });
  device.sendFirmwareFrame(27, Value{{"file_offset", 0}, {"data_block_len", 16}});
  device.sendFirmwareFrame(28, Value::object());
  letIoRun();
  clock->advance(std::chrono::seconds(20));
  EXPECT_EQ(device.firmwareReport().blocksReceived, 0u);  // nobody serves blocks any more
  EXPECT_EQ(listener->calls(), 0u);
}

TEST_F(LanTaskTest, ThroughTheCentreThreeFirmwaresPublishDoneAfterEach) {
  auto& device = connectedDevice("lan-1", "3.5");
  device.setFirmwareBlockSize(4096);
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("lan-1");
  model->setMeta(Value{{"isSupportDirectlyDevice", true}});
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  testbed::waitForCoreCacheWrites();
  std::mutex mutex;
  std::vector<VanyxSmartFirmwareUpgradeStatusModel> heard;
  auto token = NotificationCenter::defaultCenter().addObserver(
      std::string(kNotificationUniOTAUpgradeInfo), [&](const Notification& n) {
        if (n.object.value("devId", "") != "lan-1") return;
        auto it = n.userInfoObjects.find("statusModel");
        if (it == n.userInfoObjects.end()) return;
        std::lock_guard lock(mutex);
        heard.push_back(std::any_cast<VanyxSmartFirmwareUpgradeStatusModel>(it->second));
      });
  auto done = [&] {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (const auto& s : heard) n += s.upgradeStatus == 3 ? 1 : 0;
    return n;
  };
  VanyxFirmwareUpgradeModelList list;
  for (int64_t type : {9, 0, 1}) {
    auto f = record(imagePath, vanyxsdk_md5String(image));
    f->setType(type);
    f->setUpgradeStatus(1);
    list.push_back(f);
  }
  VanyxOTACenter::sharedInstance().startFirmwareUpdate("lan-1", list);
  ASSERT_TRUE(testbed::waitUntil([&] { return done() >= 3; }, std::chrono::seconds(30)));
  EXPECT_TRUE(testbed::waitUntil([] { return !VanyxOTACenter::sharedInstance().getExcutor("lan-1"); }));
  std::lock_guard lock(mutex);
  std::vector<std::pair<uint64_t, int64_t>> ends;  // status 100 and 3, with the firmware type
  for (const auto& s : heard) {
    if (s.upgradeStatus == 100 || s.upgradeStatus == 3) ends.emplace_back(s.upgradeStatus, s.type);
  }
  EXPECT_EQ(ends, (std::vector<std::pair<uint64_t, int64_t>>{{100, 0}, {3, 0}, {100, 1}, {3, 1}, {100, 9}, {3, 9}}));
  VanyxOTACenter::sharedInstance().resetForTesting();
}

TEST_F(LanTaskTest, ThroughTheCentreAStatusQueryLeavesTheTransferRunning) {
  auto& device = connectedDevice("lan-1", "3.3");
  device.setFirmwareScript(SimulatedFirmwareScript::Silence);
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("lan-1");
  model->setMeta(Value{{"isSupportDirectlyDevice", true}});
  VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
  testbed::waitForCoreCacheWrites();
  auto f = record(imagePath, vanyxsdk_md5String(image));
  f->setUpgradeStatus(1);
  auto& centre = VanyxOTACenter::sharedInstance();
  centre.startFirmwareUpdate("lan-1", {f});
  ASSERT_TRUE(testbed::waitUntil([&] { return received(device, 26); }));
  auto excutor = centre.getExcutor("lan-1");
  ASSERT_TRUE(excutor);
  auto answered = std::make_shared<std::promise<uint64_t>>();
  centre.getFirmwareUpdatingStatus(
      "lan-1", [answered](const VanyxSmartFirmwareUpgradeStatusModel& m) { answered->set_value(m.upgradeStatus); },
      [answered](const VanyxError&) { answered->set_value(999); });
  auto status = answered->get_future();
  ASSERT_EQ(status.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(status.get(), 999u);  // answered by the executor: the cloud knows nothing of this transfer
  EXPECT_EQ(centre.getExcutor("lan-1"), excutor);
  EXPECT_FALSE(excutor->task()->isStopped());
  centre.resetForTesting();
}

TEST_F(LanTaskTest, TheInformationQueryUpdatesTheCachedRecord) {
  connectedDevice("lan-1", "3.3");
  auto service = VanyxLanFirmwareService::create();
  auto done = std::make_shared<std::promise<Value>>();
  onMain([&] {
    service->queryDeviceInfoWithDevId(
        "lan-1", [done](const Value& answer) { done->set_value(answer); },
        [done](const VanyxError& e) { done->set_value(Value{{"error", e.message}}); });
  });
  auto future = done->get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  const Value answer = future.get();
  EXPECT_EQ(answer["hid"], "aa:bb:cc:dd:ee:ff");
  testbed::waitForCoreCacheWrites();
  auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("lan-1");
  ASSERT_TRUE(model);
  EXPECT_DOUBLE_EQ(model->bv(), 40.0);
  EXPECT_EQ(model->devAttribute(), 3u);
  EXPECT_EQ(model->mac(), "aa:bb:cc:dd:ee:ff");
  EXPECT_DOUBLE_EQ(model->pv(), 3.3);
  ASSERT_TRUE(model->moduleMap() && model->moduleMap()->wifi());
  EXPECT_EQ(model->moduleMap()->wifi()->cadv(), "1.0.1");
  EXPECT_EQ(model->moduleMap()->wifi()->cdv(), "1.0.2");
  EXPECT_EQ(model->moduleMap()->wifi()->verSw(), "1.2.3");
  EXPECT_TRUE(model->moduleMap()->wifi()->isOnline());

  // Through the device object: the firmware records the answer's pairs give.
  devices.back()->setFirmwareInfo(Value{{"options_otaChannel", 0}, {"softVer", "1.4.2"}});
  auto records = std::make_shared<std::promise<VanyxFirmwareUpgradeModelList>>();
  std::shared_ptr<VanyxSmartDevice> device;
  onMain([&] {
    device = VanyxSmartDevice::deviceWithDeviceId("lan-1");
    getDeviceLocalFirmwareInfo(
        *device, [records](const VanyxFirmwareUpgradeModelList& list) { records->set_value(list); },
        [records](const VanyxError&) { records->set_value({}); });
  });
  auto listed = records->get_future();
  ASSERT_EQ(listed.wait_for(std::chrono::seconds(15)), std::future_status::ready);
  auto list = listed.get();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->type(), 0);
  EXPECT_EQ(list[0]->currentVersion(), "1.4.2");
  EXPECT_EQ(_lanFirmwareService(*device), _lanFirmwareService(*device));  // kept with the object
  onMain([&] { device.reset(); });
}

}  // namespace
}  // namespace vanyx::otatest
