// The history channel's transfer analysis: the header packet that describes a device's history records, and
// the records of the data packets decoded by it. One analyser belongs to one channel, so one device's header
// never decodes another device's records. Pure functions of bytes besides the header it keeps; not
// thread-safe on its own (the channel calls it under its lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// The parsed header: the product id, the DP descriptors of every record ("dpId" decimal text, "dpType" and
// "dpLength" numbers), the id of the DP carrying a record's time (decimal text), the device uuid, the
// firmware text and the fillers (DP id → the value's hex text) whose DP is left out of a record.
struct VanyxChannelModel {
  std::string dataPid;
  Value dataDpArray = Value::array();
  std::string dataTime;
  std::string devId;
  std::string OTA;
  std::map<std::string, std::string> dataDpFilterDic;
};

// The app's filter of one record: (device uuid, DPs, record time text) → the DPs to upload, none or empty to
// drop the record.
using VanyxChannelRecordFilter = std::function<std::optional<Value>(const std::string& uuid, const Value& dps,
                                                                    const std::string& dpsTime)>;

// Packet number of the header.
inline constexpr std::string_view kVanyxChannelHeaderPacket = "0000";

class VanyxBLEChannelAnalyze {
 public:
  // The Start frame's packet protocol version as two hex digits; anything but "01" behaves as version 0.
  void accessProvocolVersion(std::string_view version);
  bool ProtocolVersion0() const { return !ProtocolVersion1(); }
  bool ProtocolVersion1() const { return protocolVersion_ == "01"; }

  // The header's body when `packet` is a header ("AABBCCDD", a 4-byte little-endian body length, exactly that
  // many body bytes); none otherwise.
  static std::optional<Bytes> headerBody(const Bytes& packet);
  // Parses a header body into a new model (entries past the end of the body are not read).
  void analyzeDpData(const Bytes& body);
  // The records of `data` under the current header, as upload records {"dpsTime", "dps"}. Stops without a
  // header or descriptors; a value cut short by the end of the data is left out and ends the parse.
  Value analyzeDpDataString(const Bytes& data, const VanyxChannelRecordFilter& filter) const;
  // The DPs with the time DP's value replaced by the seconds since 1970 of its packed time (decimal text),
  // or none when the record has no usable time DP.
  std::optional<Value> dataTimeTransform(const Value& dps) const;

  // One transfer's packets (numbers in arrival order of their heads, data by number). Every header among
  // them is parsed. Version 1 (one packet, at its validation): the packet's records are kept for the upload.
  // Version 0 (at transport end): the records of 0001, 0002... joined for as long as the next number arrived;
  // they are returned. Version 1 returns an empty list.
  Value analyzeDataWithHead(const std::vector<std::string>& heads, const std::map<std::string, Bytes>& data,
                            const VanyxChannelRecordFilter& filter);
  // The version-1 records kept so far, flattened into one list; the kept list is emptied.
  Value startPostDataWhilePV1();
  // Forgets the kept records (a new transfer starts); the header stays.
  void clearTransfer() { pv1MulDataArray_.clear(); }

  const VanyxChannelModel& dpModel() const { return dpModel_; }
  bool hasHeader() const { return hasHeader_; }

 private:
  std::string protocolVersion_ = "00";
  VanyxChannelModel dpModel_;
  bool hasHeader_ = false;
  std::vector<Value> pv1MulDataArray_;
};

// Seconds since 1970 (local time zone) of a packed time: bits 31-26 the year minus 2018, then month, day,
// hour, minute and second; none when a field is out of its range.
std::optional<int64_t> vanyxBLEChannelPackedTimeSeconds(uint32_t packed);

}  // namespace vanyx
