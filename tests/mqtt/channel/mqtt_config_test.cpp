/*
 * Checks how the login configuration turns a set of inputs into the client id, user name and
 * password of an MQTT connection. A test puts inputs into a transfer object, registers it with the
 * builder and asks for a model; an app tag selects the universal scheme, its absence the legacy
 * one, and a missing field gives no model. Later tests use the shared device-core entry as the
 * source of the inputs and check which cached devices are requested again. They work on
 * process-wide singletons, so the fixture resets those around each test.
 */
#include "mqtt/channel/mqtt_config.h"

#include <gtest/gtest.h>

#include <future>


#include "cloud_api/smart_core.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "device/device_core_entry.h"
#include "foundation/crypto/hash.h"
#include "foundation/crypto/hmac.h"
#include "mqtt/codec/mq_test_support.h"
#include "sdk/module_registry.h"
#include "sdk/module_router.h"

namespace vanyx {
namespace {

// Hands the builder whatever configuration the test sets.
class Transfer : public VanyxSmartMQTTConfigTransferProtocol {
 public:
  std::optional<VanyxSmartMQTTConfiguration> transferMQTTConfiguration() override { return configuration; }
  std::optional<VanyxSmartMQTTConfiguration> configuration;
};

// A complete set for the legacy scheme. The app tag stays unset, which is what selects that
// scheme; universal tests start from the same set and add the tag and uid.
VanyxSmartMQTTConfiguration legacyInputs() {
  VanyxSmartMQTTConfiguration c;
  c.mbHost = "mqtt.test.vanyx.example";
  c.mbPort = 8883;
  c.useSSL = true;
  c.useQUIC = true;
  c.accessId = "appkey0001";
  c.appSecret = "appsecret0001";
  c.ecode = "ecode0001";
  c.partnerIdentity = "p1000000";
  c.terminalId = "install-0001";
  c.token = "sid-0001";
  return c;
}

bool isUpperHex(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789ABCDEF") == std::string_view::npos;
}

std::string upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

class MqttConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { vanyxsdk_resetAllSingletons(); }
  void TearDown() override { vanyxsdk_resetAllSingletons(); }

  // Replaces the inputs and registers the transfer again before building. It dereferences
  // transfer, so it must not be called once a test has reset that pointer; nullopt stands for a
  // transfer that has nothing to give.
  std::shared_ptr<VanyxSmartMQTTConfigModel> build(std::optional<VanyxSmartMQTTConfiguration> inputs) {
    transfer->configuration = std::move(inputs);
    config.setMqttConfigTransfer(transfer);
    return config.generateConfigModel();
  }

  VanyxSmartMQTTConfig config;
  // Owned here because the builder does not keep it alive: once this reference goes,
  // generateConfigModel finds no inputs.
  std::shared_ptr<Transfer> transfer = std::make_shared<Transfer>();
};

TEST_F(MqttConfigTest, LegacySchemeUsesTheSigningCoreCredentialsAndAHashedClientId) {
  auto inputs = legacyInputs();
  auto model = build(inputs);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->clientId, "iOS_install-0001_" + vanyxsdk_md5String(std::string("sid-0001") + kVanyxMQTTLegacyClientIdSalt));
  EXPECT_EQ(model->userName, VanyxSmartCore::mqttUserNameWithAccessId("appkey0001", "appsecret0001", "ecode0001",
                                                                      "p1000000", "sid-0001"));
  EXPECT_EQ(model->password, VanyxSmartCore::mqttPasswordWithAccessId("appkey0001", "appsecret0001", "ecode0001",
                                                                      "p1000000", "sid-0001"));
  EXPECT_FALSE(model->userName.empty());
  EXPECT_FALSE(model->password.empty());
  EXPECT_EQ(model->mbHost, "mqtt.test.vanyx.example");
  EXPECT_FALSE(model->mbIp);  // HTTP DNS is off
  EXPECT_EQ(model->port, 8883);
  EXPECT_TRUE(model->useSSL);
  EXPECT_TRUE(model->useQUIC);  // copied by the legacy scheme

  config.setLegacyClientIdSalt("othersaltabc");
  EXPECT_NE(build(inputs)->clientId, model->clientId);
  // The inputs are fetched afresh at every build.
  inputs.token = "sid-0002";
  EXPECT_NE(build(inputs)->password, model->password);
}

TEST_F(MqttConfigTest, UniversalSchemeWhenAnAppTagIsGiven) {
  auto inputs = legacyInputs();
  inputs.appTag = "tagA";
  inputs.uid = "uid0001";
  inputs.timestamp = 1700000000;
  auto model = build(inputs);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->clientId, "tagA_appkey0001_install-0001");
  // The user name ends in nine characters of the upper-cased digest of the client id, starting at
  // index 7, so indexes 7 to 15 of 64.
  const std::string digest = upper(*vanyxsdk_sha256String(model->clientId));
  EXPECT_EQ(model->userName, "uid0001_1700000000_" + digest.substr(7, 9));
  // Stops the test if the name has another length; below nine characters, size() - 9 would wrap
  // around and substr would throw.
  ASSERT_EQ(model->userName.size(), std::string("uid0001_1700000000_").size() + 9);
  EXPECT_TRUE(isUpperHex(std::string_view(model->userName).substr(model->userName.size() - 9)));
  EXPECT_EQ(model->password.size(), 64u);
  EXPECT_TRUE(isUpperHex(model->password));
  // The signed text holds the finished user name between the access id and the token, so a change
  // to the timestamp or the digest part also changes the password. An HMAC-SHA256 has 32 bytes,
  // hence 64 hex digits.
  EXPECT_EQ(model->password,
            upper(vanyxsdk_hmacSHA256StringWithKey("appkey0001_" + model->userName + "_sid-0001", "appsecret0001")));
  EXPECT_FALSE(model->useQUIC);  // never by the universal scheme
}

TEST_F(MqttConfigTest, IncompleteInputsGiveNoModelAndNameTheFirstMissingField) {
  // A case clears one field of a prepared set. The lambdas capture nothing, so they convert to the
  // plain function pointer in clear.
  struct Case {
    const char* what;
    bool universal;
    void (*clear)(VanyxSmartMQTTConfiguration&);
    const char* message;
    const char* scheme;
  } cases[] = {
      {"legacy ecode", false, [](auto& c) { c.ecode.clear(); }, "[mqtt]no ecode", "[mqtt]legacy config not complete"},
      {"legacy terminal", false, [](auto& c) { c.terminalId.clear(); }, "[mqtt]no terminalId",
       "[mqtt]legacy config not complete"},
      {"legacy token", false, [](auto& c) { c.token.clear(); }, "[mqtt]no token", "[mqtt]legacy config not complete"},
      {"legacy partner", false, [](auto& c) { c.partnerIdentity.clear(); }, "[mqtt]no partnerIdentity",
       "[mqtt]legacy config not complete"},
      {"universal uid", true, [](auto& c) { c.uid.clear(); }, "[mqtt]no uid", "[mqtt]universal config not complete"},
      {"universal secret", true, [](auto& c) { c.appSecret.clear(); }, "[mqtt]no appSecret",
       "[mqtt]universal config not complete"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto inputs = legacyInputs();
    if (c.universal) {
      inputs.appTag = "tagA";
      inputs.uid = "uid0001";
    }
    c.clear(inputs);
    mqtest::LogCapture log;
    EXPECT_FALSE(build(inputs));
    auto lines = log.lines();
    // Lines logged before the scheme's marker are ignored. From the marker on there must be
    // exactly three: the scheme, the missing field and the verdict.
    auto at = std::find(lines.begin(), lines.end(), c.universal ? "[mqtt]use universal" : "[mqtt]use legacy");
    ASSERT_NE(at, lines.end());
    ASSERT_LE(lines.end() - at, 3);
    ASSERT_EQ(lines.end() - at, 3) << lines.back();
    EXPECT_EQ(at[1], c.message);
    EXPECT_EQ(at[2], c.scheme);
  }
  EXPECT_FALSE(build(std::nullopt));
}

TEST_F(MqttConfigTest, NoTransferObjectOrOneThatIsGoneGivesNoModel) {
  EXPECT_FALSE(config.generateConfigModel());
  auto inputs = legacyInputs();
  EXPECT_TRUE(build(inputs));
  transfer.reset();
  EXPECT_FALSE(config.generateConfigModel());
}

TEST_F(MqttConfigTest, DeviceCoreEntryKeepsTheLoginInputsAndIsTheRoutersSharedEntry) {
  vanyxsdk_registerAllModules();
  auto entry = VanyxSmartModuleRouter::router().entryForProtocolAs<VanyxSmartDeviceCoreEntryProtocol>(
      kVanyxSmartDeviceCoreEntryProtocol);
  ASSERT_NE(entry, nullptr);
  // Both sides are compared as protocol pointers, because a base-class pointer can hold another
  // address than the object itself.
  EXPECT_EQ(entry.get(), static_cast<VanyxSmartDeviceCoreEntryProtocol*>(VanyxSmartDeviceCoreEntry::shared().get()));

  auto& core = VanyxSmartDeviceCoreEntry::sharedInstance();
  // A null model leaves the entry with nothing to transfer, although the other six values are
  // given.
  core.configMQTT(nullptr, "k", "s", "e", "p", "u", "sid");
  EXPECT_FALSE(core.transferMQTTConfiguration());

  VanyxSmartMQTTConfigModel model;
  model.mbHost = "mqtt.test.vanyx.example";
  model.port = 8883;
  model.useSSL = true;
  model.useQUIC = true;
  entry->configMQTT(&model, "appkey0001", "appsecret0001", "ecode0001", "p1000000", "install-0001", "sid-0001");
  auto kept = core.transferMQTTConfiguration();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->accessId, "appkey0001");
  EXPECT_EQ(kept->appSecret, "appsecret0001");
  EXPECT_EQ(kept->ecode, "ecode0001");
  EXPECT_EQ(kept->partnerIdentity, "p1000000");
  EXPECT_EQ(kept->terminalId, "install-0001");
  EXPECT_EQ(kept->token, "sid-0001");
  EXPECT_FALSE(kept->appTag);
  EXPECT_EQ(kept->mbHost, "mqtt.test.vanyx.example");
  EXPECT_EQ(kept->mbPort, 8883);
  EXPECT_TRUE(kept->useSSL);
  EXPECT_TRUE(kept->useQUIC);
  // The builder now reads them from the entry.
  auto built = VanyxSmartMQTTConfig::sharedInstance().generateConfigModel();
  ASSERT_TRUE(built);
  // rfind with position 0 can match at the start alone, so this is a prefix test; the rest is a
  // hash of token and salt.
  EXPECT_EQ(built->clientId.rfind("iOS_install-0001_", 0), 0u);
}

TEST_F(MqttConfigTest, ADeviceIsCorrectedOnceOnlyWhenItsNodeIsAnotherUnknownDevice) {
  std::vector<std::pair<std::string, int64_t>> requests;
  // The callback holds a reference to the local requests, so it must be replaced before this test
  // returns.
  VanyxSmartMQTTConfig::setCorrectDeviceRequest(
      [&](const std::string& devId, int64_t type) { requests.emplace_back(devId, type); });
  auto add = [](const std::string& id, const std::string& node, bool corrected) {
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(id);
    auto communication = std::make_shared<VanyxSmartCommunication>();
    communication->setCommunicationNode(node);
    model->setCommunication(communication);
    if (corrected) model->setMeta(Value{{"isCorrected", 1}});
    std::promise<void> added;
    VanyxCoreCacheService::sharedInstance().addDeviceModel(model, [&](const VanyxDeviceModelPtr&) { added.set_value(); });
    // The addition reports completion through a callback; waiting here makes sure a device is
    // cached before the next step looks it up, and keeps the promise alive until then.
    added.get_future().wait();
  };
  add("gw1", "gw1", false);
  add("sub-known-node", "gw1", false);   // its node is cached
  add("self", "self", false);            // its own link
  add("no-node", "", false);
  add("corrected", "gw-unknown", true);  // already fetched again
  add("orphan", "gw-unknown", false);
  for (const char* id : {"", "missing", "gw1", "sub-known-node", "self", "no-node", "corrected", "orphan"})
    config.correctDeviceInfo(id);
  // orphan is the one id left: it is cached, not marked corrected, and its node gw-unknown is
  // neither itself nor a cached device. The empty and the missing id name no device at all.
  EXPECT_EQ(requests, (std::vector<std::pair<std::string, int64_t>>{{"orphan", 1}}));
  VanyxSmartDeviceCoreEntry::registerWithRouter();  // puts the device service's request back
  VanyxCoreCacheService::sharedInstance().reset();
}

}  // namespace
}  // namespace vanyx
