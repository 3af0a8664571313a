// Binding without a radio exchange, against the test cloud: NB-IoT devices by hardware id, link devices from
// a QR code (parse, bind to the home, sync into the caches), and the home-bound cloud calls they rest on.
#include <gtest/gtest.h>

#include <cstdlib>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/time_util.h"
#include "home/cache/home_cache_service.h"
#include "pairing/activators/home_activator_api_service.h"
#include "pairing/activators/nb_device_activator.h"
#include "pairing/activators/vanyx_link_activator.h"
#include "testbed/cloud/world_home_activators.h"
#include "tests/pairing/pairing_test_support.h"

namespace vanyx {
namespace {

using pairingtest::onMain;
using pairingtest::settleCloud;

constexpr int64_t kLinkHome = 6400;

class NbLinkActivatorTest : public pairingtest::PairingTest {
 protected:
  void SetUp() override {
    PairingTest::SetUp();
    homes.addProduct(testbed::WorldHomes::sampleProduct("prodLink"));
    homes.addHome({{"gid", kLinkHome}, {"name", "Home"}, {"role", 2}});
  }
  void TearDown() override {
    VanyxHomeCacheService::sharedInstance().reset();
    PairingTest::TearDown();
  }
  // "ok <devId>" or "error <code> <message>".
  std::string bindLink(const std::string& code) {
    std::mutex mutex;
    std::string outcome;
    onMain([&] {
      VanyxSmartVanyxLinkActivator().bindVanyxLinkDeviceWithQRCode(
          code, kLinkHome,
          [&](const std::shared_ptr<VanyxSmartDeviceModel>& model) {
            std::lock_guard lock(mutex);
            outcome = "ok " + (model ? model->devId() : std::string("none"));
          },
          [&](const VanyxError& e) {
            std::lock_guard lock(mutex);
            outcome = "error " + std::to_string(e.code) + " " + e.message;
          });
    });
    settleCloud();
    std::lock_guard lock(mutex);
    return outcome;
  }

  testbed::WorldHomeActivators world{fixture.cloud(), pairing};
};

TEST_F(NbLinkActivatorTest, NbBindSendsOnlyTheGivenFieldsAndMapsTheAnswer) {
  VanyxSmartNBDeviceActivator activator;
  std::mutex mutex;
  std::vector<VanyxSmartNBDeviceBindResponseData> answers;
  std::vector<int64_t> errors;
  auto bind = [&](const VanyxSmartNBDeviceBindRequestData& data) {
    onMain([&] {
      activator.requestNBDeviceBindWithParam(
          data,
          [&](const VanyxSmartNBDeviceBindResponseData& r) {
            std::lock_guard lock(mutex);
            answers.push_back(r);
          },
          [&](const VanyxError& e) {
            std::lock_guard lock(mutex);
            errors.push_back(e.code);
          });
    });
    settleCloud();
  };
  world.setNbBindAnswer({{"devId", "nb1"}, {"uuid", "u-nb"}, {"relyCloud", true}, {"changeSpace", 1}, {"name", "Meter"},
                         {"extra", 5}});
  bind({"hid-1", "+01:00", 77});
  bind({"", "", 78});
  world.setNbBindAnswer("bound");
  bind({"hid-2", "", 79});
  world.failApi("vanyx.m.nb.device.user.bind", "NOT_EXISTS");
  bind({"hid-3", "", 80});

  auto calls = cloud().callsTo("vanyx.m.nb.device.user.bind");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].version, "1.0");
  EXPECT_EQ(calls[0].postData, (Value{{"hid", "hid-1"}, {"timeZone", "+01:00"}}));
  EXPECT_EQ(calls[0].query["gid"], "77");
  EXPECT_TRUE(calls[1].postData.is_null() || calls[1].postData == Value::object()) << calls[1].postData;
  EXPECT_EQ(calls[1].query["gid"], "78");

  std::lock_guard lock(mutex);
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].devId, "nb1");
  EXPECT_EQ(answers[0].uuid, "u-nb");
  EXPECT_TRUE(answers[0].relyCloud);
  EXPECT_TRUE(answers[0].changeSpace);
  EXPECT_EQ(answers[0].name, "Meter");
  EXPECT_EQ(answers[0].raw["extra"], 5);
  EXPECT_TRUE(answers[2].raw.is_null());
  EXPECT_TRUE(answers[2].devId.empty());
  EXPECT_EQ(errors, (std::vector<int64_t>{1520}));
}

TEST_F(NbLinkActivatorTest, LinkDevicesAreParsedBoundAndSyncedAndEveryMissingAnswerFailsBeforeTheNextCall) {
  Value record = testbed::WorldHomes::sampleDevice("link1", "prodLink");
  record["isOnline"] = true;
  world.addLinkDevice("uuid-1", record);
  const Value linkAction{{"actionName", "device_net_conn_bind_vanyxlink"}, {"actionData", {{"uuid", "uuid-1"}}}};
  const std::string wrongAction = "error 1501 The QRCode is NOT used to bind VanyxLink device.";
  struct Row {
    std::string name;
    Value qrAnswer;
    std::optional<Value> bindAnswer;
    std::string failingApi;
    std::string outcome;  // prefix of the outcome
    size_t bindCalls;
  };
  const std::vector<Row> rows = {
      {"link action", linkAction, std::nullopt, "", "ok link1", 1},
      {"alternative name", {{"actionName", "device_net_conn_bind_zelvolink"}, {"actionData", {{"uuid", "uuid-1"}}}},
       std::nullopt, "", "ok link1", 1},
      {"other action", {{"actionName", "device_share"}, {"actionData", {{"uuid", "uuid-1"}}}}, std::nullopt, "",
       wrongAction, 0},
      {"answer not a dictionary", "device_net_conn_bind_vanyxlink", std::nullopt, "", wrongAction, 0},
      {"no action data", {{"actionName", "device_net_conn_bind_vanyxlink"}}, std::nullopt, "", "error 1501", 0},
      {"bind answer without device id", linkAction, Value{{"name", "x"}}, "", "error 1501", 1},
      {"bind fails", linkAction, std::nullopt, "vanyx.m.device.group.bind", "error 1520", 1},
      {"sync fails", linkAction, std::nullopt, "vanyx.m.device.get", "error ", 1},  // the sync's own error
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VanyxCoreCacheService::sharedInstance().reset();
    cloud().clearCalls();
    pairing.setQrParseAnswer(row.qrAnswer);
    if (row.bindAnswer) world.setLinkBindAnswer(*row.bindAnswer);
    if (row.failingApi == "vanyx.m.device.get") pairing.failApi(row.failingApi, "NOT_EXISTS");
    if (row.failingApi == "vanyx.m.device.group.bind") world.failApi(row.failingApi, "NOT_EXISTS");

    const std::string outcome = bindLink("vanyx://qr/abc");
    EXPECT_EQ(outcome.rfind(row.outcome, 0), 0u) << outcome;
    EXPECT_EQ(cloud().callsTo("vanyx.m.qrcode.parse").at(0).postData, (Value{{"code", "vanyx://qr/abc"}}));
    auto binds = cloud().callsTo("vanyx.m.device.group.bind");
    EXPECT_EQ(binds.size(), row.bindCalls);
    if (!binds.empty()) {
      EXPECT_EQ(binds[0].postData, (Value{{"groupType", "homeGroup"}, {"uuid", "uuid-1"}, {"gid", kLinkHome}}));
    }
    // The record is fetched only for a bound device id.
    const bool synced = row.outcome.rfind("ok", 0) == 0 || row.failingApi == "vanyx.m.device.get";
    EXPECT_EQ(cloud().callsTo("vanyx.m.api.batch.invoke").empty() && cloud().callsTo("vanyx.m.device.get").empty(),
              !synced);
    if (row.outcome.rfind("ok", 0) == 0) {
      auto cached = VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId("link1");
      ASSERT_TRUE(cached);
      EXPECT_EQ(cached->homeId(), kLinkHome);
    }

    if (row.bindAnswer) world.setLinkBindAnswer(Value());
    if (!row.failingApi.empty()) {
      pairing.restoreApi(row.failingApi);
      world.restoreApi(row.failingApi);
    }
  }
}

TEST_F(NbLinkActivatorTest, HomeBoundCallsCarryTheirNamesVersionsAndParameters) {
  const char* savedTz = std::getenv("TZ");
  const std::string saved = savedTz ? savedTz : "";
  setenv("TZ", "Europe/Berlin", 1);
  cloud().on("m.vanyx.device.local.device.active", "1.1", [](const testbed::CloudCall&) {
    return testbed::CloudReply::ok(Value{{"devId", "direct1"}});
  });
  pairing.setQrParseAnswer("plain text");
  VanyxHomeActivatorApiService service;
  std::mutex mutex;
  std::vector<Value> results;
  auto keep = [&](const Value& v) {
    std::lock_guard lock(mutex);
    results.push_back(v);
  };
  // One call at a time, so that the cloud sees them in this order.
  const std::vector<std::function<void()>> calls = {
      [&] { service.getTokenWithProductKey("pk", 11, keep, nullptr); },
      [&] { service.getTokenWithProductKey("", 12, keep, nullptr); },
      [&] { service.getTokenWithUUID("uu", 13, keep, nullptr); },
      [&] { service.zeroConfigbindDeviceToHomeWithDevIds({"d1", "d2"}, 14, keep, nullptr); },
      [&] { service.addAPDirectDeviceWithParams(Value{{"uuid", "u5"}, {"timeZone", "stale"}}, keep, nullptr); },
      [&] { service.parseQRCode("code-6", keep, nullptr); },
  };
  for (const auto& call : calls) {
    onMain(call);
    settleCloud();
  }
  const std::string offset = vanyxsdk_timeZone();
  if (savedTz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }

  struct Row {
    std::string api;
    std::string version;
    Value post;
    std::string gid;  // empty: no "gid" query parameter
  };
  const std::vector<Row> rows = {
      {"s.m.gw.token.create", "1.0", {{"timeZone", offset}, {"productKey", "pk"}}, "11"},
      {"s.m.gw.token.create", "1.0", {{"timeZone", offset}}, "12"},
      {"vanyx.m.device.qrcode.token.create", "1.0", {{"uuid", "uu"}}, "13"},
      {"vanyx.m.devs.user.group.bind", "1.0", {{"devList", {"d1", "d2"}}, {"groupId", 14}}, ""},
      {"m.vanyx.device.local.device.active", "1.1", {{"uuid", "u5"}, {"timeZone", offset}, {"timeZoneId", "Europe/Berlin"}}, ""},
      {"vanyx.m.qrcode.parse", "4.0", {{"code", "code-6"}}, ""},
  };
  std::map<std::string, size_t> seen;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.api);
    auto calls = cloud().callsTo(row.api);
    const size_t index = seen[row.api]++;
    ASSERT_GT(calls.size(), index);
    EXPECT_EQ(calls[index].version, row.version);
    EXPECT_EQ(calls[index].postData, row.post);
    if (row.gid.empty()) {
      EXPECT_EQ(calls[index].query.count("gid"), 0u);
    } else {
      EXPECT_EQ(calls[index].query["gid"], row.gid);
    }
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(results.size(), 6u);
  // A QR answer that is not a dictionary reaches the caller as none.
  size_t nulls = 0;
  for (const auto& r : results) nulls += r.is_null() ? 1 : 0;
  EXPECT_EQ(nulls, 1u);
}

}  // namespace
}  // namespace vanyx
