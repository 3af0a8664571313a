// Feeds arbitrary device notifications to each state of the PB-GATT provisioning chain with a fixed
// transcript. First byte: the state (Invite, Public Key, Confirmation, Random, Data); then notifications,
// each a length byte and that many bytes, fed until the state ends (as the node drops a state that has
// ended). Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "foundation/hex.h"
#include "mesh/sig/provisioning/unprovision_states.h"

using namespace vanyx;

namespace {

class FuzzTarget : public ProvisioningTarget {
 public:
  FuzzTarget() {
    store(&ProvisioningTranscript::inviteData, Bytes{0x05});
    store(&ProvisioningTranscript::capabilitiesData, vanyxsdk_dataFromHexString("0100010000000000000000"));
    store(&ProvisioningTranscript::startData, Bytes(5, 0));
    store(&ProvisioningTranscript::provisionerPublicKey, Bytes(64, 0x21));
    store(&ProvisioningTranscript::devicePublicKey, Bytes(64, 0x43));
    store(&ProvisioningTranscript::ecdhSecret, Bytes(32, 0x65));
    store(&ProvisioningTranscript::authValue, Bytes(16, 0));
    store(&ProvisioningTranscript::provisionerRandom, Bytes(16, 0x87));
    store(&ProvisioningTranscript::provisionerConfirmation, Bytes(16, 0xA9));
    store(&ProvisioningTranscript::deviceConfirmation, Bytes(16, 0xCB));
  }
  void writeData(const Bytes&) override {}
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
