/*
 * Computes the tags for a key text and sorts a kept tag by comparing it with both, the stable
 * digest first.
 */
#include "beacon/receiver/b_window_tag.h"

#include <functional>

namespace vanyx {
namespace {

template <typename Range>
uint64_t stableDigestOf(const Range& bytes) {
  uint64_t digest = 14695981039346656037ULL;
  // The cast makes a signed char of 0x80 or more count as its plain byte value, so text and Bytes
  // with equal contents give equal digests.
  for (auto b : bytes) digest = (digest ^ static_cast<uint8_t>(b)) * 1099511628211ULL;
  return digest;
}

}  // namespace

uint64_t vanyxbStableDigest(std::string_view bytes) { return stableDigestOf(bytes); }

uint64_t vanyxbStableDigest(const Bytes& bytes) { return stableDigestOf(bytes); }

uint64_t vanyxbEarlierBuildTag(std::string_view text) { return std::hash<std::string_view>{}(text); }

VanyxBKeptTag vanyxbReadKeptTag(const Value& kept, std::string_view text) {
  // A missing or non-integer value stops here, before get() could fail on it.
  if (!kept.is_number_unsigned()) return VanyxBKeptTag::other;
  const uint64_t tag = kept.get<uint64_t>();
  if (tag == vanyxbStableDigest(text)) return VanyxBKeptTag::same;
  if (tag == vanyxbEarlierBuildTag(text)) return VanyxBKeptTag::earlierBuild;
  return VanyxBKeptTag::other;
}

}  // namespace vanyx
