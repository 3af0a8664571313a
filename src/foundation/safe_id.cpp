/*
 * Accepts or rejects an id by searching its text, changing nothing.
 */
#include "foundation/safe_id.h"

namespace vanyx {

bool vanyxsdk_isSafeId(std::string_view id) {
  if (id.empty() || id.find("..") != std::string_view::npos) return false;
  // The explicit length 4 keeps the NUL in the searched set.
  return id.find_first_of(std::string_view("/+#\0", 4)) == std::string_view::npos;
}

}  // namespace vanyx
