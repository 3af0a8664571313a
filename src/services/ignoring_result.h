// Adapts a success block without a value to one that receives (and ignores) the cloud's result.
#pragma once

#include <utility>

#include "foundation/blocks.h"

namespace vanyx {

inline VanyxSuccessID vanyxsdk_ignoringResult(VanyxSuccessHandler success) {
  return [success = std::move(success)](const Value&) {
    if (success) success();
  };
}

}  // namespace vanyx
