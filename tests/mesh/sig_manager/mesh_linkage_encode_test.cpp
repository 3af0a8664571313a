// The local linkage messages as bytes: rules with conditions and actions of every kind, the delete, switch
// and hash-query messages, the rule hash (CRC-8/SMBUS and the checksum), the decoded node answers and hash
// lists, and the values that do not fit their fields, which build nothing.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/hex.h"
#include "mesh/mesh_test_support.h"
#include "mesh/sig_manager/sig_mesh_dcs_linkage_encode_util.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mesh_test {
namespace {

using L = VanyxSIGMeshDCSLinkageEncodeUtil;

std::string linkHex(const std::optional<Bytes>& b) { return b ? vanyxsdk_hexString(*b) : "none"; }

VanyxSmartSchemaModelList linkSchema() {
  return *vanyxSchemaModelsFromJSON(Value::parse(R"([
    {"id": 1, "code": "switch_led", "mode": "rw", "type": "obj", "property": {"type": "bool"}},
    {"id": 2, "code": "work_mode", "mode": "rw", "type": "obj", "property": {"type": "enum", "range": ["white", "colour", "scene"]}},
    {"id": 3, "code": "bright_value", "mode": "rw", "type": "obj", "property": {"type": "value"}},
    {"id": 4, "code": "raw_cmd", "mode": "rw", "type": "raw", "property": {"type": "raw"}},
    {"id": 5, "code": "label", "mode": "rw", "type": "obj", "property": {"type": "string"}},
    {"id": 6, "code": "fault", "mode": "ro", "type": "obj", "property": {"type": "bitmap", "maxlen": 8}},
    {"id": 300, "code": "wide", "mode": "rw", "type": "obj", "property": {"type": "bool"}}
  ])"));
}

class MeshLinkageEncodeTest : public MeshLayersTest {
 protected:
  MeshLinkageEncodeTest() {
    auto sensor = VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "sensor-1"}});
    sensor->setSchemaArray(linkSchema());
    VanyxCoreCacheService::sharedInstance().addDeviceModel(sensor);
    testbed::waitForCoreCacheWrites();
  }
  ~MeshLinkageEncodeTest() override { VanyxCoreCacheService::sharedInstance().reset(); }

  static std::shared_ptr<VanyxSIGMeshDCSConditionDPModel> dpCondition(std::string dpId, int64_t op, Value params,
                                                                      bool edge = true) {
    auto c = std::make_shared<VanyxSIGMeshDCSConditionDPModel>();
    c->devId = "sensor-1";
    c->pubAddress = 0x0102;
    c->dpId = std::move(dpId);
    c->operatorType = op;
    c->paramsList = std::move(params);
    c->isEdgeFlag = edge;
    return c;
  }
  static VanyxSIGMeshDCSActionModel dpAction(std::string dpId, int64_t op, Value params) {
    VanyxSIGMeshDCSActionModel a;
    a.actionType = kVanyxSIGMeshDCSActionDp;
    a.dpId = std::move(dpId);
    a.operatorType = op;
    a.paramsList = std::move(params);
    return a;
  }
  static std::optional<Bytes> ruleWithAction(const VanyxSIGMeshDCSActionModel& action) {
    VanyxSIGMeshDCSLinkageModel rule;
    rule.automationId = 1;
    rule.isEdgeFlag = true;
    rule.actionList = {action};
    return L::createAddLinkageDataWithModel(rule, linkSchema());
  }
  static std::optional<Bytes> ruleWithCondition(std::shared_ptr<VanyxSIGMeshDCSConditionModel> condition) {
    VanyxSIGMeshDCSLinkageModel rule;
    rule.automationId = 1;
    rule.isEdgeFlag = true;
    rule.conditionList = {std::move(condition)};
    return L::createAddLinkageDataWithModel(rule, linkSchema());
  }
};

TEST_F(MeshLinkageEncodeTest, RuleHeaderAndTheFixedMessages) {
  VanyxSIGMeshDCSLinkageModel rule;
  rule.automationId = 1;
  rule.isEdgeFlag = true;
  EXPECT_EQ(linkHex(L::createAddLinkageDataWithModel(rule, {})), "a00500010000" "00");
  rule.isEdgeFlag = false;
  rule.isAllFlag = true;
  EXPECT_EQ(linkHex(L::createAddLinkageDataWithModel(rule, {})), "a005000100c000");

  EXPECT_EQ(linkHex(L::createDeleteLinkageDataWithAutoId(0x0102)), "a1020102");
  EXPECT_EQ(linkHex(L::createOperateLinkageDataWithAutoId(0x0102, 1)), "a303010201");
  EXPECT_EQ(linkHex(L::createQuetyHashDataWithAutoId(0x0102)), "a4020102");
  // Ids and codes that do not fit their fields build nothing.
  EXPECT_FALSE(L::createDeleteLinkageDataWithAutoId(0x10000));
  EXPECT_FALSE(L::createQuetyHashDataWithAutoId(-1));
  EXPECT_FALSE(L::createOperateLinkageDataWithAutoId(1, 256));
}

TEST_F(MeshLinkageEncodeTest, ConditionRecords) {
  auto week = [](int64_t minutes, int64_t type, int64_t weeks, bool repeat) {
    auto c = std::make_shared<VanyxSIGMeshDCSConditionWeekTimerModel>();
    c->setMinutes(minutes);
    c->type = type;
    c->weeks = weeks;
    c->repeat = repeat;
    return c;
  };
  auto date = [](int64_t minutes) {
    auto c = std::make_shared<VanyxSIGMeshDCSConditionDateTimerModel>();
    c->setMinutes(minutes);
    return c;
  };
  struct Row {
    const char* what;
    std::shared_ptr<VanyxSIGMeshDCSConditionModel> condition;
    const char* record;  // "none" when it cannot be encoded
  };
  const std::vector<Row> rows = {
      {"week timer at minute 60, Monday, repeating", week(60, 0, 0x01, true), "fffe0180003c"},
      {"week timer at minute 480, type 1", week(480, 1, 0x01, true), "fffe018011e0"},
      {"week timer every day, once", week(0, 0, 0x7F, false), "fffe01ff0000"},
      {"week timer stored 2000 reads 1440", week(2000, 0, 0, true), "fffe010005a0"},
      {"week timer stored -5 reads 0", week(-5, 0, 0, true), "fffe01000000"},
      {"week timer type 9", week(1, 9, 0, true), "fffe01009001"},
      {"date timer at minute 90", date(90), "fffe020000005a"},
      {"value DP greater than 500, edge", dpCondition("3", 1, {500}), "010203" "01" "01f4"},
      {"value DP not edge-triggered", dpCondition("3", 1, {"500"}, false), "010203" "81" "01f4"},
      {"value DP between two operands", dpCondition("3", 7, {10, 20}), "010203" "07" "000a0014"},
      {"bool DP equal to true", dpCondition("1", 0, {1}), "010201" "10" "01"},
      {"enum DP equal to scene", dpCondition("2", 0, {"scene"}), "010202" "20" "02"},
      {"value DP between with one operand", dpCondition("3", 7, {10}), "none"},
      {"value DP operator 10", dpCondition("3", 10, {10}), "none"},
      {"value DP operand 65536", dpCondition("3", 1, {65536}), "none"},
      {"value DP operand missing", dpCondition("3", 1, Value::array()), "none"},
      {"enum DP value outside the range", dpCondition("2", 0, {"disco"}), "none"},
      {"raw DP cannot be compared", dpCondition("4", 0, {"00"}), "none"},
      {"bitmap DP is unsupported", dpCondition("6", 0, {1}), "none"},
      {"DP the schema lacks", dpCondition("9", 0, {1}), "none"},
      {"DP id above 255", dpCondition("300", 0, {1}), "none"},
      {"week timer type 10", week(1, 10, 0, true), "none"},
      {"a condition of no kind", std::make_shared<VanyxSIGMeshDCSConditionModel>(), "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto message = ruleWithCondition(row.condition);
    if (std::string(row.record) == "none") {
      EXPECT_FALSE(message) << linkHex(message);
      continue;
    }
    const std::string record = row.record;
    // A0, length, id 0001, attribute 00, flags 01 (one condition), the record, no actions.
    EXPECT_EQ(linkHex(message), fmt::format("a0{:02x}00010001{}00", 5 + record.size() / 2, record));
  }
  auto unknownDevice = dpCondition("1", 0, {1});
  unknownDevice->devId = "nobody";
  EXPECT_FALSE(ruleWithCondition(unknownDevice));
}

TEST_F(MeshLinkageEncodeTest, ActionRecords) {
  VanyxSIGMeshDCSActionModel delay;
  delay.actionType = kVanyxSIGMeshDCSActionDelay;
  delay.delayInterval = 500;
  VanyxSIGMeshDCSActionModel operate;
  operate.actionType = kVanyxSIGMeshDCSActionOperateRule;
  operate.autoId = 0x0203;
  operate.automationType = 1;
  VanyxSIGMeshDCSActionModel unknown;
  unknown.actionType = 3;
  VanyxSIGMeshDCSActionModel longDelay = delay;
  longDelay.delayInterval = 70000;
  struct Row {
    const char* what;
    VanyxSIGMeshDCSActionModel action;
    const char* record;
  };
  const std::vector<Row> rows = {
      {"delay of 500", delay, "0101f4"},
      {"switch rule 0203 on", operate, "02020301"},
      {"bool DP toggled: no operand", dpAction("1", 0, Value::array()), "000110"},
      {"bool DP set true", dpAction("1", 1, {true}), "00011101"},
      {"bool DP set from a number", dpAction("1", 1, {0}), "00011100"},
      {"value DP set 32767", dpAction("3", 1, {32767}), "0003017fff"},
      {"enum DP set colour", dpAction("2", 1, {"colour"}), "00022101"},
      {"raw DP set", dpAction("4", 1, {"a1b2"}), "00043102a1b2"},
      {"string DP set", dpAction("5", 1, {"ab"}), "000541026162"},
      {"value DP operand 32768", dpAction("3", 1, {32768}), "none"},
      {"value DP operator 4", dpAction("3", 4, {1}), "none"},
      {"bool DP operator 2", dpAction("1", 2, {true}), "none"},
      {"enum DP value outside the range", dpAction("2", 1, {"disco"}), "none"},
      {"raw DP operand not hex", dpAction("4", 1, {"xyz"}), "none"},
      {"raw DP operand not text", dpAction("4", 1, {12}), "none"},
      {"raw DP operand over 255 bytes", dpAction("4", 1, {std::string(512, 'a')}), "none"},
      {"string DP operand over 255 bytes", dpAction("5", 1, {std::string(256, 'a')}), "none"},
      {"bitmap DP unsupported", dpAction("6", 1, {1}), "none"},
      {"DP without schema entry", dpAction("9", 1, {1}), "none"},
      {"unknown action type", unknown, "none"},
      {"delay over two bytes", longDelay, "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const auto message = ruleWithAction(row.action);
    if (std::string(row.record) == "none") {
      EXPECT_FALSE(message) << linkHex(message);
      continue;
    }
    const std::string record = row.record;
    EXPECT_EQ(linkHex(message), fmt::format("a0{:02x}0001000001{}", 5 + record.size() / 2, record));
  }
}

TEST_F(MeshLinkageEncodeTest, LengthsAndCountsAtTheirLimits) {
  VanyxSIGMeshDCSLinkageModel rule;
  rule.automationId = 0xFFFF;
  rule.isEdgeFlag = true;
  // 195 bytes of delay actions after the 5 header bytes: a 200-byte body.
  VanyxSIGMeshDCSActionModel delay;
  delay.actionType = kVanyxSIGMeshDCSActionDelay;
  rule.actionList.assign(65, delay);
  auto message = L::createAddLinkageDataWithModel(rule, {});
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)[1], 0xC8);
  EXPECT_EQ(message->size(), 202u);
  rule.actionList.assign(84, delay);  // a 257-byte body
  EXPECT_FALSE(L::createAddLinkageDataWithModel(rule, {}));
  rule.actionList.clear();
  rule.conditionList.assign(64, std::make_shared<VanyxSIGMeshDCSConditionDateTimerModel>());
  EXPECT_FALSE(L::createAddLinkageDataWithModel(rule, {}));
  rule.conditionList.resize(36);  // 36 records of 7 bytes: 252 + 5 header bytes, over 255
  EXPECT_FALSE(L::createAddLinkageDataWithModel(rule, {}));
  rule.conditionList.resize(35);
  message = L::createAddLinkageDataWithModel(rule, {});
  ASSERT_TRUE(message);
  EXPECT_EQ((*message)[5], 35);
  rule.automationId = 0x10000;
  EXPECT_FALSE(L::createAddLinkageDataWithModel(rule, {}));
  rule.automationId = 1;
  rule.autoProperty = 256;
  EXPECT_FALSE(L::createAddLinkageDataWithModel(rule, {}));
}

TEST_F(MeshLinkageEncodeTest, TheRuleHashCoversTheRuleFromItsFlags) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(L::crc8(check, 9), 0xF4);  // the published check value of CRC-8/SMBUS
  EXPECT_EQ(L::crc8(check, 0), 0x00);
  EXPECT_EQ(L::checkSum(check, 9), static_cast<uint8_t>(0x31 + 0x32 + 0x33 + 0x34 + 0x35 + 0x36 + 0x37 + 0x38 + 0x39));
  EXPECT_EQ(L::checkSum(check, 0), 0);

  VanyxSIGMeshDCSLinkageModel rule;
  rule.automationId = 0x0102;
  rule.isEdgeFlag = true;
  rule.actionList = {dpAction("1", 1, {true})};
  const auto message = *L::createAddLinkageDataWithModel(rule, linkSchema());
  const Bytes tail(message.begin() + 5, message.end());
  const auto hash = L::computeHashWithLinkageModel(rule, linkSchema());
  ASSERT_TRUE(hash);
  EXPECT_EQ(*hash, (Bytes{0x01, 0x02, L::crc8(tail.data(), static_cast<uint32_t>(tail.size())),
                          L::checkSum(tail.data(), static_cast<int64_t>(tail.size()))}));
  rule.autoProperty = 7;
  EXPECT_EQ(L::computeHashWithLinkageModel(rule, linkSchema()), hash);
  rule.actionList = {dpAction("1", 1, {false})};
  EXPECT_NE(L::computeHashWithLinkageModel(rule, linkSchema()), hash);
  rule.actionList = {dpAction("9", 1, {false})};
  EXPECT_FALSE(L::computeHashWithLinkageModel(rule, linkSchema()));
}

TEST_F(MeshLinkageEncodeTest, NodeAnswersAndHashLists) {
  for (const char* hex : {"a0", "a1", "a3", "a4"}) EXPECT_TRUE(L::isLinkageResponseWithData(H(hex))) << hex;
  for (const char* hex : {"", "a2", "04"}) EXPECT_FALSE(L::isLinkageResponseWithData(H(hex))) << hex;

  EXPECT_FALSE(VanyxSIGMeshDCSLinkageResponse::initWithData(H("a401")));
  auto bare = VanyxSIGMeshDCSLinkageResponse::initWithData(H("a10105"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->subCmd, 0xA1);
  EXPECT_EQ(bare->length, 1);
  EXPECT_EQ(bare->result, 5);
  EXPECT_FALSE(bare->params);

  struct Row {
    const char* answer;
    int entries;  // -1: none
  };
  const std::vector<Row> rows = {
      {"a40b00" "000101a1b2" "000200c3d4", 2},
      {"a40100", 0},
      {"a40b00" "000101a1b2" "000200c3", -1},      // nine parameter bytes for a length of 11
      {"a40d00" "000101a1b2" "000200c3d4" "ee0f", 2},  // trailing bytes that fill no entry
      {"a40b01" "000101a1b2" "000200c3d4", -1},    // a failed answer
      {"a00b00" "000101a1b2" "000200c3d4", -1},    // not a hash answer
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    auto response = VanyxSIGMeshDCSLinkageResponse::initWithData(H(row.answer));
    ASSERT_TRUE(response);
    auto list = L::analyseHashListWithResponse(*response);
    if (row.entries < 0) {
      EXPECT_FALSE(list);
      continue;
    }
    ASSERT_TRUE(list);
    ASSERT_EQ(static_cast<int>(list->size()), row.entries);
    if (row.entries == 2) {
      EXPECT_EQ((*list)[0].getHashData(), H("0001a1b2"));
      EXPECT_TRUE((*list)[0].isLinkageOpen);
      EXPECT_EQ((*list)[1].getHashData(), H("0002c3d4"));
      EXPECT_FALSE((*list)[1].isLinkageOpen);
    }
  }
}

}  // namespace
}  // namespace vanyx::mesh_test
