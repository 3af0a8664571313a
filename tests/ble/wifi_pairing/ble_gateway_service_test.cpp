// The BLE gateway service against the test cloud: a mixed add batch whose devices the cloud moves and
// announces one by one (the window restarting at each confirmation), an online change that is no move, the
// time-out per kind, a second batch while one runs, the batch's refusals, the removal bodies and refusals,
// the sub-device list of an unknown gateway, and the gateway message forms.
#include "ble_sub_device_fixture.h"

#include "ble/wifi_pairing/sub_devices/smart_ble_gateway_service.h"
#include "device_model/cache/device_utils.h"

namespace vanyx::subdevicetest {
namespace {

constexpr const char* kGatewayId = "vdevblegateway000001";

class RecordingGatewayDelegate : public VanyxSmartBleGatewayServiceDelegate {
 public:
  void onError(const VanyxError& e) override { add("error " + std::to_string(e.code) + " " + e.message); }
  void onReceiveAddDeviceSuccess(const std::string& devId) override { add("ok " + devId); }
  void onReceiveAddDeviceFailure(const std::string& devId, const VanyxError& e) override {
    add("fail " + devId + " " + std::to_string(e.code) + " " + e.message);
  }
  void onReceiveAddDeviceFinish() override { add("finish"); }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex);
    return lines_;
  }
  bool allOnMain = true;

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex);
    if (!isMainThread()) allOnMain = false;
    lines_.push_back(std::move(line));
  }
  std::mutex mutex;
  std::vector<std::string> lines_;
};

class BleGatewayServiceTest : public BleSubDeviceTest {
 protected:
  void SetUp() override {
    BleSubDeviceTest::SetUp();
    if (HasFatalFailure()) return;
    service().addDelegate(delegate);
    cacheKind(kGatewayId, 11);
    // The cloud's move reaches the phone as the gateway's sub-device announcement: the device's parent
    // changes and the gateway information is announced.
    subDevices.onRelationMoved([](const std::string& id, const std::string& parent) {
      auto& cache = VanyxCoreCacheService::sharedInstance();
      auto model = cache.getDeviceInfoWithDevId(id);
      if (!model) {
        for (const auto& m : cache.getAllDeviceList()) {
          if (m->nodeId() == id) model = m;
        }
      }
      if (!model || parent.empty()) return;
      model->setParentId(parent);
      NotificationCenter::defaultCenter().post(kNotificationGatewayInfoUpdate, Value{{"gwId", model->devId()}});
    });
  }
  void TearDown() override {
    service().removeDelegate(delegate);
    BleSubDeviceTest::TearDown();
  }
  static VanyxSmartBleGatewayService& service() { return VanyxSmartBleGatewayService::sharedInstance(); }
  std::shared_ptr<VanyxSmartDeviceModel> cacheKind(const std::string& devId, uint64_t type,
                                                   const std::function<void(VanyxSmartDeviceModel&)>& setup = {}) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(devId);
    model->setHomeId(kHomeId);
    model->setDeviceType(type);
    if (setup) setup(*model);
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model);
    testbed::waitForCoreCacheWrites();
    return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
  }
  // Holds the cloud's announcements until release (the cloud still answers the relation updates).
  void holdMoves() {
    subDevices.onRelationMoved([this](const std::string& id, const std::string& parent) {
      std::lock_guard lock(heldMutex);
      held.emplace_back(id, parent);
    });
  }
  void announce(const std::string& devId) {
    auto model = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
    model->setParentId(kGatewayId);
    mainQueue()->async([devId] {
      NotificationCenter::defaultCenter().post(kNotificationGatewayInfoUpdate, Value{{"gwId", devId}});
    });
    settle();
  }
  bool linesReach(size_t count) {
    return pacedUntil([&] { return delegate->lines().size() >= count; });
  }
  std::shared_ptr<RecordingGatewayDelegate> delegate = std::make_shared<RecordingGatewayDelegate>();
  std::mutex heldMutex;
  std::vector<std::pair<std::string, std::string>> held;
};

TEST_F(BleGatewayServiceTest, AMixedBatchIsMovedAndConfirmedDeviceByDevice) {
  cacheKind("vdevmesh000000000001", 12, [](auto& m) {
    m.setNodeId("0101");
    m.setMeshId("vmesh00000000000001");
  });
  cacheKind("vdevble0000000000001", 1, [](auto& m) { m.setUuid("bleuuid0000000001"); });
  cacheKind("vdevbeacon0000000001", 13, [](auto& m) { m.setMac("DC:23:4D:AA:BB:01"); });
  cacheKind("vdevbeacon0000000002", 13);  // no MAC: not part of the batch
  service().addDevices({"vdevmesh000000000001", "vdevble0000000000001", "vdevbeacon0000000001",
                        "vdevbeacon0000000002", "vdevunknown000000001"},
                       kGatewayId);
  ASSERT_TRUE(linesReach(4));
  waitForCloud();
  // The three updates go out together: their confirmations come in any order, the end last.
  auto lines = delegate->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines.back(), "finish");
  std::sort(lines.begin(), lines.end() - 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"ok vdevbeacon0000000001", "ok vdevble0000000000001",
                                             "ok vdevmesh000000000001", "finish"}));
  EXPECT_TRUE(delegate->allOnMain);
  EXPECT_FALSE(service().isRunning());
  EXPECT_EQ(subDevices.callsOf("vanyx.m.device.relation.update"),
            (std::vector<Value>{Value{{"sourceMeshId", "vmesh00000000000001"}, {"targetMeshId", kGatewayId},
                                      {"nodeIds", {"0101"}}}}));
  EXPECT_EQ(subDevices.callsOf("vanyx.m.device.relation.update.for.ble"),
            (std::vector<Value>{Value{{"sourceMeshId", ""}, {"targetMeshId", kGatewayId},
                                      {"nodes", {{{"devId", "vdevble0000000000001"}, {"uuid", "bleuuid0000000001"}}}}}}));
  EXPECT_EQ(subDevices.callsOf("vanyx.m.device.relation.update.for.beacon"),
            (std::vector<Value>{Value{{"sourceMeshId", ""}, {"targetMeshId", kGatewayId},
                                      {"nodes", {{{"devId", "vdevbeacon0000000001"}, {"mac", "dc234daabb01"}}}}}}));
  // A finished batch hears no more.
  announce("vdevble0000000000001");
  advance(31);
  EXPECT_EQ(delegate->lines().size(), 4u);
}

TEST_F(BleGatewayServiceTest, EachConfirmationRestartsTheWindowAndTheRestTimeOutByKind) {
  holdMoves();
  cacheKind("vdevmesh000000000001", 12, [](auto& m) {
    m.setNodeId("0101");
    m.setMeshId("vmesh00000000000001");
  });
  // Of another mesh: refused at once, and still waited for.
  cacheKind("vdevmesh000000000002", 12, [](auto& m) {
    m.setNodeId("0202");
    m.setMeshId("vmesh00000000000002");
    m.setParentId("vmesh00000000000002");
  });
  cacheKind("vdevble0000000000001", 1, [](auto& m) { m.setUuid("bleuuid0000000001"); });
  cacheKind("vdevble0000000000002", 1, [](auto& m) { m.setUuid("bleuuid0000000002"); });
  cacheKind("vdevbeacon0000000001", 13, [](auto& m) { m.setMac("dc:23:4d:aa:bb:01"); });
  service().addDevices({"vdevmesh000000000001", "vdevmesh000000000002", "vdevble0000000000001",
                        "vdevble0000000000002", "vdevbeacon0000000001"},
                       kGatewayId);
  ASSERT_TRUE(linesReach(1));
  waitForCloud();
  EXPECT_EQ(delegate->lines()[0], "fail vdevmesh000000000002 901 SIGMesh Device is not in the same parentId.");
  // A second batch while this one runs is refused and changes nothing.
  service().addDevices({"vdevble0000000000001"}, kGatewayId);
  ASSERT_TRUE(linesReach(2));
  EXPECT_EQ(delegate->lines()[1], "error 904 Gateway service is running.");
  // An online change of a device not yet under the gateway confirms nothing.
  mainQueue()->async([] {
    NotificationCenter::defaultCenter().post(kNotificationGatewayInfoUpdate, Value{{"gwId", "vdevble0000000000001"}});
  });
  advance(20);
  announce("vdevble0000000000001");
  advance(20);
  announce("vdevmesh000000000001");
  advance(29);
  EXPECT_EQ(delegate->lines(), (std::vector<std::string>{delegate->lines()[0], delegate->lines()[1],
                                                         "ok vdevble0000000000001", "ok vdevmesh000000000001"}));
  advance(1.5);
  ASSERT_TRUE(linesReach(8));
  const auto lines = delegate->lines();
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 4, lines.end()),
            (std::vector<std::string>{"fail vdevmesh000000000002 903 nodeId:0202 Time out.",
                                      "fail vdevble0000000000002 903 Time out.",
                                      "fail vdevbeacon0000000001 903 Time out.", "finish"}));
  EXPECT_FALSE(service().isRunning());
}

TEST_F(BleGatewayServiceTest, BatchRefusalsAndAFailedRelationUpdate) {
  cacheKind("vdevmeshgateway00001", 11);
  cacheKind("vdevplaingateway0001", 1);
  cacheKind("vdevble0000000000001", 1, [](auto& m) { m.setUuid("bleuuid0000000001"); });
  struct Case {
    std::vector<std::string> devIds;
    std::string gateway;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"vdevble0000000000001"}, "", {"error 901 gateway Id is invalid.", "finish"}},
      {{"vdevble0000000000001"}, "vdevnogateway0000001", {"error 901 gateway Id is invalid.", "finish"}},
      {{}, kGatewayId, {"error 901 devIdList is invalid.", "finish"}},
      {{"vdevble0000000000001"}, "vdevplaingateway0001", {"error 901 Device is not in white list.", "finish"}},
  };
  size_t seen = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gateway);
    service().addDevices(c.devIds, c.gateway);
    ASSERT_TRUE(linesReach(seen + c.expected.size()));
    const auto lines = delegate->lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(seen), lines.end()), c.expected);
    seen = lines.size();
    EXPECT_FALSE(service().isRunning());
  }
  EXPECT_TRUE(subDevices.callsOf("vanyx.m.device.relation.update.for.ble").empty());
  // A failed update ends the running state at once; the batch still waits for its window.
  subDevices.failWith("vanyx.m.device.relation.update.for.ble", "SERVICE_BUSY");
  service().addDevices({"vdevble0000000000001"}, kGatewayId);
  ASSERT_TRUE(linesReach(seen + 1));
  waitForCloud();
  EXPECT_EQ(delegate->lines()[seen].rfind("error ", 0), 0u);
  EXPECT_FALSE(service().isRunning());
  advance(30.5);
  ASSERT_TRUE(linesReach(seen + 3));
  EXPECT_EQ(delegate->lines()[seen + 1], "fail vdevble0000000000001 903 Time out.");
  EXPECT_EQ(delegate->lines()[seen + 2], "finish");
}

TEST_F(BleGatewayServiceTest, RemovalBodiesByKindAndItsRefusals) {
  cacheKind("vdevble0000000000001", 1, [](auto& m) {
    m.setUuid("bleuuid0000000001");
    m.setParentId(kGatewayId);
  });
  cacheKind("vdevmesh000000000001", 12, [](auto& m) {
    m.setNodeId("0101");
    m.setParentId(kGatewayId);
  });
  cacheKind("vdevbeacon0000000001", 13, [](auto& m) {
    m.setMac("DC:23:4D:AA:BB:01");
    m.setParentId(kGatewayId);
  });
  cacheKind("vdevwifi000000000001", 0, [](auto& m) { m.setParentId(kGatewayId); });
  cacheKind("vdevloose00000000001", 1);
  auto remove = [&](const std::string& devId, const std::string& gateway) {
    auto outcome = std::make_shared<std::string>();
    service().removeDevice(
        devId, gateway, [outcome](const Value&) { *outcome = "ok"; },
        [outcome](const VanyxError& e) { *outcome = std::to_string(e.code) + " " + e.message; });
    EXPECT_TRUE(pacedUntil([&] { return !outcome->empty(); }));
    return *outcome;
  };
  EXPECT_EQ(remove("vdevble0000000000001", kGatewayId), "ok");
  EXPECT_EQ(remove("vdevmesh000000000001", kGatewayId), "ok");
  EXPECT_EQ(remove("vdevbeacon0000000001", kGatewayId), "ok");
  EXPECT_EQ(subDevices.callsOf("vanyx.m.device.relation.update.for.ble").back(),
            (Value{{"sourceMeshId", kGatewayId}, {"targetMeshId", ""},
                   {"nodes", {{{"devId", "vdevble0000000000001"}, {"uuid", "bleuuid0000000001"}}}}}));
  EXPECT_EQ(subDevices.callsOf("vanyx.m.device.relation.update").back(),
            (Value{{"sourceMeshId", kGatewayId}, {"targetMeshId", kGatewayId}, {"nodeIds", {"0101"}}}));
  EXPECT_EQ(subDevices.callsOf("vanyx.m.device.relation.update.for.beacon").back(),
            (Value{{"sourceMeshId", kGatewayId}, {"targetMeshId", ""},
                   {"nodes", {{{"devId", "vdevbeacon0000000001"}, {"mac", "dc234daabb01"}}}}}));
  EXPECT_EQ(remove("", kGatewayId), "901 device id is invalid");
  EXPECT_EQ(remove("vdevloose00000000001", kGatewayId), "901 subDeviceModel or subDeviceModel.parentId is empty .");
  EXPECT_EQ(remove("vdevnothing000000001", kGatewayId), "901 subDeviceModel or subDeviceModel.parentId is empty .");
  EXPECT_EQ(remove("vdevble0000000000001", ""), "901 subDeviceModel is empty.");
  EXPECT_EQ(remove("vdevwifi000000000001", kGatewayId), "901 subDeviceMode is not Sigmesh device or ble device.");
  subDevices.failWith("vanyx.m.device.relation.update.for.ble", "SERVICE_BUSY");
  EXPECT_NE(remove("vdevble0000000000001", kGatewayId), "ok");
  // The list of a gateway nobody knows fails at once.
  auto list = std::make_shared<std::string>();
  service().deviceListFromGateway("vdevnogateway0000001", [list](const Value&) { *list = "ok"; },
                                  [list](const VanyxError& e) { *list = std::to_string(e.code) + " " + e.message; });
  ASSERT_TRUE(pacedUntil([&] { return !list->empty(); }));
  EXPECT_EQ(*list, "901 gateway id is invalid");
}

TEST_F(BleGatewayServiceTest, DelegatesAreHeldWeaklyAndOnce) {
  auto other = std::make_shared<RecordingGatewayDelegate>();
  service().addDelegate(other);
  service().addDelegate(other);
  service().addDevices({}, kGatewayId);
  ASSERT_TRUE(pacedUntil([&] { return other->lines().size() == 2; }));
  std::weak_ptr<RecordingGatewayDelegate> weak = other;
  other.reset();
  EXPECT_TRUE(weak.expired());
  service().addDevices({}, kGatewayId);
  ASSERT_TRUE(linesReach(4));
  EXPECT_EQ(VanyxSmartBleGatewayService::mqttMessage(Value{{"type", "HEARTBEAT"}}),
            (Value{{"code", 100}, {"data", {{"type", "HEARTBEAT"}}}}));
  EXPECT_EQ(VanyxSmartBleGatewayService::lanMessage(Value{{"subdevRefresh", "enable"}}),
            (Value{{"reqType", "ble_dev_control"}, {"data", {{"subdevRefresh", "enable"}}}}));
}

}  // namespace
}  // namespace vanyx::subdevicetest
