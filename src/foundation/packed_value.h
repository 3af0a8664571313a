// VanyxPackedValue: a Value kept as one compact block of bytes, for a value that is held long and read
// seldom (a record's copy of the cloud dictionary it was built from). A parsed Value spends a heap node on
// every entry and every long string; the packed form is about as large as the JSON text.
#pragma once

#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxPackedValue {
 public:
  // Null.
  VanyxPackedValue() = default;
  explicit VanyxPackedValue(const Value& value);

  // A Value equal to the packed one in every respect: number kinds (signed, unsigned, floating point),
  // binary values with their subtype, and the order of arrays.
  Value unpack() const;
  bool isNull() const { return bytes_.empty(); }
  // Bytes the packed form takes (for measurements).
  size_t byteSize() const { return bytes_.size(); }

 private:
  std::string bytes_;  // empty for null
};

}  // namespace vanyx
