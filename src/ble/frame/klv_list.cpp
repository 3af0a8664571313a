#include "ble/frame/klv_list.h"

#include <cstring>

#include "foundation/byte_reader.h"
#include "foundation/byte_writer.h"

namespace vanyx {
namespace {

// The length rule of a type code; codes without a rule take any length.
bool klvLengthFitsType(uint8_t type, size_t length) {
  switch (type) {
    case VanyxKlvTypeBool:
    case VanyxKlvTypeEnum:
      return length == 1;
    case VanyxKlvTypeValue:
      return length == 4;
    case VanyxKlvTypeBitmap:
      return length <= 4;
    default:
      return true;
  }
}

bool makeKlvEntry(VanyxKlvList& list, uint8_t id, uint8_t type, const void* value, size_t len, uint8_t maxType) {
  if (value == nullptr || type > maxType) return false;
  if (!klvLengthFitsType(type, len)) {
    list.clear();
    return false;
  }
  VanyxKlvEntry entry{id, type, Bytes(len)};
  if (type == VanyxKlvTypeValue || type == VanyxKlvTypeBitmap) {
    uint32_t number = 0;
    std::memcpy(&number, value, sizeof(number));
    for (size_t i = 0; i < len; ++i) entry.value[i] = static_cast<uint8_t>(number >> (8 * (len - 1 - i)));
  } else if (len > 0) {
    std::memcpy(entry.value.data(), value, len);
  }
  list.insert(list.begin(), std::move(entry));
  return true;
}

uint32_t writeKlvList(const VanyxKlvList& list, Bytes& out, bool twoByteLengths) {
  if (list.empty()) return VanyxFrameResultInvalidArgument;
  ByteWriter writer;
  for (const auto& entry : list) {
    // A length cut to its field would make every later entry unreadable.
    if (entry.value.size() > (twoByteLengths ? 0xFFFFu : 0xFFu)) return VanyxFrameResultLengthError;
    writer.u8(entry.id);
    writer.u8(entry.type);
    if (twoByteLengths) {
      writer.u16be(static_cast<uint16_t>(entry.value.size()));
    } else {
      writer.u8(static_cast<uint8_t>(entry.value.size()));
    }
    writer.bytes(entry.value);
  }
  out = writer.take();
  return VanyxFrameResultDone;
}

// Reads entries while a whole header remains; `trailing` is set to the bytes left over (fewer than a header).
uint32_t readKlvEntries(std::span<const uint8_t> data, VanyxKlvList& out, bool twoByteLengths, size_t& trailing) {
  const size_t headerSize = twoByteLengths ? 4 : 3;
  ByteReader reader(data);
  while (reader.remaining() >= headerSize) {
    VanyxKlvEntry entry;
    entry.id = *reader.u8();
    entry.type = *reader.u8();
    const size_t length = twoByteLengths ? *reader.u16be() : *reader.u8();
    auto value = reader.bytes(length);
    if (!value) {
      out.clear();
      return VanyxFrameResultLengthError;
    }
    entry.value = std::move(*value);
    out.insert(out.begin(), std::move(entry));
  }
  trailing = reader.remaining();
  return VanyxFrameResultDone;
}

}  // namespace

bool make_klv_list(VanyxKlvList& list, uint8_t id, uint8_t type, const void* value, uint8_t len) {
  return makeKlvEntry(list, id, type, value, len, kVanyxKlvPlainMaxType);
}

bool sec_make_klv_list(VanyxKlvList& list, uint8_t id, uint8_t type, const void* value, uint16_t len) {
  return makeKlvEntry(list, id, type, value, len, kVanyxKlvSizedMaxType);
}

void free_klv_list(VanyxKlvList& list) { list.clear(); }
void sec_free_klv_list(VanyxKlvList& list) { list.clear(); }

uint32_t klvlist_2_data(const VanyxKlvList& list, Bytes& out) { return writeKlvList(list, out, false); }

uint32_t sec_klvlist_2_data(const VanyxKlvList& list, Bytes& out, uint8_t lengthForm) {
  return writeKlvList(list, out, lengthForm == kVanyxKlvTwoByteLengthForm);
}

uint32_t data_2_klvlist(std::span<const uint8_t> data, VanyxKlvList& out) {
  out.clear();
  if (data.empty()) return VanyxFrameResultInvalidArgument;
  size_t trailing = 0;
  const uint32_t result = readKlvEntries(data, out, false, trailing);
  if (result != VanyxFrameResultDone) return result;
  // One or two left-over bytes after at least one entry are ignored.
  return out.empty() ? VanyxFrameResultLengthError : VanyxFrameResultDone;
}

uint32_t sec_data_2_klvlist(std::span<const uint8_t> data, VanyxKlvList& out, uint8_t lengthForm) {
  out.clear();
  if (data.empty()) return VanyxFrameResultLengthError;
  size_t trailing = 0;
  const uint32_t result = readKlvEntries(data, out, lengthForm == kVanyxKlvTwoByteLengthForm, trailing);
  if (result != VanyxFrameResultDone) return result;
  if (trailing != 0) {
    out.clear();
    return VanyxFrameResultLengthError;
  }
  return VanyxFrameResultDone;
}

}  // namespace vanyx
