/*
 * Encodes linkage rules as byte messages for the mesh nodes and reads their hash answers. A
 * message is a sub-command, a length byte and a body; the body of an added rule holds its id,
 * attribute, flags, conditions and actions in that order. A refused value travels up as none, so
 * the whole message is dropped and not just one record. Conditions find their schema in the device
 * cache, while actions use the list the caller passes. The rule hash is computed over the add
 * message, so a change to that encoding changes the hash too.
 */
#include "mesh/sig_manager/sig_mesh_dcs_linkage_encode_util.h"

#include <cctype>
#include <cmath>
#include <string_view>

#include "device_model/cache/core_cache_service.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "mesh/sig/smart_mesh_utils.h"

namespace vanyx {
namespace {

constexpr std::string_view kLinkageLog = "DCS linkage";

// Returns nullopt_t, which converts to any optional, so the encoders can log and refuse in one
// return statement.
std::nullopt_t linkageRefused(std::string_view why) {
  VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "{}: {}", kLinkageLog, why);
  return std::nullopt;
}

// High byte first, so 300 is written as 01 2c. Higher bits are dropped without notice, which is
// why callers keep the value within 0..65535.
void linkagePut16(Bytes& out, int64_t v) {
  out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  out.push_back(static_cast<uint8_t>(v & 0xFF));
}

bool linkageFits(int64_t v, int64_t low, int64_t high) { return v >= low && v <= high; }

// A decimal integer text, all of it; none otherwise.
std::optional<int64_t> linkageDecimal(std::string_view text) {
  // At most 18 characters keep the value below 10^18, which int64_t holds, so the loop cannot
  // overflow. A plus sign, a space or a decimal point gives none.
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t i = text[0] == '-' ? 1 : 0;
  // A minus sign alone is not a number.
  if (i == text.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return text[0] == '-' ? -v : v;
}

// An operand: a whole number, or a text holding one.
std::optional<int64_t> linkageOperand(const Value& list, size_t index) {
  if (!list.is_array() || index >= list.size()) return std::nullopt;
  const Value& v = list[index];
  // A boolean counts as 1 or 0, so true and 1 give the same operand.
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // A float with a whole value is accepted: 20.0 becomes 20, while 20.5 is refused. The bound
    // lies below 2^53, up to which a double holds whole numbers exactly, so the cast loses
    // nothing.
    if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9e15) return std::nullopt;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) return linkageDecimal(v.get<std::string>());
  return std::nullopt;
}

// The id is used both as a number and as text: "01" passes here as 1, but the schema lookup
// compares texts and would need an entry spelled "01".
std::optional<uint8_t> linkageDpIdByte(const std::string& dpId) {
  const auto id = linkageDecimal(dpId);
  if (!id || !linkageFits(*id, 0, 255)) return std::nullopt;
  return static_cast<uint8_t>(*id);
}

std::optional<Bytes> linkageHexBytes(std::string_view hex) {
  // Checked before decoding, so the decoder sees only complete pairs of hex digits. An empty text
  // passes.
  if (hex.size() % 2 != 0) return std::nullopt;
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  return vanyxsdk_dataFromHexString(hex);
}

std::optional<Bytes> linkageMessage(uint8_t subCmd, const Bytes& body) {
  // The length has a single byte, and a body of 256 bytes would be announced as 0, so the check
  // has to come before the cast.
  if (body.size() > 255) return linkageRefused("a message body over 255 bytes");
  Bytes out{subCmd, static_cast<uint8_t>(body.size())};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The form shared by the messages that name one rule: for rule 300 the sub-command is followed by
// 02 01 2c.
std::optional<Bytes> linkageIdMessage(uint8_t subCmd, int64_t autoId) {
  if (!linkageFits(autoId, 0, 0xFFFF)) return linkageRefused("a rule id outside 0..65535");
  Bytes body;
  linkagePut16(body, autoId);
  return linkageMessage(subCmd, body);
}

std::optional<Bytes> linkageDpAction(const VanyxSIGMeshDCSActionModel& action, const VanyxSmartSchemaModelList& scheme) {
  const auto dpId = linkageDpIdByte(action.dpId);
  if (!dpId) return linkageRefused("an action DP id that is no number from 0 to 255");
  auto schema = VanyxSIGMeshDCSLinkageEncodeUtil::getSchemaModelWithDPId(action.dpId, scheme);
  if (!schema) return linkageRefused("an action DP without a schema entry");
  const int64_t code = VanyxSIGMeshDCSLinkageEncodeUtil::getDPTypeWithSchemaModel(*schema);
  const int64_t op = action.operatorType;
  // The type code goes into bits 4 to 6 and the operator into bits 0 to 3, so code 2 with operator
  // 1 gives 0x21. The masks could hide a wrong operator, but the cases below check the unmasked
  // value and refuse before the record is returned.
  Bytes out{0x00, *dpId, static_cast<uint8_t>(((code & 0x07) << 4) | (op & 0x0F))};
  const Value& params = action.paramsList;
  // Stays null for an empty list or a value that is no list; the cases that use it test it first.
  // It points into the action, which outlives this call.
  const Value* first = params.is_array() && !params.empty() ? &params[0] : nullptr;
  switch (code) {
    case kVanyxDCSDpTypeValue: {
      if (!linkageFits(op, 1, 3)) return linkageRefused("a value action operator outside 1..3");
      const auto v = linkageOperand(params, 0);
      // An action operand ends at 32767, while a condition on a value may go up to 65535.
      if (!v || !linkageFits(*v, 0, 32767)) return linkageRefused("a value action operand missing or outside 0..32767");
      linkagePut16(out, *v);
      return out;
    }
    case kVanyxDCSDpTypeBool: {
      // Operator 0 takes no operand and leaves the record at three bytes. Operator 1 adds one
      // byte.
      if (op == 0) return out;
      if (op != 1) return linkageRefused("a bool action operator other than 0 and 1");
      if (!first || !(first->is_boolean() || first->is_number())) return linkageRefused("a bool action operand missing");
      // Any number other than 0 is written as 1. A text is refused here, although a bool condition
      // accepts "1".
      const bool on = first->is_boolean() ? first->get<bool>() : first->get<double>() != 0;
      out.push_back(on ? 1 : 0);
      return out;
    }
    case kVanyxDCSDpTypeEnum: {
      if (op != 1) return linkageRefused("an enum action operator other than 1");
      if (!first) return linkageRefused("an enum action operand missing");
      auto index = VanyxSIGMeshDCSLinkageEncodeUtil::getDataWithEnumDPValue(*first, *schema);
      if (!index) return linkageRefused("an enum action value outside the range");
      out.insert(out.end(), index->begin(), index->end());
      return out;
    }
    case kVanyxDCSDpTypeRaw: {
      if (op != 1) return linkageRefused("a raw action operator other than 1");
      if (!first || !first->is_string()) return linkageRefused("a raw action operand that is no text");
      auto bytes = linkageHexBytes(first->get<std::string>());
      if (!bytes) return linkageRefused("a raw action operand that is no hex text");
      // The length byte allows 255, but the message body has the same limit and 9 other bytes even
      // in a rule with this one action and no condition. So more than 246 bytes pass here and are
      // then refused by linkageMessage.
      if (bytes->size() > 255) return linkageRefused("a raw action operand over 255 bytes");
      out.push_back(static_cast<uint8_t>(bytes->size()));
      out.insert(out.end(), bytes->begin(), bytes->end());
      return out;
    }
    case kVanyxDCSDpTypeString: {
      if (op != 1) return linkageRefused("a string action operator other than 1");
      if (!first || !first->is_string()) return linkageRefused("a string action operand that is no text");
      const std::string& text = first->get_ref<const std::string&>();
      // The size counts bytes and not characters, so a letter that takes two bytes in UTF-8 counts
      // twice. The text "on" is written as 02 6f 6e.
      if (text.size() > 255) return linkageRefused("a string action operand over 255 bytes");
      out.push_back(static_cast<uint8_t>(text.size()));
      out.insert(out.end(), text.begin(), text.end());
      return out;
    }
    default:
      return linkageRefused("an action DP of an unsupported type");
  }
}

}  // namespace

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::createAddLinkageDataWithModel(
    const VanyxSIGMeshDCSLinkageModel& model, const VanyxSmartSchemaModelList& scheme) {
  if (!linkageFits(model.automationId, 0, 0xFFFF)) return linkageRefused("a rule id outside 0..65535");
  if (!linkageFits(model.autoProperty, 0, 255)) return linkageRefused("a rule attribute outside 0..255");
  // The count shares its byte with two flags and has the low six bits. A count of 64 would set the
  // bit of isAllFlag.
  if (model.conditionList.size() > 63) return linkageRefused("more than 63 conditions");
  // The body limit is reached sooner than this one: the smallest action record has 3 bytes and at
  // most 250 are left for records, so linkageMessage refuses a rule with 84 actions.
  if (model.actionList.size() > 255) return linkageRefused("more than 255 actions");
  auto conditions = createDCSConditionDataWithList(model.conditionList);
  if (!conditions) return std::nullopt;
  auto actions = createDCSActionDataWithList(model.actionList, scheme);
  if (!actions) return std::nullopt;
  Bytes body;
  linkagePut16(body, model.automationId);
  body.push_back(static_cast<uint8_t>(model.autoProperty));
  // The top bit is inverted, set when isEdgeFlag is false. Three conditions with isAllFlag set
  // give 0xC3 without the edge flag and 0x43 with it.
  body.push_back(static_cast<uint8_t>((model.isEdgeFlag ? 0x00 : 0x80) | (model.isAllFlag ? 0x40 : 0x00) |
                                      model.conditionList.size()));
  body.insert(body.end(), conditions->begin(), conditions->end());
  body.push_back(static_cast<uint8_t>(model.actionList.size()));
  body.insert(body.end(), actions->begin(), actions->end());
  return linkageMessage(kVanyxDCSSubCmdAdd, body);
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::createDeleteLinkageDataWithAutoId(int64_t autoId) {
  return linkageIdMessage(kVanyxDCSSubCmdDelete, autoId);
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::createOperateLinkageDataWithAutoId(int64_t autoId,
                                                                                        int64_t operatorType) {
  if (!linkageFits(operatorType, 0, 255)) return linkageRefused("a switch code outside 0..255");
  // The id message announces a body of 2 bytes. The switch code makes it 3, so the length byte is
  // rewritten along with the append: rule 5 with code 1 ends in 03 00 05 01.
  auto out = linkageIdMessage(kVanyxDCSSubCmdSwitch, autoId);
  if (!out) return std::nullopt;
  (*out)[1] = 0x03;
  out->push_back(static_cast<uint8_t>(operatorType));
  return out;
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::createQuetyHashDataWithAutoId(int64_t autoId) {
  return linkageIdMessage(kVanyxDCSSubCmdQueryHash, autoId);
}

// Looks at the first byte only, so a true answer says nothing about the length or the rest of the
// data.
bool VanyxSIGMeshDCSLinkageEncodeUtil::isLinkageResponseWithData(const Bytes& data) {
  if (data.empty()) return false;
  const uint8_t c = data[0];
  return c == kVanyxDCSSubCmdAdd || c == kVanyxDCSSubCmdDelete || c == kVanyxDCSSubCmdSwitch ||
         c == kVanyxDCSSubCmdQueryHash;
}

std::optional<std::vector<VanyxSIGMeshDCSHashModel>> VanyxSIGMeshDCSLinkageEncodeUtil::analyseHashListWithResponse(
    const VanyxSIGMeshDCSLinkageResponse& response) {
  if (response.subCmd != kVanyxDCSSubCmdQueryHash || response.result != 0) return std::nullopt;
  std::vector<VanyxSIGMeshDCSHashModel> out;
  // A good answer without entries gives an empty list, while none means that the answer was of
  // another kind, failed or had the wrong length.
  if (response.length < 2) return out;
  const Bytes params = response.params.value_or(Bytes{});
  // The length counts one byte besides the parameters, so a length of 11 must come with 10
  // parameter bytes, which are two entries.
  if (static_cast<int64_t>(params.size()) != static_cast<int64_t>(response.length) - 1) return std::nullopt;
  // An entry has five bytes: two of rule id, one of head hash and two of body hash. A rest shorter
  // than that is left out, so 12 bytes still give two entries.
  for (size_t at = 0; at + 5 <= params.size(); at += 5) {
    VanyxSIGMeshDCSHashModel entry;
    entry.automationId.assign(params.begin() + at, params.begin() + at + 2);
    entry.headHashData.assign(params.begin() + at + 2, params.begin() + at + 3);
    entry.bodyHashData.assign(params.begin() + at + 3, params.begin() + at + 5);
    // The lowest bit of the head hash byte doubles as the rule's on state: 0x05 means on, 0x04
    // off.
    entry.isLinkageOpen = (params[at + 2] & 0x01) != 0;
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::computeHashWithLinkageModel(
    const VanyxSIGMeshDCSLinkageModel& model, const VanyxSmartSchemaModelList& scheme) {
  auto message = createAddLinkageDataWithModel(model, scheme);
  if (!message) return std::nullopt;
  // The flag byte on: the rule's attribute byte is not part of what the node hashes.
  const uint8_t* tail = message->data() + 5;
  // Sub-command, length, rule id and attribute fill bytes 0 to 4. A message has at least 7 bytes
  // even without conditions and actions, so the subtraction cannot wrap.
  const auto size = static_cast<uint32_t>(message->size() - 5);
  // Four bytes: the rule id, the CRC and the sum. There is no head byte, so this is not laid out
  // like the five-byte entries that analyseHashListWithResponse reads.
  return Bytes{(*message)[2], (*message)[3], crc8(tail, size), checkSum(tail, size)};
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::createDCSConditionDataWithList(
    const std::vector<std::shared_ptr<VanyxSIGMeshDCSConditionModel>>& list) {
  Bytes out;
  for (const auto& condition : list) {
    std::optional<Bytes> record;
    // The cast picks the encoder by the condition's real class. A null entry matches none of the
    // three and is refused like an unknown kind.
    if (auto dp = std::dynamic_pointer_cast<VanyxSIGMeshDCSConditionDPModel>(condition)) {
      record = createDCSConditionDPData(*dp);
    } else if (auto week = std::dynamic_pointer_cast<VanyxSIGMeshDCSConditionWeekTimerModel>(condition)) {
      record = createDCSConditionWeekTimerData(*week);
    } else if (auto date = std::dynamic_pointer_cast<VanyxSIGMeshDCSConditionDateTimerModel>(condition)) {
      record = createDCSConditionDateTimerData(*date);
    } else {
      return linkageRefused("a condition of no condition kind");
    }
    if (!record) return std::nullopt;
    out.insert(out.end(), record->begin(), record->end());
  }
  return out;
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::createDCSConditionDPData(
    const VanyxSIGMeshDCSConditionDPModel& condition) {
  if (!linkageFits(condition.pubAddress, 0, 0xFFFF)) return linkageRefused("a condition address outside 0..65535");
  const auto dpId = linkageDpIdByte(condition.dpId);
  if (!dpId) return linkageRefused("a condition DP id that is no number from 0 to 255");
  if (!linkageFits(condition.operatorType, 0, 15)) return linkageRefused("a condition operator outside 0..15");
  // The condition names its own device, whose schema is taken from the cache and not from the
  // caller's list. A device that is not cached therefore makes the whole rule fail.
  auto scheme = getSchemaArrayWithDeviceId(condition.devId);
  if (!scheme) return linkageRefused("a condition device without a cached schema");
  auto schema = getSchemaModelWithDPId(condition.dpId, *scheme);
  if (!schema) return linkageRefused("a condition DP without a schema entry");
  const int64_t code = getDPTypeWithSchemaModel(*schema);
  const int64_t op = condition.operatorType;
  Bytes out;
  linkagePut16(out, condition.pubAddress);
  out.push_back(*dpId);
  // Bit 7 is set when the edge flag is off, bits 4 to 6 hold the type code and bits 0 to 3 the
  // operator. Code 1 with operator 2 and no edge flag gives 0x92. The operator needs no mask, as
  // it was checked against 15 above.
  out.push_back(static_cast<uint8_t>((condition.isEdgeFlag ? 0x00 : 0x80) | ((code & 0x07) << 4) | op));
  const Value& params = condition.paramsList;
  switch (code) {
    case kVanyxDCSDpTypeValue: {
      size_t count = 0;
      // Operators 0 to 5 compare with one operand, 6 to 9 take two, so the record grows by 2 or 4
      // bytes. Operands beyond that number are ignored.
      if (linkageFits(op, 0, 5)) count = 1;
      else if (linkageFits(op, 6, 9)) count = 2;
      else return linkageRefused("a value condition operator outside 0..9");
      for (size_t i = 0; i < count; ++i) {
        const auto v = linkageOperand(params, i);
        if (!v || !linkageFits(*v, 0, 0xFFFF)) return linkageRefused("a value condition operand missing or outside 0..65535");
        linkagePut16(out, *v);
      }
      return out;
    }
    case kVanyxDCSDpTypeBool: {
      // Accepts true, 1 or "1". Unlike in a bool action, a number up to 255 is written as it is
      // and not reduced to 1.
      const auto v = linkageOperand(params, 0);
      if (!v || !linkageFits(*v, 0, 255)) return linkageRefused("a bool condition operand missing or over a byte");
      out.push_back(static_cast<uint8_t>(*v));
      return out;
    }
    case kVanyxDCSDpTypeEnum: {
      if (!params.is_array() || params.empty()) return linkageRefused("an enum condition operand missing");
      auto index = getDataWithEnumDPValue(params[0], *schema);
      if (!index) return linkageRefused("an enum condition value outside the range");
      out.insert(out.end(), index->begin(), index->end());
      return out;
    }
    default:
      return linkageRefused("a condition DP of a type the nodes do not compare");
  }
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::createDCSConditionWeekTimerData(
    const VanyxSIGMeshDCSConditionWeekTimerModel& condition) {
  // The type gets the top four bits of the last two bytes, so this check also keeps it from
  // running over.
  if (!linkageFits(condition.type, 0, 9)) return linkageRefused("a week timer type outside 0..9");
  std::string days;
  // Builds the day byte as text, the lowest bit of weeks first and the one-time mark last. With
  // weeks 3 and no repeat the text is 11000001.
  for (int bit = 0; bit < 7; ++bit) days.push_back(((condition.weeks >> bit) & 1) ? '1' : '0');
  days.push_back(condition.repeat ? '0' : '1');
  const Bytes day = vanyxsdk_dataFromHexString(VanyxSmartMeshUtils::binaryToHexString(days));
  // The first two bytes stand where a DP condition has its address. The third tells the two timers
  // apart, 01 for week and 02 for date.
  Bytes out{0xFF, 0xFE, 0x01, day.empty() ? uint8_t{0} : day[0]};
  // Type 1 at minute 450 becomes 0x11C2. The minutes have twelve bits, enough for values up to
  // 4095.
  linkagePut16(out, (condition.type << 12) | (condition.minutes() & 0x0FFF));
  return out;
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::createDCSConditionDateTimerData(
    const VanyxSIGMeshDCSConditionDateTimerModel& condition) {
  // The minutes go out as 32 bits, high byte first: 27000000 is written as 01 9b fc c0.
  const int64_t m = condition.minutes();
  return Bytes{0xFF, 0xFE, 0x02, static_cast<uint8_t>(m >> 24), static_cast<uint8_t>(m >> 16),
               static_cast<uint8_t>(m >> 8), static_cast<uint8_t>(m)};
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::createDCSActionDataWithList(
    const std::vector<VanyxSIGMeshDCSActionModel>& list, const VanyxSmartSchemaModelList& scheme) {
  Bytes out;
  // Records follow one another in list order without a separator; the first byte tells the kind
  // and with it how to read on. Operation 1 on rule 5 is 02 00 05 01, a delay of 10 is 01 00 0a,
  // and a DP record begins with 00.
  for (const auto& action : list) {
    switch (action.actionType) {
      case kVanyxSIGMeshDCSActionOperateRule:
        if (!linkageFits(action.autoId, 0, 0xFFFF)) return linkageRefused("a target rule id outside 0..65535");
        if (!linkageFits(action.automationType, 0, 255)) return linkageRefused("a rule operation outside 0..255");
        out.push_back(0x02);
        linkagePut16(out, action.autoId);
        out.push_back(static_cast<uint8_t>(action.automationType));
        break;
      case kVanyxSIGMeshDCSActionDelay:
        if (!linkageFits(action.delayInterval, 0, 0xFFFF)) return linkageRefused("a delay outside 0..65535");
        out.push_back(0x01);
        linkagePut16(out, action.delayInterval);
        break;
      case kVanyxSIGMeshDCSActionDp: {
        auto record = linkageDpAction(action, scheme);
        // linkageDpAction has already logged the reason, so none is passed on without a second
        // line.
        if (!record) return std::nullopt;
        out.insert(out.end(), record->begin(), record->end());
        break;
      }
      default:
        return linkageRefused("an action of an unknown type");
    }
  }
  return out;
}

std::optional<VanyxSmartSchemaModelList> VanyxSIGMeshDCSLinkageEncodeUtil::getSchemaArrayWithDeviceId(
    const std::string& devId) {
  // A device that is not cached gives none. A cached one with no entries gives an empty list, and
  // the caller then refuses at the lookup of the DP.
  for (const auto& device : VanyxCoreCacheService::sharedInstance().getAllDeviceList())
    if (device && device->devId() == devId) return device->schemaArray();
  return std::nullopt;
}

std::shared_ptr<const VanyxSmartSchemaModel> VanyxSIGMeshDCSLinkageEncodeUtil::getSchemaModelWithDPId(
    const std::string& dpId, const VanyxSmartSchemaModelList& scheme) {
  // The first entry with exactly this id text is taken, and null entries are skipped.
  for (const auto& schema : scheme)
    if (schema && schema->dpId() == dpId) return schema;
  return nullptr;
}

int64_t VanyxSIGMeshDCSLinkageEncodeUtil::getDPTypeWithSchemaModel(const VanyxSmartSchemaModel& schema) {
  // Raw is decided by the outer type alone and needs no property, so it is tested before the check
  // that refuses a schema without one.
  if (schema.type() == "raw") return kVanyxDCSDpTypeRaw;
  if (schema.type() != "obj" || !schema.property()) return kVanyxDCSDpTypeUnsupported;
  const std::string kind = schema.property()->type();
  if (kind == "value") return kVanyxDCSDpTypeValue;
  if (kind == "bool") return kVanyxDCSDpTypeBool;
  if (kind == "enum") return kVanyxDCSDpTypeEnum;
  if (kind == "string") return kVanyxDCSDpTypeString;
  return kVanyxDCSDpTypeUnsupported;
}

std::optional<Bytes> VanyxSIGMeshDCSLinkageEncodeUtil::getDataWithEnumDPValue(const Value& value,
                                                                              const VanyxSmartSchemaModel& schema) {
  if (!schema.property() || schema.property()->type() != "enum") return std::nullopt;
  // A text is taken as it is, because dump() would put quotes around it and it would match
  // nothing. Other values are compared by their JSON text, so the number 2 matches the entry "2".
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  const auto range = schema.property()->range();
  // The position is sent as one byte, so entries from the 257th on are not searched. In a range of
  // low, mid and high, the value high gives 02.
  for (size_t i = 0; i < range.size() && i < 256; ++i)
    if (range[i] == text) return Bytes{static_cast<uint8_t>(i)};
  return std::nullopt;
}

// A bitwise CRC-8 with polynomial 0x07, start value 0 and the highest bit first. The single byte
// 0x01 gives 0x07, and no data gives 0.
uint8_t VanyxSIGMeshDCSLinkageEncodeUtil::crc8(const uint8_t* data, uint32_t len) {
  uint8_t crc = 0;
  for (uint32_t i = 0; i < len; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x07) : static_cast<uint8_t>(crc << 1);
  }
  return crc;
}

// The sum of the bytes modulo 256: 0xF0 and 0x20 give 0x10. Unlike the CRC, it does not change
// when bytes swap places.
uint8_t VanyxSIGMeshDCSLinkageEncodeUtil::checkSum(const uint8_t* data, int64_t length) {
  uint8_t sum = 0;
  for (int64_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + data[i]);
  return sum;
}

}  // namespace vanyx
