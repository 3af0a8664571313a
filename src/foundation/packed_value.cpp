/*
 * Turns a Value into one string of tagged bytes and back. packedPut() walks the value depth first
 * and appends to the string; PackedValueReader walks the bytes with a single moving pointer and
 * rebuilds the members in the same order. Nothing marks where a body ends except its own length or
 * count, so writer and reader must agree on each tag's layout and change together. A null at the
 * top is the exception: it is stored as no bytes at all.
 */
#include "foundation/packed_value.h"

#include <cstdint>
#include <cstring>

namespace vanyx {

namespace {

// One tag byte per value, then its body: numbers in base-128 varints (signed ones zigzagged) or 8 raw
// bytes, texts and binaries as a varint length and the bytes, containers as a varint count and the members.
enum class PackedTag : uint8_t {
  Null,
  False,
  True,
  Signed,
  Unsigned,
  Floating,
  Text,
  Binary,
  BinaryWithSubtype,
  Array,
  Object,
  Discarded,
};

// Lowest seven bits first, with the high bit set while more bytes follow: 300 becomes AC 02. Zero
// takes one byte, the largest 64-bit value ten.
void packedPutVarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void packedPutText(std::string& out, const std::string& text) {
  packedPutVarint(out, text.size());
  out.append(text);
}

void packedPut(std::string& out, const Value& value) {
  auto tag = [&out](PackedTag t) { out.push_back(static_cast<char>(t)); };
  switch (value.type()) {
    case Value::value_t::null:
      tag(PackedTag::Null);
      break;
    case Value::value_t::boolean:
      tag(value.get<bool>() ? PackedTag::True : PackedTag::False);
      break;
    case Value::value_t::number_integer: {
      tag(PackedTag::Signed);
      const auto v = value.get<int64_t>();
      // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so small negative numbers stay short too. The left
      // shift is done unsigned because the doubled value may not fit a signed one.
      packedPutVarint(out, (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63));
      break;
    }
    case Value::value_t::number_unsigned:
      tag(PackedTag::Unsigned);
      packedPutVarint(out, value.get<uint64_t>());
      break;
    case Value::value_t::number_float: {
      tag(PackedTag::Floating);
      const double v = value.get<double>();
      char raw[sizeof v];
      // Copying the raw bits keeps what a text form could lose, such as the sign of -0.0.
      std::memcpy(raw, &v, sizeof v);
      out.append(raw, sizeof raw);
      break;
    }
    case Value::value_t::string:
      tag(PackedTag::Text);
      packedPutText(out, value.get_ref<const std::string&>());
      break;
    case Value::value_t::binary: {
      const auto& binary = value.get_binary();
      // A separate tag tells a subtype of 0 from no subtype.
      tag(binary.has_subtype() ? PackedTag::BinaryWithSubtype : PackedTag::Binary);
      if (binary.has_subtype()) packedPutVarint(out, binary.subtype());
      packedPutVarint(out, binary.size());
      out.append(reinterpret_cast<const char*>(binary.data()), binary.size());
      break;
    }
    case Value::value_t::array:
      tag(PackedTag::Array);
      packedPutVarint(out, value.size());
      for (const auto& member : value) packedPut(out, member);
      break;
    case Value::value_t::object:
      // For example, an object with key "a" holding an array of the unsigned number 1 packs to 0A
      // 01 01 61 09 01 04 01: tag, count, key length, key, then the array's tag and count, and the
      // member's tag and value.
      tag(PackedTag::Object);
      packedPutVarint(out, value.size());
      for (const auto& [key, member] : value.items()) {
        packedPutText(out, key);
        packedPut(out, member);
      }
      break;
    case Value::value_t::discarded:
      tag(PackedTag::Discarded);
      break;
  }
}

// Reads what packedPut wrote; the bytes never come from outside the object that packed them.
class PackedValueReader {
 public:
  // Keeps only a pointer into the string, which must outlive the reader unchanged.
  explicit PackedValueReader(const std::string& bytes) : at_(bytes.data()) {}

  Value next() {
    switch (static_cast<PackedTag>(*at_++)) {
      case PackedTag::Null:
        return nullptr;
      case PackedTag::False:
        return false;
      case PackedTag::True:
        return true;
      case PackedTag::Signed: {
        const uint64_t z = varint();
        // Undoes the zigzag: the low bit becomes a mask of all zeros or all ones. For z = 3 that
        // is 1 xor all ones, which is -2.
        return static_cast<int64_t>((z >> 1) ^ (~(z & 1) + 1));
      }
      case PackedTag::Unsigned:
        return varint();
      case PackedTag::Floating: {
        double v;
        std::memcpy(&v, at_, sizeof v);
        at_ += sizeof v;
        return v;
      }
      case PackedTag::Text:
        return text();
      case PackedTag::Binary:
        return Value::binary(bytes());
      case PackedTag::BinaryWithSubtype: {
        const uint64_t subtype = varint();
        return Value::binary(bytes(), static_cast<std::uint8_t>(subtype));
      }
      case PackedTag::Array: {
        Value array = Value::array();
        const uint64_t count = varint();
        array.get_ref<Value::array_t&>().reserve(count);
        for (uint64_t i = 0; i < count; ++i) array.get_ref<Value::array_t&>().push_back(next());
        return array;
      }
      case PackedTag::Object: {
        Value object = Value::object();
        auto& members = object.get_ref<Value::object_t&>();
        const uint64_t count = varint();
        for (uint64_t i = 0; i < count; ++i) {
          // Read in its own statement: the key's bytes come before the member's, and the order in
          // which call arguments are evaluated is not fixed.
          std::string key = text();
          // Keys were written in the object's own (sorted) order: each one goes to the end.
          members.emplace_hint(members.end(), std::move(key), next());
        }
        return object;
      }
      case PackedTag::Discarded:
        return Value(Value::value_t::discarded);
    }
    return nullptr;
  }

 private:
  // Each byte adds seven bits above the earlier ones: AC 02 gives 44 + (2 << 7) = 300.
  uint64_t varint() {
    uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      const auto byte = static_cast<uint8_t>(*at_++);
      v |= static_cast<uint64_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) return v;
    }
  }
  std::string text() {
    const uint64_t size = varint();
    std::string out(at_, size);
    at_ += size;
    return out;
  }
  std::vector<std::uint8_t> bytes() {
    const uint64_t size = varint();
    std::vector<std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(at_),
                                  reinterpret_cast<const std::uint8_t*>(at_) + size);
    at_ += size;
    return out;
  }

  const char* at_;
};

}  // namespace

VanyxPackedValue::VanyxPackedValue(const Value& value) {
  // Leaves the string empty, which is what isNull() tests; a null inside a container still gets
  // its tag.
  if (value.is_null()) return;
  packedPut(bytes_, value);
  // Appending leaves spare capacity, which would be held as long as the value is.
  bytes_.shrink_to_fit();
}

Value VanyxPackedValue::unpack() const {
  // An empty string has no tag byte for the reader to start on.
  if (bytes_.empty()) return nullptr;
  return PackedValueReader(bytes_).next();
}

}  // namespace vanyx
