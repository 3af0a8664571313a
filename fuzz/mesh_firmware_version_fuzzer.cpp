// Feeds arbitrary bytes to the reader of a SIG mesh node's firmware revision value (characteristic 2A26):
// the version text from bytes 2 and 3, the extra bytes from 6 on and the mesh category read from them.
// Any crash, sanitizer report or broken invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mesh/sig_manager/ota/mesh_ota_packets.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes value(data, data + size);
  const auto revision = vanyxsdk_meshFirmwareRevision(value);
  if ((size >= 5) != !revision.version.empty()) std::abort();
  if (!revision.version.empty() && revision.version.size() != 3) std::abort();
  if (revision.extra.size() != (size >= 7 ? size - 6 : 0)) std::abort();
  const auto category = vanyxsdk_meshCategoryFromExtra(revision.extra);
  if (category.has_value() != (revision.extra.size() >= 4)) std::abort();
  if (category && (category->meshCategory.size() != 4 || category->meshCategoryExt.size() != 4)) std::abort();
  return 0;
}
