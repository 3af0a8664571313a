// The session object and the factory: the generation table (every bleType, including the values outside it),
// the packet size rule, and what an advertisement refreshes.
#include <gtest/gtest.h>

#include "ble/frame/classic_dual_mode_new_write_notify.h"
#include "ble/frame/classic_new_cryptology.h"
#include "ble/frame/classic_new_write_notify.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/frame/secret_new_cryptology.h"
#include "ble/frame/secret_new_write_notify.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/session/base_new_config.h"
#include "ble/session/ble_factory.h"
#include "ble/session/device_info.h"
#include "ble/frame/scan/adv_test_builder.h"

namespace vanyx::blefactorytest {
namespace {

std::string factoryCodecName(const std::shared_ptr<VanyxBLECryptologyProtcol>& codec) {
  if (std::dynamic_pointer_cast<VanyxBLEClassicNewCryptology>(codec)) return "Classic";
  if (std::dynamic_pointer_cast<VanyxBLEPlusNewCryptology>(codec)) return "Plus";
  if (std::dynamic_pointer_cast<VanyxBLESecretNewCryptology>(codec)) return "Secret";
  return "none";
}

std::string factoryLayerName(const std::shared_ptr<VanyxBLEWriteNotifyProtocol>& layer) {
  if (std::dynamic_pointer_cast<VanyxBLEPlusNewWriteNotify>(layer)) return "Plus";
  if (std::dynamic_pointer_cast<VanyxBLEClassicNewWriteNotify>(layer)) return "Classic";
  if (std::dynamic_pointer_cast<VanyxBLEClassicDualModeNewWriteNotify>(layer)) return "ClassicDualMode";
  if (std::dynamic_pointer_cast<VanyxBLESecretNewWriteNotify>(layer)) return "Secret";
  return "none";
}

TEST(BleFactoryTest, EveryBleTypeGetsItsGenerationsCodecAndLayer) {
  struct Case {
    int64_t bleType;
    VanyxBLEGeneration generation;
    const char* codec;
    const char* layer;
  };
  const Case cases[] = {
      {2, VanyxBLEGeneration::Classic, "Classic", "Classic"},
      {3, VanyxBLEGeneration::Plus, "Plus", "Plus"},
      {4, VanyxBLEGeneration::ClassicDualMode, "Classic", "ClassicDualMode"},
      {5, VanyxBLEGeneration::Secret, "Secret", "Secret"},
      {6, VanyxBLEGeneration::SecretDualMode, "Secret", "Secret"},
      {7, VanyxBLEGeneration::SecretDualMode, "Secret", "Secret"},
      {8, VanyxBLEGeneration::SecretZigbee, "Secret", "Secret"},
      {9, VanyxBLEGeneration::SecretDualMode, "Secret", "Secret"},
      {10, VanyxBLEGeneration::Secret, "Secret", "Secret"},
      {11, VanyxBLEGeneration::SecretDualMode, "Secret", "Secret"},
      {0, VanyxBLEGeneration::Secret, "Secret", "Secret"},
      {1, VanyxBLEGeneration::Secret, "Secret", "Secret"},
      {12, VanyxBLEGeneration::Secret, "Secret", "Secret"},
      {-1, VanyxBLEGeneration::Secret, "Secret", "Secret"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bleType);
    EXPECT_EQ(VanyxBLEFactory::generationOfType(c.bleType), c.generation);
    auto device = VanyxBLEDeviceInfo::initWithUUID("u", "");
    device->updateFields([&](VanyxBLEDeviceFields& f) {
      f.advModel = std::make_shared<VanyxBLEAdvModel>();
      f.advModel->bleType = static_cast<uint32_t>(c.bleType);
      f.IDType = VanyxBLEIDTypeMAC;
    });
    VanyxBLEFactory::distributionMgr(device);
    auto config = device->configManager();
    ASSERT_TRUE(std::dynamic_pointer_cast<VanyxBLEBaseNewConfig>(config));
    EXPECT_EQ(factoryCodecName(config->cryptologyManager()), c.codec);
    EXPECT_EQ(factoryLayerName(config->writeNotifyManager()), c.layer);
    EXPECT_EQ(config->writeNotifyManager()->delegate(), std::dynamic_pointer_cast<VanyxBLEWriteNotifyDelegate>(config));
    EXPECT_EQ(config->deviceInfo(), device);
    // Each call makes fresh instances.
    EXPECT_NE(VanyxBLEFactory::fetchCYWithType(c.bleType), VanyxBLEFactory::fetchCYWithType(c.bleType));
  }
}

TEST(BleDeviceInfoTest, FreshObjectsAndThePacketSizeRule) {
  auto stored = VanyxBLEDeviceInfo::initWithUUID("u1", "aa:bb");
  const auto fields = stored->fields();
  EXPECT_EQ(fields.state, 0u);
  EXPECT_EQ(fields.networkStatus, -1);
  EXPECT_FALSE(fields.isBLEChannelFirst);
  EXPECT_EQ(fields.mac, "aa:bb");
  EXPECT_EQ(fields.packetMaxSize(), 20u);
  stored->updateFields([](auto& f) { f.storedPacketMaxSize = 244; });
  EXPECT_EQ(stored->fields().packetMaxSize(), 244u);
  stored->updateFields([](auto& f) { f.storedPacketMaxSize = 0; });
  EXPECT_EQ(stored->fields().packetMaxSize(), 20u);
  auto ext = stored->bizExt();
  ASSERT_TRUE(ext);
  EXPECT_EQ(stored->bizExt(), ext);  // the same container every time
  stored->configSchemaDict(Value("not json"));
  ASSERT_TRUE(stored->fields().schemaDict);
  EXPECT_TRUE(stored->fields().schemaDict->empty());
  stored->configSchemaDict(Value::parse(R"([{"id":"7","type":"obj","property":{"type":"bool"}},{"type":"raw"}])"));
  EXPECT_EQ(stored->fields().schemaDict->size(), 1u);
  EXPECT_EQ(stored->fields().schemaDict->count("7"), 1u);
}

TEST(BleDeviceInfoTest, HandlePeripheralRefreshesTheAdvertisedFields) {
  auto peripheral = VanyxBLEPeripheral::initWithCBPeripheral(nullptr);
  advtest::AdvV4 advert;
  peripheral->setAdvertisingData(advert.advertisement());
  auto device = VanyxBLEDeviceInfo::initWithBLEPeripheral(peripheral, nullptr);
  auto fields = device->fields();
  EXPECT_EQ(fields.state, 1u);
  EXPECT_EQ(fields.uuid, "vx12345678abcdef");
  EXPECT_EQ(fields.pid, "abcdefgh");
  EXPECT_EQ(fields.IDType, 0u);
  EXPECT_EQ(fields.mac, "");
  EXPECT_TRUE(fields.isBLEChannelFirst);
  EXPECT_EQ(fields.bleProtocolV, 4);
  ASSERT_TRUE(fields.advModel);

  // A paired device's advertisement leaves the product id alone; plug-and-play is never cleared.
  device->updateFields([](auto& f) {
    f.pid = "kept";
    f.isSupportPlugPlay = true;
  });
  advert.frameControl |= 0x0800;
  peripheral->setAdvertisingData(advert.advertisement());
  device->handlePeripheral(peripheral);
  fields = device->fields();
  EXPECT_EQ(fields.pid, "kept");
  EXPECT_TRUE(fields.isSupportPlugPlay);

  // An advertisement that does not parse leaves an empty model.
  peripheral->setAdvertisingData(BleAdvertisementData{});
  device->handlePeripheral(peripheral);
  fields = device->fields();
  ASSERT_TRUE(fields.advModel);
  EXPECT_EQ(fields.uuid, "");
  EXPECT_EQ(fields.IDType, 0u);
}

}  // namespace
}  // namespace vanyx::blefactorytest
