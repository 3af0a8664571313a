#include "pairing/ap/pairing_tls_frame_reader.h"

namespace vanyx {

std::vector<VanyxSmartSocketReadModel> VanyxPairingTLSFrameReader::append(const Bytes& chunk) {
  std::vector<VanyxSmartSocketReadModel> models;
  if (chunk.empty()) return models;
  cutter_.append(chunk);
  while (auto frame = cutter_.next()) {
    for (auto& model : VanyxSmartSocketReadModel::udpResponseWithData(*frame)) models.push_back(std::move(model));
  }
  return models;
}

}  // namespace vanyx
