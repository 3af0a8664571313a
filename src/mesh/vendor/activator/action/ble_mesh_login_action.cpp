#include "mesh/vendor/activator/action/ble_mesh_login_action.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <span>
#include <string_view>

#include "foundation/crypto/compare.h"
#include "foundation/crypto/hash.h"
#include "foundation/gcc12_copy_warnings.h"
#include "mesh/vendor/activator/smart_ble_mesh_activator.h"
#include "mesh/vendor/channel/ble_mesh_context.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"
#include "mesh/vendor/crypto_action.h"
#include "mesh/vendor/vendor_mesh_settings.h"

namespace vanyx {

namespace {
constexpr std::string_view kVmeshStepLogin = "mesh_login";
constexpr int64_t kVmeshLoginTimeoutSeconds = 5;

// The tag that marks a random as one the phone made: the node's proof is the phone's formula applied to
// the node's random, so any request a phone ever sent (heard on the air, to any node, before any restart)
// is a reply that verifies. A random of the phone's own form is therefore never taken from a node. A
// node's random has the form by chance once in 2^32 logins (a retry then logs in).
std::array<uint8_t, kVanyxBLEMeshLoginTagLength> vmeshLoginRandomTag(std::span<const uint8_t> head) {
  constexpr std::string_view kTagDomain = "vanyx-vmesh-rm|";
  Bytes input(kTagDomain.size() + head.size());
  std::copy(kTagDomain.begin(), kTagDomain.end(), input.begin());
  std::copy(head.begin(), head.end(), input.begin() + static_cast<ptrdiff_t>(kTagDomain.size()));
  const Bytes digest = vanyxsdk_sha256Data(input);
  std::array<uint8_t, kVanyxBLEMeshLoginTagLength> tag{};
  std::copy_n(digest.begin(), tag.size(), tag.begin());
  return tag;
}
}  // namespace

std::array<uint8_t, 8> vanyxsdk_makeVendorMeshLoginRandom() {
  constexpr size_t kHead = 8 - kVanyxBLEMeshLoginTagLength;
  std::array<uint8_t, 8> random{};
  // Nodes take no 0xFF byte in a random (getRandPro draws none): draw again until the tag has none either.
  for (;;) {
    VanyxCryptoAction::getRandPro(random.data(), static_cast<int32_t>(kHead));
    const auto tag = vmeshLoginRandomTag(std::span<const uint8_t>(random.data(), kHead));
    if (std::find(tag.begin(), tag.end(), 0xFF) != tag.end()) continue;
    std::copy(tag.begin(), tag.end(), random.begin() + kHead);
    return random;
  }
}

bool vanyxsdk_isVendorMeshPhoneLoginRandom(std::span<const uint8_t> random) {
  constexpr size_t kHead = 8 - kVanyxBLEMeshLoginTagLength;
  if (random.size() != 8) return false;
  const auto tag = vmeshLoginRandomTag(random.first(kHead));
  return vanyxsdk_constantTimeEquals(random.subspan(kHead), std::span<const uint8_t>(tag));
}

int64_t vanyxsdk_checkVendorMeshLoginReply(const Bytes& reply, const std::string& name, const std::string& password,
                                           const std::array<uint8_t, 8>& rm) {
  if (reply.size() < 17 || reply[0] != kVanyxBLEMeshLoginReply) return 3091;
  const std::span<const uint8_t> received(reply.data() + 1, 16);
  // A reply that hands back a phone's random, this login's or any earlier one's, would carry the phone's
  // own proof: refuse it.
  if (vanyxsdk_constantTimeEquals(received.first(8), std::span<const uint8_t>(rm))) return 3092;
  if (vanyxsdk_isVendorMeshPhoneLoginRandom(received.first(8))) return 3092;
  uint8_t check[16];
  const bool ok = VanyxCryptoAction::encryptPair(name, password, received, check);
  OPENSSL_cleanse(check, sizeof check);
  return ok ? 0 : 3092;
}

VanyxBLEMeshLoginAction::~VanyxBLEMeshLoginAction() {
  OPENSSL_cleanse(random_.data(), random_.size());
  OPENSSL_cleanse(meshPassword_.data(), meshPassword_.size());
}

void VanyxBLEMeshLoginAction::execute() {
  armTimeout(std::chrono::seconds(kVmeshLoginTimeoutSeconds));
  auto owner = activator();
  if (!owner) return;
  const auto& model = owner->activatorModel();
  if (owner->activatorType() == VanyxSmartBleMeshActivatorTypeLogin) {
    loginWithMeshName(model.meshNameForActivator, model.meshPasswordForActivator);
    return;
  }
  const auto& settings = VanyxVendorMeshSettings::sharedInstance();
  loginWithMeshName(model.defaultMeshName.empty() ? settings.factoryMeshName() : model.defaultMeshName,
                    model.defaultMeshPassword.empty() ? settings.factoryMeshPassword() : model.defaultMeshPassword);
}

void VanyxBLEMeshLoginAction::handleActionTimeout() { failWithCode(4010, std::string(kVmeshStepLogin)); }

void VanyxBLEMeshLoginAction::loginWithMeshName(const std::string& name, const std::string& password) {
  if (name.empty() || password.empty() || name.size() > 16 || password.size() > 16) {
    failWithCode(3090, std::string(kVmeshStepLogin));
    return;
  }
  meshName_ = name;
  meshPassword_ = password;
  random_ = vanyxsdk_makeVendorMeshLoginRandom();
  uint8_t proof[16];
  VanyxCryptoAction::encryptPair(name, password, random_, proof);
  Bytes request{kVanyxBLEMeshLoginRequest};
  // GCC 12 reports the insert's reallocation against the short buffer it leaves (a false positive).
  VANYX_GCC12_COPY_WARNINGS_OFF
  request.insert(request.end(), proof, proof + 16);
  VANYX_GCC12_COPY_WARNINGS_ON
  auto link = channel();
  if (!link) return;
  std::weak_ptr<VanyxBLEMeshAction> weak = weak_from_this();
  link->writeData(request, false, kVanyxBLEMeshIndexPair, [weak](const std::optional<VanyxError>& error) {
    auto self = std::static_pointer_cast<VanyxBLEMeshLoginAction>(weak.lock());
    if (!self || !self->running()) return;
    if (error) {
      self->failWithError(*error, std::string(kVmeshStepLogin));
      return;
    }
    self->readData();
  });
}

void VanyxBLEMeshLoginAction::readData() {
  auto link = channel();
  if (!link) return;
  std::weak_ptr<VanyxBLEMeshAction> weak = weak_from_this();
  link->read(kVanyxBLEMeshIndexPair, [weak](const Bytes& data, const std::optional<VanyxError>& error) {
    auto self = std::static_pointer_cast<VanyxBLEMeshLoginAction>(weak.lock());
    if (!self || !self->running()) return;
    if (error) {
      self->failWithError(*error, std::string(kVmeshStepLogin));
      return;
    }
    self->parseData(data);
  });
}

void VanyxBLEMeshLoginAction::parseData(const Bytes& reply) {
  const int64_t verdict = vanyxsdk_checkVendorMeshLoginReply(reply, meshName_, meshPassword_, random_);
  if (verdict != 0) {
    failWithCode(verdict, std::string(kVmeshStepLogin));
    return;
  }
  std::array<uint8_t, 16> key{};
  VanyxCryptoAction::getSectionKey(meshName_, meshPassword_, random_.data(), reply.data() + 1, key.data());
  VanyxBLEMeshContext::sharedInstance().setSectionKey(key);
  OPENSSL_cleanse(key.data(), key.size());
  sendMessage(kVanyxBLEMeshMessageLoggedIn);
}

}  // namespace vanyx
