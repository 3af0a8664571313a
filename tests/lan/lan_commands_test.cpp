#include <gtest/gtest.h>

#include <set>

#include "device_model/records/communication.h"
#include "device_model/records/device_module_model.h"
#include "lan_service_fixture.h"

namespace vanyx {
namespace {

using namespace std::chrono_literals;

std::set<std::string> keysOf(const Value& dict) {
  std::set<std::string> keys;
  if (dict.is_object()) {
    for (auto& [k, v] : dict.items()) keys.insert(k);
  }
  return keys;
}

// The requests of one type that a device handled, in order.
std::vector<Value> requestsOfType(const testbed::SimulatedLanDevice& d, uint32_t type) {
  std::vector<Value> out;
  for (auto& [t, body] : d.receivedRequests()) {
    if (t == type) out.push_back(body);
  }
  return out;
}

class LanCommandsTest : public LanServiceTest {
 protected:
  // Publishes and waits until the device has handled one more DP command; answers its JSON.
  Value publishAndCapture(testbed::SimulatedLanDevice& d, const std::string& target, const std::string& devId,
                          const Value& dps) {
    const size_t before = requestsOfType(d, 7).size();
    service->deviceDpPublish(target, devId, dps, nullptr, nullptr);
    EXPECT_TRUE(eventually([&] { return requestsOfType(d, 7).size() > before; }));
    auto commands = requestsOfType(d, 7);
    return commands.empty() ? Value() : commands.back();
  }
};

// The DP command's body by the device's LAN version: the envelope from 3.4 (s and o travel in the version
// header, "s" rising by one per command), six keys from 3.2, four at exactly 3.1, three otherwise.
TEST_F(LanCommandsTest, DpCommandBodyFollowsTheLanVersion) {
  struct Case {
    const char* deviceVersion;
    const char* broadcastVersion;  // what the broadcast says
    std::set<std::string> keys;    // keys of the JSON the device decodes
    bool header;                   // s and o travel in the version header
  };
  const Case cases[] = {
      {"3.5", "3.5", {"protocol", "t", "data"}, true},
      {"3.4", "v3.4", {"protocol", "t", "data"}, true},
      {"3.3", "3.3", {"t", "uid", "devId", "dps"}, true},
      {"3.1", "3.1", {"t", "uid", "devId", "dps"}, false},
      {"3.15", "3.15", {"uid", "devId", "dps"}, false},
      {"3.0", "3.0", {"uid", "devId", "dps"}, false},
      {"3.0", "", {"uid", "devId", "dps"}, false},  // heard without a version
  };
  signIn();
  int host = 2;
  for (const auto& c : cases) {
    const std::string devId = std::string("dev-") + c.deviceVersion + "-" + c.broadcastVersion;
    SCOPED_TRACE(devId);
    auto d = device(devId, c.deviceVersion, "127.0.0." + std::to_string(host++));
    cache(*d);
    d->sendDiscovery(0, "127.0.0.1", discoveryPort(), "", 2, Value{{"version", c.broadcastVersion}});
    ASSERT_TRUE(eventually([&] { return service->gatewayList().contains(devId); }));

    const Value dps{{"1", false}};
    Value body = publishAndCapture(*d, devId, devId, dps);
    EXPECT_EQ(keysOf(body), c.keys);
    const Value command = body.contains("data") ? body["data"] : body;
    EXPECT_EQ(command["dps"], dps);
    if (body.contains("protocol")) {
      EXPECT_EQ(body["protocol"], 5);
      EXPECT_TRUE(body["t"].is_number());
      EXPECT_EQ(body["data"], (Value{{"dps", dps}, {"devId", devId}}));
    } else {
      EXPECT_EQ(command["devId"], devId);
      EXPECT_EQ(command["uid"], "uid-1");
      if (command.contains("t")) {
        EXPECT_TRUE(command["t"].is_string());
      }
    }
    ASSERT_EQ(d->lastCommandSequence().has_value(), c.header);
    if (c.header) {
      const uint32_t s = *d->lastCommandSequence();
      publishAndCapture(*d, devId, devId, Value{{"1", true}});
      EXPECT_EQ(*d->lastCommandSequence(), s + 1);
    }
  }
}

TEST_F(LanCommandsTest, SubDeviceCommandsGoOnTheGatewaySessionWithTheGatewaysBody) {
  for (const char* version : {"3.3", "3.4"}) {
    SCOPED_TRACE(version);
    const std::string gwId = std::string("gw-") + version;
    auto gw = device(gwId, version, version == std::string("3.3") ? "127.0.0.2" : "127.0.0.3", true);
    cache(*gw);
    cacheSub(gwId + "-kind8", gwId, "n8", 8);
    cacheSub(gwId + "-zigbee", gwId, "n0", 0);
    signIn();
    ASSERT_TRUE(discover(*gw));

    const Value dps{{"3", 7}};
    Value kind8 = publishAndCapture(*gw, gwId + "-kind8", gwId + "-kind8", dps);
    if (version == std::string("3.4")) {
      EXPECT_EQ(kind8["data"], (Value{{"devId", gwId}, {"dps", dps}}));
    } else {
      EXPECT_EQ(keysOf(kind8), (std::set<std::string>{"t", "uid", "devId", "dps"}));
      EXPECT_EQ(kind8["devId"], gwId);
    }
    Value zigbee = publishAndCapture(*gw, gwId + "-zigbee", gwId + "-zigbee", dps);
    const Value command = zigbee.contains("data") ? zigbee["data"] : zigbee;
    EXPECT_EQ(command, (Value{{"cid", "n0"}, {"ctype", 0}, {"dps", dps}}));

    // A communication node that is not cached: the cached parent carries the command.
    auto stray = cacheSub(gwId + "-stray", gwId, "n7", 0);
    auto communication = std::make_shared<VanyxSmartCommunication>();
    communication->setCommunicationNode("node-not-cached");
    stray->setCommunication(communication);
    Value strayBody = publishAndCapture(*gw, gwId + "-stray", gwId + "-stray", dps);
    if (strayBody.contains("data")) strayBody = strayBody["data"];
    EXPECT_EQ(strayBody, (Value{{"cid", "n7"}, {"ctype", 0}, {"dps", dps}}));
  }
}

TEST_F(LanCommandsTest, GatewayWithComponentVersionIsQueriedPerSubDevice) {
  auto gw = device("gw-cadv", "3.4", "127.0.0.2", true);
  auto model = cache(*gw);
  model->setDeviceType(4);
  auto wifi = std::make_shared<VanyxSmartDeviceWifiModel>();
  wifi->setCadv("1.0.2");
  auto modules = std::make_shared<VanyxSmartDeviceModuleModel>();
  modules->setWifi(wifi);
  model->setModuleMap(modules);
  for (const char* node : {"a1", "b2", "c3"}) cacheSub(std::string("sub-") + node, "gw-cadv", node);
  signIn();
  ASSERT_TRUE(discover(*gw));
  ASSERT_TRUE(eventually([&] { return requestsOfType(*gw, 16).size() == 3 && requestsOfType(*gw, 64).size() == 1; }));
  std::set<std::string> cids;
  for (auto& body : requestsOfType(*gw, 16)) cids.insert(body.value("cid", ""));
  EXPECT_EQ(cids, (std::set<std::string>{"a1", "b2", "c3"}));
  EXPECT_EQ(requestsOfType(*gw, 64)[0],
            (Value{{"reqType", "subdev_online_stat_query"}, {"data", {{"cids", Value::array()}}}}));
  EXPECT_TRUE(requestsOfType(*gw, 10).empty());
}

TEST_F(LanCommandsTest, DirectDeviceGetsTheTimeOnConnecting) {
  auto d = device("dev-time", "3.3", "127.0.0.2");
  cache(*d)->setMeta(Value{{"isSupportDirectlyDevice", true}});
  signIn();
  ASSERT_TRUE(discover(*d));
  ASSERT_TRUE(eventually([&] { return requestsOfType(*d, 24).size() == 1; }));
  EXPECT_EQ(requestsOfType(*d, 24)[0],
            (Value{{"timeStamp", 1'767'225'600}, {"timeZone", VanyxSocketService::getTimeZone()}}));
}

// Only the control commands travel in the envelope; the one road raises the pipeline events either way.
TEST_F(LanCommandsTest, OtherTypesKeepTheirBodyAndEveryRequestRaisesAPipelineEvent) {
  // The hooks stay installed after the test returns and the service may still raise an event from its own
  // thread, so what they write is shared with them rather than kept on this stack.
  struct Seen {
    std::mutex m;
    std::vector<int> successes;
    std::vector<Value> failures;
    std::vector<Value> lanEvents;
  };
  auto seen = std::make_shared<Seen>();
  std::mutex& m = seen->m;
  std::vector<int>& successes = seen->successes;
  std::vector<Value>& failures = seen->failures;
  std::vector<Value>& lanEvents = seen->lanEvents;
  auto& hooks = VanyxSocketService::hooks();
  hooks.pipelineSuccessEvent = [seen](int pipeline) {
    std::lock_guard l(seen->m);
    seen->successes.push_back(pipeline);
  };
  hooks.pipelineFailedEvent = [seen](int pipeline, double pv, const VanyxError& e, const Value& extend) {
    std::lock_guard l(seen->m);
    seen->failures.push_back(Value{{"pipeline", pipeline}, {"pv", pv}, {"code", e.code}, {"extend", extend}});
  };
  hooks.isMakersApp = [] { return true; };
  hooks.lanEvent = [seen](std::string_view event, const Value& attribute) {
    std::lock_guard l(seen->m);
    seen->lanEvents.push_back(Value{{"event", event}, {"attribute", attribute}});
  };
  auto d = device("dev-road", "3.4", "127.0.0.2");
  cache(*d);
  signIn();
  ASSERT_TRUE(discover(*d));
  ASSERT_TRUE(eventually([&] { return requestsOfType(*d, 10).size() == 1; }));
  EXPECT_EQ(requestsOfType(*d, 10)[0], (Value{{"devId", "dev-road"}, {"gwId", "dev-road"}}));

  std::atomic<int> done = 0;
  service->tcpRequest("dev-road", 18, Value{{"dpId", {1}}}, [&](const Value&) { ++done; }, nullptr);
  service->deviceDpPublish("dev-road", "dev-road", Value{{"1", true}}, [&](const Value&) { ++done; }, nullptr);
  service->tcpRequest("dev-road", 13, Value{{"mbid", "5"}, {"dps", {{"1", false}}}}, [&](const Value&) { ++done; },
                      nullptr);
  ASSERT_TRUE(eventually([&] { return done == 3 && requestsOfType(*d, 13).size() == 1; }));
  EXPECT_EQ(requestsOfType(*d, 18)[0], (Value{{"dpId", {1}}}));
  const Value group = requestsOfType(*d, 13)[0];  // a group command is a control command too
  EXPECT_EQ(group["protocol"], 5);
  EXPECT_EQ(group["data"], (Value{{"mbid", "5"}, {"dps", {{"1", false}}}}));
  {
    std::lock_guard l(m);
    EXPECT_GE(successes.size(), 4u);  // the opening query, the DP query and the two commands
    for (int pipeline : successes) EXPECT_EQ(pipeline, 1);
    ASSERT_EQ(lanEvents.size(), 3u);  // connected, then the two control commands only
    EXPECT_EQ(lanEvents[0]["event"], "lan_connected");
    EXPECT_EQ(lanEvents[1]["event"], "lan_control");
    EXPECT_EQ(lanEvents[2]["event"], "lan_control");
    EXPECT_EQ(lanEvents[1]["attribute"], (Value{{"device_id", "dev-road"}, {"mqtt_status", 0}}));
  }

  auto failed = std::make_shared<std::atomic<bool>>(false);
  service->tcpRequest("dev-unknown", 10, Value{{"devId", "dev-unknown"}}, nullptr,
                      [failed](const VanyxError&) { *failed = true; });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard l(m);
    return !failures.empty() && *failed;
  }));
  std::lock_guard l(m);
  EXPECT_EQ(failures[0], (Value{{"pipeline", 1},
                                {"pv", 0.0},
                                {"code", 1522},
                                {"extend", {{"body", {{"devId", "dev-unknown"}}}, {"gwId", "dev-unknown"}}}}));
}

TEST_F(LanCommandsTest, TimeZoneIsHundredthsOfAnHour) {
  const std::pair<const char*, int32_t> cases[] = {
      {"+08:00", 800}, {"+05:30", 550}, {"+05:45", 575}, {"-03:30", -350},
      {"-00:30", -50}, {"+00:00", 0},   {"-10:00", -1000},
  };
  for (auto& [text, expected] : cases) EXPECT_EQ(VanyxSocketService::timeZoneFromOffsetText(text), expected) << text;
}

TEST_F(LanCommandsTest, CommandsFailWithoutDpsOrWithoutSession) {
  signIn();
  std::optional<VanyxError> noDps;
  service->deviceDpPublish("dev-x", "dev-x", Value(), nullptr, [&](const VanyxError& e) { noDps = e; });
  ASSERT_TRUE(noDps);
  EXPECT_EQ(noDps->domain, "com.vanyx.smart.devicecorekit");
  EXPECT_EQ(noDps->code, 3002);

  std::atomic<int> calls = 0;
  std::optional<VanyxError> offline;
  std::mutex m;
  service->deviceDpPublish("dev-x", "dev-x", Value{{"1", true}}, [&](const Value&) { ++calls; },
                           [&](const VanyxError& e) {
                             std::lock_guard l(m);
                             offline = e;
                             ++calls;
                           });
  ASSERT_TRUE(eventually([&] { return calls == 1; }));
  std::lock_guard l(m);
  ASSERT_TRUE(offline);
  EXPECT_EQ(offline->code, 1522);
}

}  // namespace
}  // namespace vanyx
