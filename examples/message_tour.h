// The message-centre step of the example's road: read the user's messages of one type, newest first.
#pragma once

#include <cstdint>

namespace vanyx::example {

// True when the list was read.
bool tourMessages(int64_t msgType);

}  // namespace vanyx::example
