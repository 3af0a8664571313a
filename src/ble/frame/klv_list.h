// KLV lists: the DP entries (DP id, DP type, length, value) that DP commands and reports carry, in a plain
// form (one-byte lengths, type codes 0-5) and a sized form (one- or two-byte lengths, type codes 0-9).
//
// A list is a vector whose first element is the list's head. New entries go in front, and a list parsed from
// bytes is built the same way, so a list holds its entries in the reverse order of their making or of their
// place in the bytes; serialising writes them in list order. Results are VanyxFrameResult codes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ble/frame/frame_result.h"
#include "foundation/bytes.h"

namespace vanyx {

// DP type codes of a KLV entry.
enum VanyxKlvType : uint8_t {
  VanyxKlvTypeRaw = 0,
  VanyxKlvTypeBool = 1,
  VanyxKlvTypeValue = 2,
  VanyxKlvTypeString = 3,
  VanyxKlvTypeEnum = 4,
  VanyxKlvTypeBitmap = 5,
};
inline constexpr uint8_t kVanyxKlvPlainMaxType = 5;
inline constexpr uint8_t kVanyxKlvSizedMaxType = 9;
// The sized serialiser's and parser's length form that writes two-byte lengths.
inline constexpr uint8_t kVanyxKlvTwoByteLengthForm = 1;

struct VanyxKlvEntry {
  uint8_t id = 0;
  uint8_t type = 0;
  // The value bytes; the entry's length is their count.
  Bytes value;
};

// Head first.
using VanyxKlvList = std::vector<VanyxKlvEntry>;

// Puts a new entry in front of `list`. For types 2 (value) and 5 (bitmap) `value` points to a uint32_t in
// host order, stored as its `len` low-order bytes most significant first; otherwise to `len` bytes.
// False without a value or with a type code above the family's range (the list stays as it was), and false
// with the list cleared when the type's length rule is broken (bool and enum 1 byte, value 4, bitmap at most
// 4).
bool make_klv_list(VanyxKlvList& list, uint8_t id, uint8_t type, const void* value, uint8_t len);
bool sec_make_klv_list(VanyxKlvList& list, uint8_t id, uint8_t type, const void* value, uint16_t len);

// Releases every entry.
void free_klv_list(VanyxKlvList& list);
void sec_free_klv_list(VanyxKlvList& list);

// The list in byte form. InvalidArgument for an empty list; LengthError for an entry longer than its length
// field holds (255 in the one-byte form).
uint32_t klvlist_2_data(const VanyxKlvList& list, Bytes& out);
uint32_t sec_klvlist_2_data(const VanyxKlvList& list, Bytes& out, uint8_t lengthForm);

// The list of `data`. Plain: InvalidArgument for no bytes; LengthError when an entry's value runs past the
// end or fewer than 3 bytes come without any entry before them (1 or 2 left-over bytes after an entry are
// ignored). Sized: LengthError also for no bytes and for any left-over bytes. On failure `out` is empty.
uint32_t data_2_klvlist(std::span<const uint8_t> data, VanyxKlvList& out);
uint32_t sec_data_2_klvlist(std::span<const uint8_t> data, VanyxKlvList& out, uint8_t lengthForm);

}  // namespace vanyx
