// Feeds arbitrary device notifications to each state of the PB-GATT provisioning chain with a fixed
// transcript. First byte: the state (Invite, Public Key, Confirmation, Random, Data); then notifications,
// each a length byte and that many bytes, fed until the state ends (as the node drops a state that has
// ended). Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "foundation/hex.h"
#include "mesh/sig_manager/provisioning/unprovision_states.h"

using namespace vanyx;

namespace {

class FuzzTarget : public ProvisioningTarget {
 public:
  // The Mesh Profile's provisioning sample transcript, up to the device confirmation.
  FuzzTarget() {
    store(&ProvisioningTranscript::inviteData, Bytes{0x00});
    store(&ProvisioningTranscript::capabilitiesData, vanyxsdk_dataFromHexString("0100010000000000000000"));
    store(&ProvisioningTranscript::startData, Bytes(5, 0));
    store(&ProvisioningTranscript::provisionerPublicKey,
          vanyxsdk_dataFromHexString("2c31a47b5779809ef44cb5eaaf5c3e43d5f8faad4a8794cb987e9b03745c78dd"
                                     "919512183898dfbecd52e2408e43871fd021109117bd3ed4eaf8437743715d4f"));
    store(&ProvisioningTranscript::devicePublicKey,
          vanyxsdk_dataFromHexString("f465e43ff23d3f1b9dc7dfc04da8758184dbc966204796eccf0d6cf5e16500cc"
                                     "0201d048bcbbd899eeefc424164e33c201c2b010ca6b4d43a8a155cad8ecb279"));
    store(&ProvisioningTranscript::ecdhSecret,
          vanyxsdk_dataFromHexString("ab85843a2f6d883f62e5684b38e307335fe6e1945ecd19604105c6f23221eb69"));
    store(&ProvisioningTranscript::authValue, Bytes(16, 0));
    store(&ProvisioningTranscript::provisionerRandom, vanyxsdk_dataFromHexString("8b19ac31d58b124c946209b5db1021b9"));
    store(&ProvisioningTranscript::provisionerConfirmation,
          vanyxsdk_dataFromHexString("b38a114dfdca1fe153bd2c1e0dc46ac2"));
    store(&ProvisioningTranscript::deviceConfirmation, vanyxsdk_dataFromHexString("eeba521c196b52cc2e37aa40329f554e"));
  }
  bool writeData(const Bytes&) override { return true; }  // the link takes every piece
  void writeHexDataString(std::string_view) override {}
  void finishWithErrorCode(int64_t, const std::string&) override { ++outcomes; }
  size_t maximumWriteValueLength() const override { return 20; }
  void dataDistributionProvisioning() override {}
  ProvisioningData provisioningData() const override {
    return ProvisioningData::initWithNetKey(Bytes(16, 1), Bytes(2, 0), Bytes(1, 0), Bytes(4, 0), "n", Bytes{0, 1});
  }
  void provisioningSucceeded(bool) override { ++outcomes; }
  int outcomes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto target = std::make_shared<FuzzTarget>();
  std::shared_ptr<UnprovisionBaseState> state;
  switch (data[0] % 5) {
    case 0:
      state = std::make_shared<InviteProvisioningState>(target);
      break;
    case 1:
      state = std::make_shared<PublicKeyProvisioningState>(target);
      state->execute();  // its key pair
      break;
    case 2:
      state = std::make_shared<ConfirmationProvisioningState>(target);
      break;
    case 3:
      state = std::make_shared<RandomConfirmationProvisioningState>(target);
      break;
    default:
      state = std::make_shared<DataDistributionProvisioningState>(target);
      break;
  }
  for (size_t at = 1; at < size;) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    state->handleRecivedData(Bytes(data + at + 1, data + at + 1 + length));
    at += 1 + length;
    if (target->outcomes > 0) break;
  }
  state->cancelTimeout();
  return 0;
}
