/*
 * Turns received LAN bytes into read models, for two frame families told apart by their prefix.
 * TCP chunks enter through tcpResponseWithData, which moves the work to the coder queue;
 * responseWithData cuts them into frames and tcpResponseWithFrame picks the parser from the
 * version. Datagrams come without a version, so responseWithFrame goes by prefix and command type
 * and takes its keys from the shared channel config. A refused frame gives no model, while one
 * that fails the HMAC-form checks can give a model with code -1, so callers must test code before
 * using the payload.
 */
#include "lan/socket_read_model.h"

#include <span>

#include "foundation/base64.h"

#include "foundation/log.h"
#include "lan/lan_crypto.h"
#include "lan/lan_frame_cutter.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel_config.h"
#include "lan/socket_thread_tool.h"
#include "lan/socket_write_model.h"
#include "foundation/utf8_healing.h"

namespace vanyx {

using namespace lan;

namespace {

using Model = VanyxSmartSocketReadModel;

// Drops the frame without a model. With log set to false the reason still reaches `why`, but
// nothing is written to the log. The text is logged first because the move empties it.
std::optional<Model> refuseFrame(std::string* why, std::string reason, bool log = true) {
  if (log) VANYX_LOGE(kSocketLogModule, "{}", reason);
  if (why) *why = std::move(reason);
  return std::nullopt;
}

// Unlike refuseFrame, this hands the failure on as a model, so the receiver sees code -1 and the
// reason in error. The reason is copied into `why` because it is still needed for the model.
Model rejected(std::string reason, std::string* why) {
  VANYX_LOGE(kSocketLogModule, "{}", reason);
  if (why) *why = reason;
  Model m;
  m.code = -1;
  m.error = std::move(reason);
  return m;
}

// The JSON object in the bytes, or null.
Value frameObjectOf(const Bytes& bytes) {
  Value v = lanParseJson(bytes);
  return v.is_object() ? v : Value();
}

// A failed decryption and a plaintext that is no JSON object both end as a null Value, so callers
// can't tell the two apart from the body alone.
Value decryptedObject(const Bytes& cipher, const Bytes& key) {
  auto plain = aesEcbDecrypt(cipher, key);
  return plain ? frameObjectOf(*plain) : Value();
}

}  // namespace

// data and fromHost are left at their defaults in the copy, so code that needs the raw payload or
// the sender must keep the original.
Model Model::copy() const {
  Model m;
  m.index = index;
  m.type = type;
  m.code = code;
  m.body = body;
  m.error = error;
  return m;
}

Value Model::attribute() const {
  return Value{{"index", index}, {"type", type}, {"code", code}, {"body", body}, {"error", error}};
}

std::string Model::vanyxCore_lanSignFromBase64WithBase64(std::string_view base64, std::string_view pv,
                                                         std::string_view localKey) {
  return VanyxSmartSocketWriteModel::vanyxCore_lanSignFromBase64WithBase64(base64, pv, localKey);
}

std::optional<Model> Model::vanyxCore_lanParseResponseWithDataIsTcp(const Bytes& frame, bool isTcp,
                                                                    std::string_view gwId, std::string_view lpv,
                                                                    std::string_view localKey, std::string* why) {
  const size_t n = frame.size();
  // The 20 bytes cover the 16-byte header and the return code, and keep the n - 4 and n - 8
  // offsets below from wrapping around.
  if (n < 20) return refuseFrame(why, "frame under 20 bytes", false);
  if (readU32(frame.data(), 0) != kLegacyPrefix || readU32(frame.data(), n - 4) != kLegacySuffix) {
    return refuseFrame(why, "header or footer not 0x55aa", false);
  }
  const double version = lpvValue(lpv);
  // The checksum covers everything before the last 8 bytes, which are the checksum itself and the
  // footer. Datagrams and TCP versions below 3.2 skip this test.
  if (isTcp && lpvAtLeast(version, 3.2) && crc32(frame.data(), n - 8) != readU32(frame.data(), n - 8)) {
    return refuseFrame(why, "crc32 error", false);
  }
  Model m;
  m.index = static_cast<int32_t>(readU32(frame.data(), 4));
  m.type = static_cast<int32_t>(readU32(frame.data(), 8));
  const uint32_t length = readU32(frame.data(), 12);
  // length counts what follows the 16-byte header: return code 4, payload, checksum 4, footer 4,
  // so 12 means an empty payload. A 5-byte payload gives length 17 and a frame of exactly 33
  // bytes. The payload slice below relies on this equality to stay inside the frame.
  if (length < 12 || size_t{length} + 16 != n) return refuseFrame(why, "SocketModel: size有误");
  m.code = static_cast<int32_t>(readU32(frame.data(), 16));
  const Bytes payload(frame.begin() + 20, frame.begin() + 20 + (length - 12));
  const Bytes key = bytesOf(localKey);
  auto& config = VanyxSmartSocketChannelConfig::sharedInstance();

  // With a nonzero return code the payload is error text, not a body: plain below 3.3, encrypted
  // from there on. If it can't be decrypted, the model still goes out with its code and an empty
  // error.
  if (m.code != 0) {
    if (!lpvAtLeast(version, 3.3)) {
      m.error = vanyxCore_UTF8String(payload);
    } else if (auto plain = aesEcbDecrypt(payload, key)) {
      m.error = vanyxCore_UTF8String(*plain);
    }
    return m;
  }
  if (isTcp && lpvAtLeast(version, 3.3) && m.type != kLanTypeDpReport) {
    // The config key steps in for this one type when no local key was given; otherwise the
    // caller's local key is used.
    const Bytes bodyKey = (m.type == kLanTypeHotspotPlus && localKey.empty()) ? config.zigbeeActiveKey() : key;
    m.body = decryptedObject(payload, bodyKey);
    // data holds the payload still encrypted here, even when body was decoded, in contrast to the
    // 0x6699 parser, which stores plaintext.
    m.data = payload;
  } else if (isTcp && m.type == kLanTypeDpReport && lpvAtLeast(version, 3.1) && !lpvAtLeast(version, 3.2)) {
    // "<3-char version><16-char signature><Base64 of the encrypted JSON>"
    if (payload.size() > 19) {
      std::string all(payload.begin(), payload.end());
      std::string_view pv = std::string_view(all).substr(0, 3);
      std::string_view sign = std::string_view(all).substr(3, 16);
      std::string_view b64 = std::string_view(all).substr(19);
      // The signature is recomputed over the Base64 text and compared before anything is decoded.
      // On a mismatch, body stays null, but the model is still returned with the raw payload in
      // data.
      std::string expected = vanyxCore_lanSignFromBase64WithBase64(b64, pv, localKey);
      if (constantTimeEqual(reinterpret_cast<const uint8_t*>(sign.data()),
                            reinterpret_cast<const uint8_t*>(expected.data()), 16)) {
        if (auto cipher = vanyxsdk_base64Decode(b64)) m.body = decryptedObject(*cipher, key);
      }
    }
    m.data = payload;
  } else if (isTcp && m.type == kLanTypeDpReport && lpvAtLeast(version, 3.2)) {
    // The report starts with 15 bytes in the clear, so 16 is the least that leaves any ciphertext.
    // A 47-byte payload has s at bytes 7 to 10, o at 11 to 14 and 32 encrypted bytes from 15 on.
    if (payload.size() < 16) return refuseFrame(why, "report payload under 16 bytes", false);
    const uint32_t s = readU32(payload.data(), 7);
    const uint32_t o = readU32(payload.data(), 11);
    Value obj = decryptedObject(Bytes(payload.begin() + 15, payload.end()), key);
    if (obj.is_object()) {
      // The two counters from the clear head are merged into the decoded object and replace keys
      // of the same name in the JSON.
      obj["s"] = s;
      obj["o"] = o;
      m.body = std::move(obj);
    }
    m.data = payload;
  } else if (!isTcp && (m.type == kLanTypeEncryptedDiscovery || m.type == kLanTypeDiscovery35)) {
    // Discovery datagrams carry no local key, so the shared broadcast key opens them. In this
    // branch and the next, data stays empty and body is the sole result.
    m.body = decryptedObject(payload, config.broadcastKey());
  } else if (!isTcp && m.type == kLanTypeSendKeyDatagram) {
    m.body = decryptedObject(payload, config.sendKey());
  } else {
    // What remains is read as unencrypted JSON, for example a TCP frame that is no report on a
    // version below 3.3. If it isn't an object, body is null and data still has the bytes.
    m.body = frameObjectOf(payload);
    m.data = payload;
  }
  return m;
}

std::optional<Model> Model::vanyxCore_lanParseResponseWithData(const Bytes& frame, const Bytes& key, std::string* why) {
  const size_t n = frame.size();
  if (n < 20) return refuseFrame(why, "frame under 20 bytes", false);
  if (readU32(frame.data(), 0) != kLegacyPrefix || readU32(frame.data(), n - 4) != kLegacySuffix) {
    return rejected("header or footer not 0x55aa", why);
  }
  // The last 36 bytes are a 32-byte HMAC and the 4-byte footer; without this test, n - 36 would
  // wrap around for shorter frames.
  if (n <= 35) return refuseFrame(why, "data length is error, max < 36");
  const Bytes mac = hmacSha256(frame.data(), n - 36, key);
  // The HMAC is verified before any header field is read, so a model rejected here has index 0 and
  // type 0.
  if (!constantTimeEqual(mac.data(), frame.data() + n - 36, 32)) return rejected("sha256 error", why);
  Model m;
  m.index = static_cast<int32_t>(readU32(frame.data(), 4));
  m.type = static_cast<int32_t>(readU32(frame.data(), 8));
  const uint32_t length = readU32(frame.data(), 12);
  m.code = static_cast<int32_t>(readU32(frame.data(), 16));
  if (length < 40 || size_t{length} - 40 > n - 20 - 36) {
    // The HMAC has already matched at this point, so the rejection can carry the frame's index and
    // type, which lets the receiver relate it to a request.
    Model bad = rejected("data length is error", why);
    bad.index = m.index;
    bad.type = m.type;
    return bad;
  }
  // length includes 40 bytes beside the payload: return code 4, HMAC 32, footer 4. A length of 56
  // thus yields 16 payload bytes from offset 20. They stay encrypted, and body is left null for
  // the caller to fill after decryption.
  m.data.assign(frame.begin() + 20, frame.begin() + 20 + (length - 40));
  return m;
}

std::optional<Model> Model::_legacy_responseWithFrame(const Bytes& frame, std::string_view gwId, std::string_view lpv,
                                                      std::string_view localKey, const Bytes& localKeyData, bool isTcp,
                                                      std::string* why) {
  // The HMAC form needs TCP, version 3.4 or later and a local key. localKey merely decides the
  // branch; the HMAC itself is computed with localKeyData, so both must describe the same key.
  if (isTcp && lpvAtLeast(lpvValue(lpv), 3.4) && !localKey.empty()) {
    return vanyxCore_lanParseResponseWithData(frame, localKeyData, why);
  }
  return vanyxCore_lanParseResponseWithDataIsTcp(frame, isTcp, gwId, lpv, localKey, why);
}

std::optional<Model> Model::_3_5_responseWithFrame(const Bytes& frame, std::string_view gwId, std::string_view localKey,
                                                   const Bytes& localKeyData, std::string* why) {
  (void)localKey;
  const size_t n = frame.size();
  if (n < 22) return refuseFrame(why, "frame under 22 bytes", false);
  if (readU32(frame.data(), 0) != kGcmPrefix) return refuseFrame(why, "header not match 0x6699");
  Model m;
  m.index = static_cast<int32_t>(readU32(frame.data(), 6));
  m.type = static_cast<int32_t>(readU32(frame.data(), 10));
  const uint32_t length = readU32(frame.data(), 14);
  // length counts the 12-byte nonce, the ciphertext and the 16-byte tag. The least accepted value,
  // 32, leaves 4 bytes of plaintext.
  if (length <= 31) return refuseFrame(why, "wrong length");
  // Around length there are 18 bytes before it and a 4-byte footer after it, so length 32 needs 54
  // bytes with the footer at offset 50. Bytes beyond that are tolerated, unlike in the checksum
  // form.
  if (n < size_t{length} + 22) {
    return refuseFrame(why, fmt::format("wrong length.({}, {}, {})", size_t{length} + 22, n, gwId));
  }
  if (readU32(frame.data(), size_t{length} + 18) != kGcmSuffix) return refuseFrame(why, "tail not match 0x9966");
  // The nonce, the authenticated header and the sealed part are read in place.
  const std::span<const uint8_t> whole(frame);
  // For length 32 the nonce is bytes 18 to 29 and the sealed part the 20 bytes from 30. The
  // authenticated header is bytes 4 to 17, so a change to index, type or length makes decryption
  // fail although those fields travel in the clear.
  const auto nonce = whole.subspan(18, 12);
  const auto aad = whole.subspan(4, 14);
  const auto sealed = whole.subspan(30, length - 12);
  // Declared outside the conditional so that the reference `key` has an object to bind to that
  // lives through the decryption.
  Bytes hotspotKey;
  if (m.type == kLanTypeHotspotPlus) hotspotKey = VanyxSmartSocketChannelConfig::sharedInstance().zigbeeActiveKey();
  const Bytes& key = m.type == kLanTypeHotspotPlus ? hotspotKey : localKeyData;
  auto plain = aesGcmDecrypt(sealed, key, nonce, aad);
  if (!plain) return refuseFrame(why, "vanyxsdk_aes128GCMDencrypt error: EVP_DecryptFinal tag failed");
  // Length above 31 leaves at least the 4-byte return code in the plaintext.
  m.code = static_cast<int32_t>(readU32(plain->data(), 0));
  // The return code is cut off, so data holds just the decrypted payload.
  plain->erase(plain->begin(), plain->begin() + 4);
  m.data = std::move(*plain);
  if (m.code != 0) {
    m.error = vanyxCore_UTF8String(m.data);
  } else if (Value obj = frameObjectOf(m.data); obj.is_object()) {
    m.body = std::move(obj);
  } else {
    // A payload that is no JSON object lands in error although code is 0. A filled error is
    // therefore no proof of failure; code decides.
    m.error = vanyxCore_UTF8String(m.data);
  }
  return m;
}

std::optional<Model> Model::tcpResponseWithFrame(const Bytes& frame, std::string_view gwId, std::string_view lpv,
                                                 std::string_view localKey, const Bytes& localKeyData) {
  const double version = lpvValue(lpv);
  if (lpvAbove35(version)) {
    VANYX_LOGE(kSocketLogModule, "unsupport lpv: {}", lpv);
    return std::nullopt;
  }
  if (lpvIs35(version)) return _3_5_responseWithFrame(frame, gwId, localKey, localKeyData);
  return _legacy_responseWithFrame(frame, gwId, lpv, localKey, localKeyData, true);
}

std::vector<Model> Model::responseWithData(const Bytes& chunk, std::string_view gwId, std::string_view lpv,
                                           std::string_view localKey, const Bytes& localKeyData) {
  std::vector<Model> out;
  const double version = lpvValue(lpv);
  // Checked before cutting, so an unsupported version is logged once per chunk and not once per
  // frame.
  if (lpvAbove35(version)) {
    VANYX_LOGE(kSocketLogModule, "unsupport lpv: {}", lpv);
    return out;
  }
  for (const Bytes& frame : cutFrames(lpvIs35(version) ? LanFrameFamily::Gcm : LanFrameFamily::Legacy, chunk)) {
    // A refused frame is skipped and the rest of the chunk is still parsed. Models with code -1
    // are kept in the result.
    if (auto m = tcpResponseWithFrame(frame, gwId, lpv, localKey, localKeyData)) out.push_back(std::move(*m));
  }
  return out;
}

std::vector<Model> Model::tcpResponseWithData(const Bytes& chunk, std::string_view gwId, std::string_view lpv,
                                              std::string_view localKey, const Bytes& localKeyData) {
  // The string views are copied into owned strings because the caller stops waiting after a time
  // limit, and the work may then outlive the buffers they point to.
  auto work = [chunk, gwId = std::string(gwId), lpv = std::string(lpv), localKey = std::string(localKey),
               localKeyData]() -> std::optional<std::vector<Model>> {
    return responseWithData(chunk, gwId, lpv, localKey, localKeyData);
  };
  // No result from the queue becomes an empty vector, which looks the same as a chunk without
  // usable frames.
  return runOnCoderQueue<std::vector<Model>>(work).value_or(std::vector<Model>{});
}

std::optional<Model> Model::responseWithFrame(const Bytes& datagram) {
  if (datagram.size() < 4) return std::nullopt;
  const uint32_t start = readU32(datagram.data(), 0);
  // The empty version and keys are enough: with isTcp false the checksum parser is chosen, and it
  // takes its keys from the channel config by type.
  if (start == kLegacyPrefix) return _legacy_responseWithFrame(datagram, "", "", "", Bytes{}, false);
  if (start == kGcmPrefix) {
    // The type occupies bytes 10 to 13 and is read here, before the parser's own length check,
    // because it selects the key.
    if (datagram.size() < 14) return std::nullopt;
    const int32_t type = static_cast<int32_t>(readU32(datagram.data(), 10));
    if (type == kLanTypeAppAnnouncement) return std::nullopt;  // our own announcement, heard back
    auto& config = VanyxSmartSocketChannelConfig::sharedInstance();
    const bool broadcast = type == kLanTypeEncryptedDiscovery || type == kLanTypeDiscovery35;
    return _3_5_responseWithFrame(datagram, "", "", broadcast ? config.broadcastKey() : config.sendKey());
  }
  return std::nullopt;
}

std::vector<Model> Model::udpResponseWithData(const Bytes& datagram) {
  auto work = [datagram]() -> std::optional<std::vector<Model>> {
    std::vector<Model> out;
    if (auto m = responseWithFrame(datagram)) out.push_back(std::move(*m));
    return out;
  };
  return runOnCoderQueue<std::vector<Model>>(work).value_or(std::vector<Model>{});
}

}  // namespace vanyx
