/*
 * Answers the Wi-Fi backup requests that reach a simulated device, and records what it saw of
 * each. The device calls handle() on its answer queue; answerFor() does the cryptography, stores
 * the request and builds the reply, and publish() sends it in protocol 23. A "wifiSecure" request
 * has to come before a sealed one, because the secret it leaves in sharedSecret_ goes into the key
 * that opens the latter. The answer mode, result code, secret and records are shared with the
 * test's thread under mutex_.
 */
#include "testbed/mqtt_device/wifi_backup_responder.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <memory>
#include <stdexcept>

namespace vanyx::testbed {
namespace {

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

Bytes responderBase64Decode(const std::string& text) {
  Bytes out(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // Malformed text gives an empty result, which callers cannot tell from empty input.
  if (n < 0 || text.size() % 4 != 0) return {};
  size_t size = static_cast<size_t>(n);
  // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is dropped for each '='.
  // "QQ==" yields n = 3, cut to the single byte 'A'.
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  out.resize(size);
  return out;
}

std::string responderBase64Encode(const Bytes& bytes) {
  // The extra byte is for the terminating NUL that EVP_EncodeBlock writes but does not count. One
  // input byte needs a buffer of 5 and ends as 4 characters.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes responderHmac(const Bytes& key, const Bytes& data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data.data(), data.size(), mac, &size);
  return Bytes(mac, mac + size);
}

// The uncompressed point of a fresh P-256 key and the ECDH secret with the peer's uncompressed point.
struct ResponderExchange {
  Bytes publicKey;
  Bytes secret;
};

// Makes a new key pair on each call, so no two exchanges share a secret by design of the caller.
// Returns nullopt if any OpenSSL step fails, including a peer point that cannot be imported.
std::optional<ResponderExchange> responderEcdh(const Bytes& peerPoint) {
  PkeyPtr own(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!own) return std::nullopt;
  ResponderExchange out;
  size_t size = 0;
  // The first call, without a buffer, only asks for the size; the second fills the buffer.
  EVP_PKEY_get_octet_string_param(own.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0, &size);
  out.publicKey.resize(size);
  if (!EVP_PKEY_get_octet_string_param(own.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.publicKey.data(), size,
                                       &size)) {
    return std::nullopt;
  }
  // OpenSSL's name for P-256, the same curve as the own key; derivation needs both keys on one
  // curve. It is a writable array because the parameter constructor takes a non-const char*.
  char group[] = "prime256v1";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
      OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, const_cast<uint8_t*>(peerPoint.data()),
                                        peerPoint.size()),
      OSSL_PARAM_construct_end()};
  PkeyCtxPtr fromData(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr), &EVP_PKEY_CTX_free);
  EVP_PKEY* peerRaw = nullptr;
  if (!fromData || EVP_PKEY_fromdata_init(fromData.get()) <= 0 ||
      EVP_PKEY_fromdata(fromData.get(), &peerRaw, EVP_PKEY_PUBLIC_KEY, params) <= 0) {
    return std::nullopt;
  }
  // The imported key gets an owner at once, so the early returns below release it.
  PkeyPtr peer(peerRaw, &EVP_PKEY_free);
  PkeyCtxPtr derive(EVP_PKEY_CTX_new(own.get(), nullptr), &EVP_PKEY_CTX_free);
  // Derivation also runs twice, first for the size and then for the bytes; the final resize keeps
  // the length really written.
  size_t secretSize = 0;
  if (!derive || EVP_PKEY_derive_init(derive.get()) <= 0 || EVP_PKEY_derive_set_peer(derive.get(), peer.get()) <= 0 ||
      EVP_PKEY_derive(derive.get(), nullptr, &secretSize) <= 0) {
    return std::nullopt;
  }
  out.secret.resize(secretSize);
  if (EVP_PKEY_derive(derive.get(), out.secret.data(), &secretSize) <= 0) return std::nullopt;
  out.secret.resize(secretSize);
  return out;
}

std::optional<Bytes> responderDecrypt(const Bytes& key, const Bytes& iv, const Bytes& cipher) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  // One spare block, as EVP_DecryptUpdate may need room beyond the input length.
  Bytes out(cipher.size() + 16);
  int n1 = 0, n2 = 0;
  // OpenSSL reads 16 bytes from each bare pointer and cannot know their lengths, so both sizes are
  // checked before the init call. Padding is on by default, so a wrong key usually shows up as a
  // failure in the final step.
  if (!ctx || key.size() != 16 || iv.size() != 16 ||
      EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key.data(), iv.data()) != 1 ||
      EVP_DecryptUpdate(ctx.get(), out.data(), &n1, cipher.data(), static_cast<int>(cipher.size())) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), out.data() + n1, &n2) != 1) {
    return std::nullopt;
  }
  out.resize(static_cast<size_t>(n1 + n2));
  return out;
}

// A non-object, a missing key and a non-string value all read as "", so callers need a single test
// for absence.
std::string textOfField(const Value& dict, const char* key) {
  return dict.is_object() && dict.contains(key) && dict[key].is_string() ? dict[key].get<std::string>() : "";
}

}  // namespace

WifiBackupResponder::WifiBackupResponder(SimulatedMqttDevice& device) : device_(device) {
  device_.setCommandHandler([this](const SimulatedMqttDevice::Command& command) { handle(command); });
}

WifiBackupResponder::~WifiBackupResponder() { device_.setCommandHandler({}); }

void WifiBackupResponder::setResCode(int64_t resCode) {
  std::lock_guard lock(mutex_);
  resCode_ = resCode;
}

void WifiBackupResponder::setAnswer(Answer answer, SimulatedMqttDevice* other) {
  // Mode and other device change under one lock, so a reply cannot pair the new mode with the
  // previous device.
  std::lock_guard lock(mutex_);
  answer_ = answer;
  other_ = other;
}

std::vector<WifiBackupResponder::Received> WifiBackupResponder::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool WifiBackupResponder::waitForRequests(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

void WifiBackupResponder::handle(const SimulatedMqttDevice::Command& command) {
  if (command.protocol != 22 || !command.data.is_object()) return;
  const std::string reqType = textOfField(command.data, "reqType");
  // Signal queries share protocol 22 but belong to the device, which answers them itself when its
  // options say so.
  if (reqType.empty() || reqType == "sigQry") return;
  // Called without the lock held, because answerFor takes mutex_ itself.
  Value answer = answerFor(reqType, command.data);
  Answer mode;
  {
    std::lock_guard lock(mutex_);
    mode = answer_;
    if (mode == Answer::Silent) held_ = answer;
  }
  // Waiters wake in Silent mode too, and before the reply goes out: waitForRequests means that a
  // request was recorded, not that it was answered.
  changed_.notify_all();
  if (mode == Answer::Silent) return;
  if (mode == Answer::UnknownTId) {
    // The replacement goes wherever answerFor put the id, at the top level or inside "data", so
    // only its value is off.
    const bool top = answer.contains("tId");
    (top ? answer["tId"] : answer["data"]["tId"]) = "0000000000000000";
  }
  publish(answer);
}

Value WifiBackupResponder::answerFor(const std::string& reqType, const Value& request) {
  Received seen;
  seen.reqType = reqType;
  seen.message = request;
  const Value requestData = request.value("data", Value());
  // The answer carries the transaction id where the request had it.
  const std::string topTId = textOfField(request, "tId");
  Value answer{{"reqType", reqType}, {"data", Value::object()}};
  if (!topTId.empty()) {
    answer["tId"] = topTId;
  } else {
    answer["data"]["tId"] = textOfField(requestData, "tId");
  }
  std::lock_guard lock(mutex_);
  if (reqType == "wifiSecure") {
    auto exchange = responderEcdh(responderBase64Decode(textOfField(requestData, "pubkey")));
    // Each exchange replaces the previous secret. A failed one leaves it empty and the answer
    // carries an empty "pubkey".
    sharedSecret_ = exchange ? exchange->secret : Bytes();
    Bytes ownKey = exchange ? exchange->publicKey : Bytes();
    // The fake key keeps the shape of an uncompressed P-256 point, 0x04 and 64 more bytes, so
    // checks of length and prefix let it through.
    if (answer_ == Answer::BadKey) {
      ownKey.assign(65, 0x11);
      ownKey[0] = 0x04;
    }
    answer["data"]["pubkey"] = responderBase64Encode(ownKey);
  } else {
    if (request.contains("iv")) {
      // A sealed request: K from the local key and the secret of the last exchange.
      const std::string& localKey = device_.options().localKey;
      Bytes key = responderHmac(Bytes(localKey.begin(), localKey.end()), sharedSecret_);
      // The 32-byte HMAC-SHA256 is cut to its first 16 bytes, the AES-128 key size. The same key
      // then serves for the tag and for decryption.
      key.resize(16);
      const std::string data = textOfField(request, "data");
      // The tag covers the Base64 text as received, not the decoded ciphertext.
      const Bytes tag = responderHmac(key, Bytes(data.begin(), data.end()));
      const Bytes given = responderBase64Decode(textOfField(request, "hmac"));
      // Sizes are compared first because CRYPTO_memcmp reads tag.size() bytes from both sides. The
      // result is only recorded: decryption and the answer's resCode do not depend on it.
      seen.hmacValid = given.size() == tag.size() && CRYPTO_memcmp(given.data(), tag.data(), tag.size()) == 0;
      seen.iv = textOfField(request, "iv");
      // The "iv" field is not Base64-decoded: its characters are the IV bytes, so it must be
      // exactly 16 long or unsealed stays unset.
      auto plain = responderDecrypt(key, Bytes(seen.iv.begin(), seen.iv.end()), responderBase64Decode(data));
      if (plain) seen.unsealed = Value::parse(std::string(plain->begin(), plain->end()), nullptr, false);
    }
    answer["data"]["resCode"] = resCode_;
  }
  received_.push_back(std::move(seen));
  return answer;
}

void WifiBackupResponder::publish(const Value& answer) {
  // Without another device set, AsOtherDevice falls back to the own one. The lock is released
  // before publishReport, which blocks on the broker.
  SimulatedMqttDevice* from = &device_;
  {
    std::lock_guard lock(mutex_);
    if (answer_ == Answer::AsOtherDevice && other_) from = other_;
  }
  from->publishReport(23, answer);
}

bool WifiBackupResponder::sendHeldAnswer() {
  std::optional<Value> held;
  {
    std::lock_guard lock(mutex_);
    // Taking the answer out under the lock means it is sent at most once; a second call returns
    // false until Silent mode holds another.
    held = std::exchange(held_, std::nullopt);
  }
  if (!held) return false;
  device_.publishReport(23, *held);
  return true;
}

}  // namespace vanyx::testbed
