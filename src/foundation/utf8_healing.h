// Text from bytes that devices send: broken UTF-8 is repaired rather than refused, so that an error text or
// a name with a cut multi-byte character still reaches the app.
#pragma once

#include <string>

#include "foundation/bytes.h"

namespace vanyx {

// The bytes with every broken UTF-8 sequence replaced by one U+FFFD; an incomplete sequence at the very end
// is dropped. Valid UTF-8 comes back unchanged.
Bytes vanyxCore_dataByHealingUTF8Stream(const Bytes& data);
Bytes vanyxCore_dataByHealingUTF8Stream(const uint8_t* data, size_t size);
// The bytes as UTF-8 text, repaired as above when they are no valid UTF-8.
std::string vanyxCore_UTF8String(const Bytes& data);

}  // namespace vanyx
