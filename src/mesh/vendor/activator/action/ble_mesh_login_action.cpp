#include "mesh/vendor/activator/action/ble_mesh_login_action.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <span>

#include "foundation/crypto/compare.h"
#include "foundation/never_destroyed.h"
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

// The randoms of the phone's recent login requests. The node's proof is the phone's formula applied to the
// node's random, so any request the phone ever sent (heard on the air, to any node) is a reply that
// verifies: a reply carrying one of them is refused.
struct VmeshSentLoginRandoms {
  std::mutex mutex;
  std::deque<std::array<uint8_t, 8>> randoms;
};
VmeshSentLoginRandoms& sentLoginRandoms() {
  static NeverDestroyed<VmeshSentLoginRandoms> sent;
  return *sent;
}

bool vmeshIsSentLoginRandom(std::span<const uint8_t> random) {
  auto& sent = sentLoginRandoms();
  std::lock_guard lock(sent.mutex);
  bool found = false;
  for (const auto& r : sent.randoms) found |= vanyxsdk_constantTimeEquals(random, std::span<const uint8_t>(r));
  return found;
}
}  // namespace

void vanyxsdk_noteVendorMeshLoginRequest(const std::array<uint8_t, 8>& rm) {
  auto& sent = sentLoginRandoms();
  std::lock_guard lock(sent.mutex);
  sent.randoms.push_back(rm);
  while (sent.randoms.size() > kVanyxBLEMeshLoginRandomsKept) sent.randoms.pop_front();
}

int64_t vanyxsdk_checkVendorMeshLoginReply(const Bytes& reply, const std::string& name, const std::string& password,
                                           const std::array<uint8_t, 8>& rm) {
  if (reply.size() < 17 || reply[0] != kVanyxBLEMeshLoginReply) return 3091;
  const std::span<const uint8_t> received(reply.data() + 1, 16);
  // A reply that hands back the phone's own random, this login's or an earlier one's, would carry the
  // phone's own proof: refuse it.
  if (vanyxsdk_constantTimeEquals(received.first(8), std::span<const uint8_t>(rm))) return 3092;
  if (vmeshIsSentLoginRandom(received.first(8))) return 3092;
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
  VanyxCryptoAction::getRandPro(random_.data(), static_cast<int32_t>(random_.size()));
  vanyxsdk_noteVendorMeshLoginRequest(random_);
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
