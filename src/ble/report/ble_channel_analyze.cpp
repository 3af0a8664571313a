#include "ble/report/ble_channel_analyze.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "foundation/hex.h"
#include "foundation/time_util.h"

namespace vanyx {

namespace {

const Bytes kChannelHeaderMagic{0xAA, 0xBB, 0xCC, 0xDD};

enum ChannelHeaderEntry : uint8_t {
  kChannelEntryPid = 0x00,
  kChannelEntryDescriptors = 0x01,
  kChannelEntryTimeDp = 0x02,
  kChannelEntryDevId = 0x03,
  kChannelEntryOta = 0x04,
  kChannelEntryFillers = 0x05,
};

constexpr size_t kChannelDescriptorSize = 3;
constexpr size_t kChannelMaxNumberBytes = 8;

bool channelIsTextType(int64_t type) { return type == 0 || type == 1 || type == 3; }
bool channelIsBigEndianType(int64_t type) { return type == 4 || type == 7 || type == 8; }
bool channelIsLittleEndianType(int64_t type) { return type == 2 || type == 9 || type == 10; }

uint64_t channelNumber(const uint8_t* p, size_t n, bool littleEndian) {
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) value = (value << 8) | p[littleEndian ? n - 1 - i : i];
  return value;
}

std::string channelLower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::optional<int64_t> vanyxBLEChannelPackedTimeSeconds(uint32_t packed) {
  const unsigned year = (packed >> 26) + 2018;
  const unsigned month = (packed >> 22) & 0x0F;
  const unsigned day = (packed >> 17) & 0x1F;
  const unsigned hour = (packed >> 12) & 0x1F;
  const unsigned minute = (packed >> 6) & 0x3F;
  const unsigned second = packed & 0x3F;
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::tm tm{};
  tm.tm_year = static_cast<int>(year) - 1900;
  tm.tm_mon = static_cast<int>(month) - 1;
  tm.tm_mday = static_cast<int>(day);
  tm.tm_hour = static_cast<int>(hour);
  tm.tm_min = static_cast<int>(minute);
  tm.tm_sec = static_cast<int>(second);
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // A day past the month's end (31 April) normalises to another date: not a time the device meant.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != static_cast<int>(day)) return std::nullopt;
  return static_cast<int64_t>(t);
}

void VanyxBLEChannelAnalyze::accessProvocolVersion(std::string_view version) {
  protocolVersion_ = channelLower(std::string(version));
}

std::optional<Bytes> VanyxBLEChannelAnalyze::headerBody(const Bytes& packet) {
  if (packet.size() < 8 || !std::equal(kChannelHeaderMagic.begin(), kChannelHeaderMagic.end(), packet.begin())) {
    return std::nullopt;
  }
  const uint64_t length = channelNumber(packet.data() + 4, 4, true);
  if (packet.size() - 8 != length) return std::nullopt;
  return Bytes(packet.begin() + 8, packet.end());
}

void VanyxBLEChannelAnalyze::analyzeDpData(const Bytes& body) {
  VanyxChannelModel model;
  size_t at = 0;
  while (at + 2 <= body.size()) {
    const uint8_t type = body[at];
    const size_t n = body[at + 1];
    at += 2;
    if (n > body.size() - at) break;
    const uint8_t* v = body.data() + at;
    switch (type) {
      case kChannelEntryPid:
        model.dataPid.assign(v, v + n);
        break;
      case kChannelEntryDescriptors:
        for (size_t i = 0; i + kChannelDescriptorSize <= n; i += kChannelDescriptorSize) {
          model.dataDpArray.push_back(
              Value{{"dpId", std::to_string(v[i])}, {"dpType", v[i + 1]}, {"dpLength", v[i + 2]}});
        }
        break;
      case kChannelEntryTimeDp:
        model.dataTime = std::to_string(channelNumber(v, std::min(n, kChannelMaxNumberBytes), false));
        break;
      case kChannelEntryDevId:
        model.devId.assign(v, v + n);
        break;
      case kChannelEntryOta:
        model.OTA.assign(v, v + n);
        break;
      case kChannelEntryFillers:
        for (size_t i = 0; n - i >= 3;) {
          const size_t m = v[i + 1];
          if (m > n - i - 2) break;
          model.dataDpFilterDic[std::to_string(v[i])] = vanyxsdk_hexString(Bytes(v + i + 2, v + i + 2 + m));
          i += 2 + m;
        }
        break;
      default:
        break;
    }
    at += n;
  }
  dpModel_ = std::move(model);
  hasHeader_ = true;
}

std::optional<Value> VanyxBLEChannelAnalyze::dataTimeTransform(const Value& dps) const {
  if (dpModel_.dataTime.empty() || !dps.contains(dpModel_.dataTime)) return std::nullopt;
  const Value& time = dps[dpModel_.dataTime];
  if (!time.is_string()) return std::nullopt;  // a number type: the record stays on the server time
  const Bytes bytes = vanyxsdk_dataFromHexString(time.get<std::string>());
  if (bytes.size() != 4) return std::nullopt;
  const auto seconds = vanyxBLEChannelPackedTimeSeconds(static_cast<uint32_t>(channelNumber(bytes.data(), 4, true)));
  if (!seconds) return std::nullopt;
  Value out = dps;
  out[dpModel_.dataTime] = std::to_string(*seconds);
  return out;
}

Value VanyxBLEChannelAnalyze::analyzeDpDataString(const Bytes& data, const VanyxChannelRecordFilter& filter) const {
  Value records = Value::array();
  const auto& descriptors = dpModel_.dataDpArray;
  if (!hasHeader_ || descriptors.empty()) return records;
  size_t at = 0;
  while (at < data.size()) {
    const size_t start = at;
    Value dps = Value::object();
    for (const auto& d : descriptors) {
      const std::string dpId = d["dpId"].get<std::string>();
      const int64_t type = d["dpType"].get<int64_t>();
      const size_t length = d["dpLength"].get<size_t>();
      if (length > data.size() - at) {
        // The record runs past the data: its remaining DPs are missing and nothing follows it.
        at = data.size();
        break;
      }
      const uint8_t* v = data.data() + at;
      at += length;
      const std::string hex = vanyxsdk_hexString(Bytes(v, v + length));
      auto filler = dpModel_.dataDpFilterDic.find(dpId);
      if (filler != dpModel_.dataDpFilterDic.end() && channelLower(filler->second) == hex) continue;
      if (channelIsTextType(type)) {
        dps[dpId] = hex;
      } else if ((channelIsBigEndianType(type) || channelIsLittleEndianType(type)) && length <= kChannelMaxNumberBytes) {
        dps[dpId] = channelNumber(v, length, channelIsLittleEndianType(type));
      }
    }
    if (at == start) break;  // descriptors of no length consume nothing: the data holds no records
    std::string dpsTime;
    if (auto timed = dataTimeTransform(dps)) {
      dps = std::move(*timed);
      dpsTime = dps[dpModel_.dataTime].get<std::string>();
    } else {
      dpsTime = std::to_string(static_cast<int64_t>(vanyxsdk_serverTimeIntervalSince1970()));
    }
    Value kept = dps;
    if (filter) {
      auto answer = filter(dpModel_.devId, dps, dpsTime);
      if (answer) kept = std::move(*answer);
    }
    if (kept.is_null() || kept.empty()) continue;
    records.push_back(Value{{"dpsTime", dpsTime}, {"dps", std::move(kept)}});
  }
  return records;
}

Value VanyxBLEChannelAnalyze::analyzeDataWithHead(const std::vector<std::string>& heads,
                                                  const std::map<std::string, Bytes>& data,
                                                  const VanyxChannelRecordFilter& filter) {
  for (const auto& [number, packet] : data) {
    if (auto body = headerBody(packet)) analyzeDpData(*body);
  }
  if (ProtocolVersion1()) {
    if (heads.empty() || heads.front() == kVanyxChannelHeaderPacket) return Value::array();
    auto packet = data.find(heads.front());
    if (packet != data.end()) pv1MulDataArray_.push_back(analyzeDpDataString(packet->second, filter));
    return Value::array();
  }
  Bytes joined;
  for (unsigned next = 1; next <= 0xFFFF; ++next) {
    char number[5];
    std::snprintf(number, sizeof number, "%04x", next);
    if (std::find(heads.begin(), heads.end(), number) == heads.end()) break;
    auto packet = data.find(number);
    if (packet == data.end()) break;
    joined.insert(joined.end(), packet->second.begin(), packet->second.end());
  }
  return analyzeDpDataString(joined, filter);
}

Value VanyxBLEChannelAnalyze::startPostDataWhilePV1() {
  Value flat = Value::array();
  for (const auto& list : pv1MulDataArray_) {
    for (const auto& record : list) flat.push_back(record);
  }
  pv1MulDataArray_.clear();
  return flat;
}

}  // namespace vanyx
