// The key agreement of 3.4 and 3.5 connections: random A out, random B and the device's proof back, the
// app's proof out, and the per-connection real key derived from both randoms under the local key.
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "lan/lan_crypto.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel.h"
#include "platform/system/sdk_device.h"

namespace vanyx {

using namespace lan;

namespace {
// Random A's length: the first characters of the UUID's text.
constexpr size_t kRandomALength = 16;
}  // namespace

Bytes VanyxSmartSocketChannel::generate32RandCharacter() {
  // The UUID's random digits come from the CSPRNG.
  const std::string uuid = VanyxSDKDevice::vanyxsdk_generateUUID();
  return Bytes(uuid.begin(), uuid.begin() + kRandomALength);
}

void VanyxSmartSocketChannel::startHandShakeWithKey(const std::string& devId, const std::string& lpv,
                                                    const std::string& localKey) {
  const Bytes a = generate32RandCharacter();
  Duration limit;
  bool armTimer = false;
  {
    std::lock_guard lock(mutex_);
    if (!tcpHandshakingList_.count(devId)) {
      tcpHandshakingList_[devId] = Clock::wallSecondsSince1970();
      armTimer = true;
    }
    limit = handshakeLimit_;
    realKeyDic_.erase(devId);
    handshakeDic_[devId] = a;
  }
  if (armTimer) {
    // An agreement that has not finished in time ends the connection (3.4 and 3.5 alike), so a device that
    // stops answering half-way never leaves a session that is connected but unusable.
    std::weak_ptr<VanyxSmartSocketChannel> weak = weak_from_this();
    TimerHandle timer = mainQueue()->after(limit, [weak, devId] {
      auto self = weak.lock();
      if (!self) return;
      {
        std::lock_guard lock(self->mutex_);
        self->handshakeTimers_.erase(devId);
        if (!self->tcpHandshakingList_.count(devId)) return;
      }
      self->failHandshake(devId, "handshake timeout 15s");
    });
    std::lock_guard lock(mutex_);
    if (auto old = handshakeTimers_.find(devId); old != handshakeTimers_.end()) old->second.cancel();
    handshakeTimers_[devId] = timer;
  }
  auto payload = aesEcbEncrypt(a, bytesOf(localKey));
  if (!payload) return failHandshake(devId, "rand A encryption failed");
  tcpRequest(devId, kLanTypeKeyAgreementStart, lpv, std::move(*payload), localKey);
  VANYX_LOGD(kSocketLogModule, "send rand A");
}

void VanyxSmartSocketChannel::failHandshake(const std::string& devId, const std::string& why) {
  VANYX_LOGE(kSocketLogModule, "{}: {}", why, devId);
  closeTcpClientWithDevId(devId);
}

void VanyxSmartSocketChannel::handleKeyAgreementAnswer(const std::string& devId,
                                                       const VanyxSmartSocketReadModel& model) {
  std::optional<Bytes> a;
  {
    std::lock_guard lock(mutex_);
    if (auto it = handshakeDic_.find(devId); it != handshakeDic_.end()) a = it->second;
    if (!tcpHandshakingList_.count(devId)) a.reset();  // no agreement running: a stray answer
  }
  if (!a) return;
  const std::string lpv = infoString(devId, "lpv");
  const std::string localKeyText = infoString(devId, "localKey");
  const Bytes localKey = bytesOf(localKeyText);
  const bool gcm = lpvIs35(lpvValue(lpv));

  Bytes nonce;
  Bytes payload;
  if (gcm) {
    auto encryptedA = aesEcbEncrypt(*a, localKey);
    if (!encryptedA) return failHandshake(devId, "nonce derivation failed");
    nonce.assign(encryptedA->begin(), encryptedA->begin() + 16);
    payload = model.data;
  } else {
    nonce = *a;
    auto plain = aesEcbDecrypt(model.data, localKey);
    if (!plain) return failHandshake(devId, "rand B does not decrypt");
    payload = std::move(*plain);
  }
  if (model.code != 0 || payload.size() < 48) return;  // not an answer to our start: ignored

  const Bytes b(payload.begin(), payload.begin() + 16);
  const Bytes appProof = hmacSha256(b, localKey);
  VANYX_LOGD(kSocketLogModule, "recv rand B");
  const Bytes expected = hmacSha256(nonce, localKey);
  if (!constantTimeEqual(expected.data(), payload.data() + 16, 32)) {
    // A device that cannot prove it holds the local key is not talked to under keys derived with it.
    return failHandshake(devId, "key agreement: wrong device proof");
  }
  const Bytes iv(nonce.begin(), nonce.begin() + 12);
  Bytes x(16);
  for (size_t i = 0; i < 16; ++i) x[i] = static_cast<uint8_t>(nonce[i] ^ b[i]);

  Bytes realKey;
  if (gcm) {
    tcpRequest(devId, kLanTypeKeyAgreementFinish, lpv, appProof, localKeyText);
    auto sealed = aesGcmEncrypt(x, localKey, iv, Bytes{});
    if (!sealed || sealed->size() < 16) return failHandshake(devId, "real key derivation failed");
    realKey.assign(sealed->begin(), sealed->begin() + 16);
  } else {
    auto finish = aesEcbEncrypt(appProof, localKey);
    auto derived = aesEcbEncrypt(x, localKey);
    if (!finish || !derived) return failHandshake(devId, "real key derivation failed");
    tcpRequest(devId, kLanTypeKeyAgreementFinish, lpv, std::move(*finish), localKeyText);
    realKey.assign(derived->begin(), derived->begin() + 16);
  }
  VANYX_LOGD(kSocketLogModule, "key agreement success");
  double started;
  {
    std::lock_guard lock(mutex_);
    if (!tcpConnectedList_.count(devId)) return;  // closed meanwhile
    realKeyDic_[devId] = std::move(realKey);
    tcpHandshakingList_.erase(devId);
    if (auto timer = handshakeTimers_.find(devId); timer != handshakeTimers_.end()) {
      timer->second.cancel();
      handshakeTimers_.erase(timer);
    }
    started = startTime_;
  }
  notifyDelegates([&](Delegate& d) { d.socketDidTcpConnected(*this, devId); });
  VANYX_LOGI(kSocketLogModule, "v3.4 tcpConnected : {}, time : {:.2f}", devId, Clock::wallSecondsSince1970() - started);
}

}  // namespace vanyx
