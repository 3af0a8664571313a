// The tags that name what a kept replay window counted under (a version 1 device's local key, a quick
// beacon's pairing), kept beside the window's marks. A kept tag is read by later builds of the library, so it
// is a digest that every build computes alike, never std::hash (whose values belong to one standard
// library, and may change with it).
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// The 64-bit FNV-1a digest of `bytes`: the same in every build. It names a key or a payload among a few; it
// is no secret and no proof.
uint64_t vanyxbStableDigest(std::string_view bytes);
uint64_t vanyxbStableDigest(const Bytes& bytes);

// How the tag kept with a window reads for the key text `text`.
enum class VanyxBKeptTag {
  other,         // nothing kept, or the tag of another key: the window starts afresh
  same,          // vanyxbStableDigest(text)
  earlierBuild,  // the tag that builds before the stable tag wrote for this very text (see vanyxbEarlierBuildTag)
};
VanyxBKeptTag vanyxbReadKeptTag(const Value& kept, std::string_view text);
// The tag that builds before the stable tag kept for `text`: std::hash of the text. It reads back only where
// this build's standard library hashes as the one that wrote it did (a build of the same library, as a
// rebuild usually is); elsewhere the window is forgotten once, as at a new pairing.
uint64_t vanyxbEarlierBuildTag(std::string_view text);

}  // namespace vanyx
