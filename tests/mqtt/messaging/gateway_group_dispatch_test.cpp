// Gateway, group and firmware messages, online/name/local-key messages and the simple rows of the protocol
// table, fed to the dispatcher as decoded message models.
#include <gtest/gtest.h>

#include "device_model/cache/device_utils.h"
#include "messaging_test_support.h"

namespace vanyx::msgtest {
namespace {

class GatewayGroupDispatchTest : public MessagingTest {
 protected:
  std::vector<Posted> posted(std::string_view name) { return NotificationRecorder::named(all = recorder.take(), name); }
  size_t generalNotices() const { return NotificationRecorder::named(all, kNotificationMQTTMessage).size(); }
  std::shared_ptr<VanyxSmartGroupModel> addGroup(const std::string& id, uint64_t type, const std::string& productId) {
    auto group = std::make_shared<VanyxSmartGroupModel>();
    group->setGroupId(id);
    group->setType(type);
    group->setProductId(productId);
    group->setDps(Value::object());
    cache().addGroupModel(group);
    settleCache();
    return group;
  }
  std::vector<Posted> all;
};

TEST_F(GatewayGroupDispatchTest, FirmwareStatusAndProgress) {
  receive(makeMessage("gw1", 9, Value{{"otaStatus", 5}, {"otaStatusV2", 13}}), "smart/mb/in/gw1");
  auto status = posted(kNotificationFirmwareUpgrade);
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0].userInfo, (Value{{"otaStatus", 5}, {"otaStatusV2", 13}, {"gwId", "gw1"}, {"status", 13},
                                        {"upgradeMode", 0}}));
  EXPECT_EQ(generalNotices(), 1u);

  receive(makeMessage("gw1", 9, Value("not a dictionary")), "smart/mb/in/gw1");
  EXPECT_TRUE(posted(kNotificationFirmwareUpgrade).empty());
  EXPECT_EQ(generalNotices(), 1u);  // still posted

  // Progress naming a node: the online sub-device of the gateway, else the message's device.
  addDevice(DeviceSpec("gw1"))->setIsOnline(true);  // a sub-device of an offline gateway reads offline
  auto sub = addDevice(DeviceSpec("sub1").with_nodeId("n1").with_parentId("gw1"));
  sub->setIsOnline(true);
  receive(makeMessage("gw1", 16, Value{{"cid", "n1"}, {"progress", 40}}), "smart/mb/in/gw1");
  receive(makeMessage("gw1", 16, Value{{"cid", "n9"}, {"progress", 41}}), "smart/mb/in/gw1");
  auto progress = posted(kNotificationFirmwareUpgradeProgress);
  ASSERT_EQ(progress.size(), 2u);
  EXPECT_EQ(progress[0].object["gwId"], "sub1");
  EXPECT_EQ(progress[1].object["gwId"], "gw1");
  EXPECT_EQ(progress[1].object["upgradeMode"], 0);
}

TEST_F(GatewayGroupDispatchTest, SubDeviceBindFailureDeletionAndBatchAdd) {
  addDevice(DeviceSpec("gw1"));
  addDevice(DeviceSpec("sub1").with_nodeId("n1").with_parentId("gw1"));
  receive(makeMessage("gw1", 33, Value{{"type", "SUB_DEVICE_BIND_FAILED"}, {"devId", "x"}}, -1, 0, 0, "add"),
          "smart/mb/in/gw1");
  auto bind = posted(kNotificationSubDeviceBind);
  ASSERT_EQ(bind.size(), 1u);
  EXPECT_EQ(bind[0].object["gwId"], "gw1");
  EXPECT_EQ(generalNotices(), 0u);

  receive(makeMessage("gw1", 33, Value{{"devId", "sub1"}}, -1, 0, 0, "del"), "smart/mb/in/gw1");
  EXPECT_EQ(cache().getDeviceInfoWithDevId("sub1"), nullptr);
  EXPECT_EQ(posted(kNotificationMQTTMessage).size(), 1u);

  std::string listed;
  VanyxMessageHandleService::hooks().getGatewaySubDeviceListWithGwId =
      [&listed](const std::string& gwId, VanyxDeviceModelListSuccess success, VanyxFailureError) {
        listed = gwId;
        success({});
      };
  receive(makeMessage("gw1", 33, Value{{"devIds", "a,b"}}, -1, 0, 0, "bat_add"), "smart/mb/in/gw1");
  EXPECT_EQ(listed, "gw1");
  EXPECT_EQ(posted(kNotificationBatchAddSubDeviceCompleted).size(), 1u);
  EXPECT_EQ(generalNotices(), 1u);

  receive(makeMessage("gw1", 33, Value("x"), -1, 0, 0, "add"), "smart/mb/in/gw1");
  EXPECT_EQ(posted(kNotificationMQTTMessage).size(), 0u);
}

TEST_F(GatewayGroupDispatchTest, GatewayRecordAndGatewayWithHome) {
  auto& hooks = VanyxMessageHandleService::hooks();
  std::vector<std::tuple<std::string, std::string, std::string>> renames;
  hooks.updateDeviceNameIcon = [&](const std::string& id, const std::string& name, const std::string& icon) {
    renames.emplace_back(id, name, icon);
  };
  std::vector<std::pair<std::string, Value>> fetches;
  hooks.updateGatewayDataFromCloud = [&](const std::string& devId, const Value& info, VanyxDeviceModelSuccess success,
                                         VanyxFailureError) {
    fetches.emplace_back(devId, info);
    success(makeDevice(DeviceSpec(devId).with_homeId(1)));
  };
  receive(makeMessage("gw1", 34, Value{{"devId", "gw1"}, {"name", "Hall"}}, -1, 0, 0, "update"), "smart/mb/in/gw1");
  EXPECT_EQ(renames, (std::vector<std::tuple<std::string, std::string, std::string>>{{"gw1", "Hall", ""}}));
  receive(makeMessage("gw1", 34, Value{{"devId", "gw2"}}, -1, 0, 0, "all"), "smart/mb/in/gw1");
  ASSERT_NE(cache().getDeviceInfoWithDevId("gw2"), nullptr);

  addDevice(DeviceSpec("gw3").with_homeId(77));
  receive(makeMessage("gw3", 44, Value::object()), "smart/mb/in/gw3");
  ASSERT_EQ(fetches.size(), 2u);
  EXPECT_EQ(fetches[1], (std::pair<std::string, Value>{"gw3", Value{{"gid", 77}}}));
  EXPECT_EQ(cache().getDeviceInfoWithDevId("gw3")->homeId(), 77);
  EXPECT_EQ(posted(kNotificationMQTTMessage).size(), 3u);
}

TEST_F(GatewayGroupDispatchTest, GroupRecordUpdatesAndMemberRefresh) {
  auto meshGroup = addGroup("11", 1, "p1");
  receive(makeMessage("x", 37, Value{{"id", 11}, {"name", "Lights"}, {"dps", "{\"1\":true}"}}, -1, 0, 0, "update"),
          "m/ug/5");
  EXPECT_EQ(meshGroup->name(), "Lights");
  EXPECT_EQ(meshGroup->dps(), (Value{{"1", true}}));
  auto updates = posted(kNotificationGroupUpdate);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].object, (Value{{"groupId", "11"}}));
  EXPECT_EQ(generalNotices(), 0u);

  // A type-2 group without a product in the message: its members are fetched again.
  addGroup("12", 2, "p2");
  addDevice(DeviceSpec("a"));
  addDevice(DeviceSpec("b"));
  VanyxMessageHandleService::hooks().getGroupDevList = [](const std::string& groupId, const std::string& productId,
                                                          VanyxSuccessList success, VanyxFailureError) {
    EXPECT_EQ(groupId, "12");
    EXPECT_EQ(productId, "p2");
    success(Value::array({Value{{"devId", "a"}, {"checked", true}}, Value{{"devId", "b"}, {"checked", false}}}));
  };
  receive(makeMessage("x", 37, Value{{"id", 12}, {"name", "Plugs"}}, -1, 0, 0, "update"), "m/ug/5");
  updates = posted(kNotificationGroupUpdate);
  ASSERT_GE(updates.size(), 1u);  // the cache announces the new membership as well
  EXPECT_EQ(updates[0].object, (Value{{"groupId", "12"}, {"panelChanged", false}}));
  EXPECT_EQ(generalNotices(), 1u);
  auto members = cache().getDeviceListWithGroupId(12);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]->devId(), "a");

  receive(makeMessage("x", 37, Value{{"id", 12}}, -1, 0, 0, "del"), "m/ug/5");
  EXPECT_EQ(cache().getGroupInfoWithGroupId(12), nullptr);
}

TEST_F(GatewayGroupDispatchTest, SubDeviceRelationsJoinAndLeaveAGateway) {
  addDevice(DeviceSpec("gw1").with_homeId(3));
  auto byMac = makeDevice(DeviceSpec("m1").with_homeId(3));
  byMac->setMac("aa:bb:cc:00:11:22");
  cache().addDeviceModel(byMac);
  settleCache();
  receive(makeMessage("gw1", 54, Value{{"cids", "AABBCC001122"}}, -1, 0, 0, "add"), "smart/mb/in/gw1");
  EXPECT_EQ(byMac->nodeId(), "AABBCC001122");
  EXPECT_EQ(byMac->parentId(), "gw1");
  EXPECT_EQ(byMac->communication()->communicationNode(), "gw1");
  EXPECT_EQ(posted(kNotificationGatewayInfoUpdate).size(), 1u);

  auto ble = addDevice(DeviceSpec("b1").with_deviceType(1).with_nodeId("n5").with_parentId("gw1"));
  receive(makeMessage("gw1", 67, Value{{"devIds", "b1,m1"}}, -1, 0, 0, "del"), "smart/mb/in/gw1");
  EXPECT_EQ(ble->parentId(), "");
  EXPECT_EQ(ble->nodeId(), "");
  EXPECT_EQ(byMac->parentId(), "");
  EXPECT_EQ(byMac->nodeId(), "AABBCC001122");  // not a BLE device: keeps its node id
  EXPECT_EQ(posted(kNotificationGatewayInfoUpdate).size(), 2u);

  receive(makeMessage("gw1", 54, Value{{"other", 1}}), "smart/mb/in/gw1");
  EXPECT_TRUE(posted(kNotificationMQTTMessage).empty());

  // Vendor mesh nodes: the gateway's hex id finds the record of the same node, which keeps its decimal id.
  auto node10 = addDevice(DeviceSpec("v10").with_homeId(3).with_deviceType(6).with_nodeId("10"));
  auto node16 = addDevice(DeviceSpec("v16").with_homeId(3).with_deviceType(6).with_nodeId("16"));
  receive(makeMessage("gw1", 54, Value{{"cids", "0a"}}, -1, 0, 0, "add"), "smart/mb/in/gw1");
  EXPECT_EQ(node10->parentId(), "gw1");
  EXPECT_EQ(node10->nodeId(), "10");
  EXPECT_EQ(node16->parentId(), "") << "hex 10 is node 16's id read the wrong way";
}

TEST_F(GatewayGroupDispatchTest, ProductFirmwareEventPostsAfterTheFetchedRecordIsCached) {
  bool fail = false;
  VanyxMessageHandleService::hooks().syncDeviceInfoWithDevId = [&fail](const std::string& devId,
                                                                       VanyxDeviceModelSuccess success,
                                                                       VanyxFailureError failure) {
    if (fail) return failure(VanyxError("x", 1, "down"));
    success(makeDevice(DeviceSpec(devId)));
  };
  receive(makeMessage("gw1", 110, Value{{"eventType", 3}}), "smart/mb/in/gw1");
  auto info = posted(kNotificationFirmwareUpgrade);
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info[0].userInfo, (Value{{"gwId", "gw1"}, {"devId", "gw1"}, {"upgradeMode", 1}, {"status", 3}}));
  EXPECT_NE(cache().getDeviceInfoWithDevId("gw1"), nullptr);

  fail = true;
  receive(makeMessage("gw2", 110, Value{{"eventType", 3}}), "smart/mb/in/gw2");
  EXPECT_EQ(posted(kNotificationFirmwareUpgrade).size(), 1u);
  EXPECT_EQ(cache().getDeviceInfoWithDevId("gw2"), nullptr);
}

TEST_F(GatewayGroupDispatchTest, OnlineNameAndLocalKeyMessages) {
  auto& hooks = VanyxMessageHandleService::hooks();
  std::vector<std::tuple<std::string, bool, Value, double>> online;
  hooks.updateGatewayOnline = [&](const std::string& id, bool on, const Value& nodes, double t) {
    online.emplace_back(id, on, nodes, t);
  };
  addDevice(DeviceSpec("gw1"));
  receive(makeMessage("gw1", 1, Value{{"online", true}, {"connectStatus", 1}, {"devId", "gw1"},
                                      {"onlineNodeIds", {"n1"}}, {"lastOnlineChangeTime", 1700000000123}}),
          "smart/mb/in/gw1");
  ASSERT_EQ(online.size(), 1u);
  EXPECT_EQ(online[0], (std::tuple<std::string, bool, Value, double>{"gw1", true, Value::array({"n1"}), 1700000000123.0}));
  EXPECT_EQ(cache().getDeviceInfoWithDevId("gw1")->communication()->connectStatus(), 1);
  auto connecting = posted(kNotificationBLEDeviceConnecting);
  ASSERT_EQ(connecting.size(), 1u);
  EXPECT_EQ(connecting[0].object, (Value{{"devId", "gw1"}, {"state", "CONNECTED"}}));
  EXPECT_EQ(generalNotices(), 0u);

  // Protocol 3 without a key flag is protocol 1.
  receive(makeMessage("gw1", 3, Value{{"online", false}, {"connectStatus", 7}, {"updateLocalKey", false}}),
          "smart/mb/in/gw1");
  EXPECT_EQ(online.size(), 2u);
  EXPECT_EQ(posted(kNotificationBLEDeviceConnecting)[0].object["state"], "");

  // A beacon device with nothing to update: no effect at all.
  addDevice(DeviceSpec("bc1").with_deviceType(13));
  recorder.take();  // the home cache, when there is one, announces the added device
  receive(makeMessage("bc1", 1, Value{{"x", 1}}), "smart/mb/in/bc1");
  EXPECT_TRUE(recorder.take().empty());

  // Local key refresh.
  bool keyFails = false;
  hooks.syncSubDeviceLocalKeyWithGatewayId = [&keyFails](const std::string&, const Value&, VanyxSuccessList success,
                                                         VanyxFailureError failure) {
    if (keyFails) return failure(VanyxError("x", 1, "down"));
    success(Value::array({Value{{"devId", "other"}, {"localKey", "k0"}}, Value{{"devId", "gw1"}, {"localKey", "k1"}}}));
  };
  receive(makeMessage("gw1", 3, Value{{"reqType", "local_key_update"}}), "smart/mb/in/gw1");
  EXPECT_EQ(cache().getDeviceInfoWithDevId("gw1")->localKey(), "k1");
  keyFails = true;
  receive(makeMessage("gw1", 3, Value{{"reqType", "local_key_update"}}), "smart/mb/in/gw1");
  auto expired = posted(kNotificationLocalKeyExpired);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].object, "gw1");
}

TEST_F(GatewayGroupDispatchTest, SimpleRowsPostTheirNotifications) {
  struct Case {
    int64_t protocol;
    Value body;
    std::string_view notification;
    Value object;
    bool generalNotice;
  };
  const Case cases[] = {
      {23, Value{{"k", 1}}, kNotificationCustomMessage, Value{{"k", 1}, {"data", Value::object()}}, true},
      {43, Value{{"k", 1}}, kNotificationMQTTMessageNotification, Value{{"k", 1}, {"devId", "d1"}, {"t", 5.0}}, true},
      {52, Value{{"k", 1}}, kNotificationMessagePush, Value{{"k", 1}}, true},
      {56, Value{{"k", 1}}, kNotificationProductWarning, Value{{"k", 1}}, true},
      {56, Value("text"), kNotificationProductWarning, Value(), false},
      {65, Value{{"k", 1}}, kNotificationAppExtendedProtocolMessage, Value{{"k", 1}}, true},
      {105, Value{{"k", 1}}, kNotificationServerOTAMqttEvent, Value{{"k", 1}}, true},
      {203, Value{{"k", 1}}, kNotificationZigbeeLocalGroup, Value{{"k", 1}}, true},
      {401, Value{{"k", 1}}, kNotificationAutoSceneUpdate, Value{{"k", 1}}, true},
      {501, Value{{"k", 1}}, kNotificationSpeakerMqttEvent, Value{{"k", 1}, {"devId", "d1"}}, true},
      {802, Value{{"bizType", "securityMsg"}}, kNotificationSecurityMessageCenter, Value{{"bizType", "securityMsg"}}, true},
      {802, Value{{"bizType", "other"}}, kNotificationSecurityMessageCenter, Value(), true},
  };
  for (const auto& c : cases) {
    receive(makeMessage("d1", c.protocol, c.body, -1, 0, 5), "smart/mb/in/d1");
    auto got = posted(c.notification);
    if (c.object.is_null()) {
      EXPECT_TRUE(got.empty()) << c.protocol;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.protocol;
      EXPECT_EQ(got[0].object, c.object) << c.protocol;
    }
    EXPECT_EQ(generalNotices(), c.generalNotice ? 1u : 0u) << c.protocol;
  }
}

TEST_F(GatewayGroupDispatchTest, LinkAndDataChannelTopicsAreRoutedWithoutGeneralNotice) {
  std::vector<std::pair<std::string, uint64_t>> linked;
  VanyxMessageHandleService::hooks().updateVanyxModelData = [&](const std::string& devId, uint64_t type, const Value&) {
    linked.emplace_back(devId, type);
  };
  for (const char* topic : {"zvlink/d1/vanyx/property/report", "zvlink/d1/vanyx/event/trigger",
                            "zvlink/d1/vanyx/action/execute_response", "zvlink/d1/vanyx/other"}) {
    receive(makeMessage("d1", -1, Value{{"data", {{"k", 1}}}}), topic);
  }
  EXPECT_EQ(linked, (std::vector<std::pair<std::string, uint64_t>>{{"d1", 0}, {"d1", 2}, {"d1", 1}}));

  receive(makeMessage("", 0, Value::binary({1, 2, 3}), 0), "m/m/i/d1");
  auto data = posted(kNotificationMQTTDataChannel);
  ASSERT_EQ(data.size(), 1u);
  EXPECT_EQ(data[0].object["gwId"], "d1");
  EXPECT_EQ(generalNotices(), 0u);

  receive(makeMessage("d1", 4, Value::binary({1, 2, 3}), 0), "smart/mb/in/d1");  // raw, undecoded
  EXPECT_TRUE(recorder.take().empty());
}

}  // namespace
}  // namespace vanyx::msgtest
