// The completion blocks of the SDK's asynchronous operations. A failure block always receives an error.
#pragma once

#include <functional>
#include <string>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

using VanyxSuccessHandler = std::function<void()>;
using VanyxSuccessID = std::function<void(const Value&)>;
using VanyxSuccessDict = std::function<void(const Value&)>;
using VanyxSuccessList = std::function<void(const Value&)>;
using VanyxSuccessString = std::function<void(const std::string&)>;
using VanyxSuccessBOOL = std::function<void(bool)>;
using VanyxSuccessInt = std::function<void(int64_t)>;
using VanyxFailureError = std::function<void(const VanyxError&)>;

}  // namespace vanyx
