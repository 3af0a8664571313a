// Feeds arbitrary bytes to the reading of a SIG mesh node's local linkage answer (the parameters of the
// vendor message D1 D0 07): the sub-command test, the answer decoder and, for every answer, the hash list
// reader and each entry's hash. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "mesh/sig_manager/sig_mesh_dcs_linkage_encode_util.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes answer(data, data + size);
  (void)VanyxSIGMeshDCSLinkageEncodeUtil::isLinkageResponseWithData(answer);
  const auto response = VanyxSIGMeshDCSLinkageResponse::initWithData(answer);
  if (!response) return 0;
  if (auto list = VanyxSIGMeshDCSLinkageEncodeUtil::analyseHashListWithResponse(*response)) {
    for (const auto& entry : *list) {
      if (entry.getHashData().size() != 4) __builtin_trap();
    }
  }
  return 0;
}
