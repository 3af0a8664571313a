// Plain command frames (checked by their CRC, the command class picked by the code, the DP commands handing
// their payload on) and the split of the DP part of DP-carrying advertisements.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "ble/frame/dp_control_model.h"
#include "ble/frame/type_command.h"

namespace vanyx {
namespace {

// CRC-16/MODBUS written from its definition, independently of the SDK's.
uint16_t typeCommandTestCrc(const Bytes& data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : data) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool mix = ((byte >> bit) ^ crc) & 1;
      crc = static_cast<uint16_t>(crc >> 1);
      if (mix) crc ^= 0xA001;
    }
  }
  return crc;
}

Bytes commandFrame(uint16_t code, const Bytes& payload, bool swapCrc = false) {
  Bytes frame{0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x04, static_cast<uint8_t>(code >> 8),
              static_cast<uint8_t>(code), static_cast<uint8_t>(payload.size() >> 8),
              static_cast<uint8_t>(payload.size())};
  frame.insert(frame.end(), payload.begin(), payload.end());
  const uint16_t crc = typeCommandTestCrc(frame);
  frame.push_back(static_cast<uint8_t>(swapCrc ? crc : crc >> 8));
  frame.push_back(static_cast<uint8_t>(swapCrc ? crc >> 8 : crc));
  return frame;
}

class TypeCommandTest : public ::testing::Test {
 protected:
  TypeCommandTest() {
    VanyxBLETypeCommandHooks hooks;
    hooks.handleDpData = [this](const Bytes& klv, const Bytes& ack, uint64_t type, const std::string& time,
                                uint64_t mode) {
      calls.push_back("dp " + std::to_string(type) + " " + std::to_string(klv.size()) + " " +
                      std::to_string(ack.size()) + " '" + time + "' " + std::to_string(mode));
    };
    hooks.handleDPTimeRequest = [this](const std::string& hex, const Bytes& ack, uint64_t type, uint64_t mode) {
      calls.push_back("time " + std::to_string(type) + " " + hex + " " + std::to_string(ack.size()) + " " +
                      std::to_string(mode));
    };
    vanyxInstallBLETypeCommandHooks(hooks);
  }
  ~TypeCommandTest() override { vanyxInstallBLETypeCommandHooks({}); }
  std::vector<std::string> calls;
};

TEST_F(TypeCommandTest, CodesPickTheirCommandClassAndOnlyDpCommandsHandOnTheirPayload) {
  struct Case {
    uint16_t code;
    const std::type_info& kind;
    std::string call;
  };
  const Bytes payload{0x01, 0x01, 0x01, 0x01};
  const Case cases[] = {
      {0x0003, typeid(HandleDpDataCommand), "dp 3 4 4 '' 0"},
      {0x8001, typeid(HandleDpDataCommand), "dp 32769 4 4 '' 0"},
      {0x8004, typeid(HandleDpDataCommand), "dp 32772 4 4 '' 0"},
      {0x8006, typeid(HandleDpDataCommand), "dp 32774 4 4 '' 0"},
      {0x8003, typeid(HandleDpTimeCommand), "time 32771 01010101 0 0"},
      {0x8005, typeid(HandleDpTimeCommand), "time 32773 01010101 0 0"},
      {0x8007, typeid(HandleDpTimeCommand), "time 32775 01010101 0 0"},
      {0x0022, typeid(PublishDPCommand), ""},
      {0x0023, typeid(DelegateExcCommand), ""},
      {0x8011, typeid(SyncTimeCommand), ""},
      {0x8012, typeid(SyncTimeCommand), ""},
      {0x8002, typeid(TypeCommand), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    calls.clear();
    auto command = TypeCommandStrategy::CommandWithData(commandFrame(c.code, payload));
    ASSERT_TRUE(command);
    const auto& made = *command;  // named: typeid of a call's result reads as if the call were not evaluated
    EXPECT_EQ(typeid(made), c.kind);
    EXPECT_EQ(command->type, c.code);
    EXPECT_EQ(command->snData, (Bytes{0x00, 0x00, 0x00, 0x09}));
    EXPECT_EQ(command->ackData, (Bytes{0x00, 0x00, 0x00, 0x04}));
    EXPECT_EQ(command->dpData, payload);
    command->excute();
    EXPECT_EQ(calls, c.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.call});
  }
}

TEST_F(TypeCommandTest, DamagedFramesAreRefused) {
  const Bytes good = commandFrame(0x0003, {0x01, 0x01, 0x01, 0x01});
  Bytes longer = good;
  longer[11] = 0x20;  // says 32 payload bytes
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"swapped CRC", commandFrame(0x0003, {0x01, 0x01, 0x01, 0x01}, true)},
      {"no length", Bytes(good.begin(), good.begin() + 11)},
      {"no CRC", Bytes(good.begin(), good.end() - 1)},
      {"length past the frame", longer},
      {"empty", Bytes{}},
  };
  for (const auto& [name, frame] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(TypeCommandStrategy::CommandWithData(frame));
  }
  EXPECT_FALSE(TypeCommandStrategy::handleData(Bytes(good.begin(), good.begin() + 12), 4));
  // Without handlers installed a DP command runs without effect.
  vanyxInstallBLETypeCommandHooks({});
  TypeCommandStrategy::CommandWithData(good)->excute();
  EXPECT_TRUE(calls.empty());
}

TEST(DPControlModelTest, FieldsAtTheirPlacesWithAndWithoutDeviceId) {
  struct Case {
    const char* name;
    std::string hex;
    bool existID;
    std::string frameControl, dpControl, counter, dpStr;
    int64_t encrypted;
    std::optional<std::string> mic;
  };
  const std::string id(20, 'a');
  const Case cases[] = {
      {"plain, no id", "4109" "1f" "00000001" "01010101", false, "4109", "1f", "00000001", "01010101", 0, std::nullopt},
      {"encrypted, no id", "4109" "20" "00000002" "0102" "deadbeef", false, "4109", "20", "00000002", "0102", 1,
       std::string("deadbeef")},
      {"top bits 111", "4109" "e0" "00000003" "aa" "01020304", false, "4109", "e0", "00000003", "aa", 7,
       std::string("01020304")},
      {"plain with id, 40 digits", "4109" + id + "00" "00000004" "010203", true, "4109", "00", "00000004", "010203", 0,
       std::nullopt},
      {"encrypted with id", "4109" + id + "40" "00000005" "0a0b" "11223344", true, "4109", "40", "00000005", "0a0b", 2,
       std::string("11223344")},
      {"cut short", "41", false, "41", "", "", "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DPControlModel model(c.hex, c.existID);
    EXPECT_EQ(model.frameControl, c.frameControl);
    EXPECT_EQ(model.dpControl, c.dpControl);
    EXPECT_EQ(model.frameCounter, c.counter);
    EXPECT_EQ(model.dpStr, c.dpStr);
    EXPECT_EQ(model.encryptedType, c.encrypted);
    EXPECT_EQ(model.MICStr, c.mic);
  }
  EXPECT_EQ(DPControlModel::encryptedTypeOf("20"), 1);
  EXPECT_EQ(DPControlModel::encryptedTypeOf("1f"), 0);
  EXPECT_EQ(DPControlModel::encryptedTypeOf(""), 0);
}

}  // namespace
}  // namespace vanyx
