#include "testbed/ble/mesh/mesh_node_core.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "foundation/crypto/ccm.h"
#include "foundation/crypto/cmac.h"

namespace vanyx::testbed {
namespace {

Bytes meshCoreAscii(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes meshCoreCat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes meshCoreCmac(const Bytes& key, const Bytes& data) {
  auto mac = vanyxsdk_aesCMAC(data, key);
  if (!mac) throw std::runtime_error("AES-CMAC failed");
  return *mac;
}

Bytes meshCoreBe(uint64_t value, size_t bytes) {
  Bytes out(bytes);
  for (size_t i = 0; i < bytes; ++i) out[bytes - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
  return out;
}

uint64_t meshCoreNum(const Bytes& b, size_t at, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
  return v;
}

Bytes meshCoreSlice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(to));
}

Bytes meshCoreNonce(uint8_t type, uint8_t second, uint32_t seq, uint16_t src, uint16_t dst, uint32_t iv) {
  return meshCoreCat({Bytes{type, second}, meshCoreBe(seq, 3), meshCoreBe(src, 2), meshCoreBe(dst, 2), meshCoreBe(iv, 4)});
}

}  // namespace

// ---- the Mesh Profile security toolbox

Bytes MeshCoreCrypto::s1(const Bytes& m) { return meshCoreCmac(Bytes(16, 0), m); }

Bytes MeshCoreCrypto::k1(const Bytes& n, const Bytes& salt, const Bytes& p) { return meshCoreCmac(meshCoreCmac(salt, n), p); }

MeshCoreNetworkKeys MeshCoreCrypto::k2(const Bytes& netKey) {
  const Bytes t = meshCoreCmac(s1(meshCoreAscii("smk2")), netKey);
  const Bytes p{0x00};
  const Bytes t1 = meshCoreCmac(t, meshCoreCat({p, Bytes{0x01}}));
  const Bytes t2 = meshCoreCmac(t, meshCoreCat({t1, p, Bytes{0x02}}));
  const Bytes t3 = meshCoreCmac(t, meshCoreCat({t2, p, Bytes{0x03}}));
  return MeshCoreNetworkKeys{static_cast<uint8_t>(t1[15] & 0x7F), t2, t3};
}

Bytes MeshCoreCrypto::k3(const Bytes& netKey) {
  const Bytes t = meshCoreCmac(s1(meshCoreAscii("smk3")), netKey);
  const Bytes r = meshCoreCmac(t, meshCoreCat({meshCoreAscii("id64"), Bytes{0x01}}));
  return meshCoreSlice(r, 8, 16);
}

uint8_t MeshCoreCrypto::k4(const Bytes& appKey) {
  const Bytes t = meshCoreCmac(s1(meshCoreAscii("smk4")), appKey);
  return meshCoreCmac(t, meshCoreCat({meshCoreAscii("id6"), Bytes{0x01}}))[15] & 0x3F;
}

Bytes MeshCoreCrypto::e(const Bytes& key, const Bytes& block) {
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  Bytes out(32);
  int len = 0, tail = 0;
  if (!ctx || key.size() != 16 || block.size() != 16 ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), out.data(), &len, block.data(), 16) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), out.data() + len, &tail) != 1)
    throw std::runtime_error("AES-ECB failed");
  out.resize(16);
  return out;
}

Bytes MeshCoreCrypto::identityKey(const Bytes& netKey) {
  return k1(netKey, s1(meshCoreAscii("nkik")), meshCoreCat({meshCoreAscii("id128"), Bytes{0x01}}));
}

Bytes MeshCoreCrypto::nodeIdentityHash(const Bytes& netKey, const Bytes& random8, uint16_t address) {
  const Bytes block = meshCoreCat({Bytes(6, 0), random8, meshCoreBe(address, 2)});
  return meshCoreSlice(e(identityKey(netKey), block), 8, 16);
}

// ---- node

MeshNodeCore::MeshNodeCore(Config config)
    : config_(std::move(config)), keys_(MeshCoreCrypto::k2(config_.netKey)), seq_(config_.seq) {}

Bytes MeshNodeCore::encodeNetworkPdu(bool ctl, uint8_t ttl, uint16_t src, uint16_t dst, const Bytes& transportPdu,
                                     std::optional<uint32_t> seq, bool proxyNonce) {
  const uint32_t s = seq ? *seq : nextSeq();
  const uint32_t iv = config_.ivIndex;
  const uint8_t ctlTtl = static_cast<uint8_t>((ctl ? 0x80 : 0) | (ttl & 0x7F));
  const Bytes n = proxyNonce ? meshCoreNonce(0x03, 0x00, s, src, 0, iv) : meshCoreNonce(0x00, ctlTtl, s, src, 0, iv);
  const auto sealed = vanyxsdk_aes128CCMEncrypt(meshCoreCat({meshCoreBe(dst, 2), transportPdu}), keys_.encryptionKey, n, ctl ? 8 : 4);
  if (!sealed) throw std::runtime_error("network CCM failed");
  const Bytes pecb = MeshCoreCrypto::e(keys_.privacyKey, meshCoreCat({Bytes(5, 0), meshCoreBe(iv, 4), meshCoreSlice(*sealed, 0, 7)}));
  Bytes header = meshCoreCat({Bytes{ctlTtl}, meshCoreBe(s, 3), meshCoreBe(src, 2)});
  for (size_t i = 0; i < 6; ++i) header[i] ^= pecb[i];
  return meshCoreCat({Bytes{static_cast<uint8_t>((iv & 1) << 7 | keys_.nid)}, header, *sealed});
}

std::optional<MeshNodeCore::Decoded> MeshNodeCore::decodeNetworkPdu(const Bytes& pdu, bool proxyNonce) const {
  if (pdu.size() < 14 || (pdu[0] & 0x7F) != keys_.nid) return std::nullopt;
  uint32_t iv = config_.ivIndex;
  if ((pdu[0] >> 7) != (iv & 1)) iv -= 1;
  const Bytes pecb = MeshCoreCrypto::e(keys_.privacyKey, meshCoreCat({Bytes(5, 0), meshCoreBe(iv, 4), meshCoreSlice(pdu, 7, 14)}));
  Bytes header = meshCoreSlice(pdu, 1, 7);
  for (size_t i = 0; i < 6; ++i) header[i] ^= pecb[i];
  Decoded d;
  d.ctl = header[0] & 0x80;
  d.ttl = header[0] & 0x7F;
  d.seq = static_cast<uint32_t>(meshCoreNum(header, 1, 3));
  d.src = static_cast<uint16_t>(meshCoreNum(header, 4, 2));
  const size_t mic = d.ctl ? 8 : 4;
  if (pdu.size() < 7 + 3 + mic) return std::nullopt;
  const Bytes n = proxyNonce ? meshCoreNonce(0x03, 0x00, d.seq, d.src, 0, iv) : meshCoreNonce(0x00, header[0], d.seq, d.src, 0, iv);
  const auto plain = vanyxsdk_aes128CCMDecrypt(meshCoreSlice(pdu, 7, pdu.size() - mic), keys_.encryptionKey, n,
                                               meshCoreSlice(pdu, pdu.size() - mic, pdu.size()));
  if (!plain || plain->size() < 3) return std::nullopt;
  d.dst = static_cast<uint16_t>(meshCoreNum(*plain, 0, 2));
  d.transportPdu = meshCoreSlice(*plain, 2, plain->size());
  return d;
}

Bytes MeshNodeCore::sealAccess(const Bytes& access, bool useAppKey, uint32_t seq, uint16_t src, uint16_t dst,
                               bool szMIC) const {
  const Bytes n = meshCoreNonce(useAppKey ? 0x01 : 0x02, szMIC ? 0x80 : 0x00, seq, src, dst, config_.ivIndex);
  const auto sealed =
      vanyxsdk_aes128CCMEncrypt(access, useAppKey ? config_.appKey : config_.deviceKey, n, szMIC ? 8 : 4);
  if (!sealed) throw std::runtime_error("access CCM failed");
  return *sealed;
}

std::vector<Bytes> MeshNodeCore::segmentAndSend(uint16_t dst, bool ctl, uint8_t header, bool szMIC,
                                                const Bytes& upper, uint8_t ttl) {
  const size_t size = ctl ? 8 : 12;
  const size_t count = (upper.size() + size - 1) / size;
  const uint16_t seqZero = seq_ & 0x1FFF;
  const uint8_t segN = static_cast<uint8_t>(count - 1);
  Outgoing kept{dst, ctl, {}};
  std::vector<Bytes> pdus;
  for (size_t i = 0; i < count; ++i) {
    const Bytes segment = meshCoreCat({Bytes{static_cast<uint8_t>(0x80 | header),
                                     static_cast<uint8_t>((szMIC ? 0x80 : 0) | seqZero >> 6),
                                     static_cast<uint8_t>((seqZero & 0x3F) << 2 | i >> 3),
                                     static_cast<uint8_t>((i & 7) << 5 | segN)},
                               meshCoreSlice(upper, i * size, std::min(upper.size(), (i + 1) * size))});
    kept.segments.push_back(segment);
    pdus.push_back(encodeNetworkPdu(ctl, ttl, config_.address, dst, segment));
  }
  if (dst < 0x8000 && dst != 0) outgoingSegments_[seqZero] = std::move(kept);
  return pdus;
}

std::vector<Bytes> MeshNodeCore::sendAccess(uint16_t dst, const Bytes& access, bool useAppKey, bool szMIC,
                                            std::optional<uint8_t> ttl) {
  const uint8_t t = ttl.value_or(config_.ttl);
  const uint8_t header = useAppKey ? static_cast<uint8_t>(0x40 | MeshCoreCrypto::k4(config_.appKey)) : 0x00;
  const size_t mic = szMIC ? 8 : 4;
  if (!szMIC && access.size() + mic <= 15) {
    const Bytes upper = sealAccess(access, useAppKey, seq_, config_.address, dst, false);
    return {encodeNetworkPdu(false, t, config_.address, dst, meshCoreCat({Bytes{header}, upper}))};
  }
  // The nonce of a segmented message carries SeqAuth, the SEQ of its first segment.
  const Bytes upper = sealAccess(access, useAppKey, seq_, config_.address, dst, szMIC);
  return segmentAndSend(dst, false, header, szMIC, upper, t);
}

std::vector<Bytes> MeshNodeCore::sendAccessFrom(uint16_t src, uint16_t dst, const Bytes& access, bool useAppKey) {
  if (src == config_.address || access.size() + 4 > 15) return sendAccess(dst, access, useAppKey);
  const uint8_t header = useAppKey ? static_cast<uint8_t>(0x40 | MeshCoreCrypto::k4(config_.appKey)) : 0x00;
  const Bytes upper = sealAccess(access, useAppKey, seq_, src, dst, false);
  return {encodeNetworkPdu(false, config_.ttl, src, dst, meshCoreCat({Bytes{header}, upper}))};
}

std::vector<Bytes> MeshNodeCore::sendControl(uint16_t dst, uint8_t opcode, const Bytes& parameters,
                                             std::optional<uint8_t> ttl) {
  const uint8_t t = ttl.value_or(config_.ttl);
  if (parameters.size() <= 11) return {encodeNetworkPdu(true, t, config_.address, dst, meshCoreCat({Bytes{opcode}, parameters}))};
  return segmentAndSend(dst, true, opcode & 0x7F, false, parameters, t);
}

bool MeshNodeCore::acceptReplay(uint16_t src, uint32_t seq) const {
  const auto it = replay_.find(src);
  return it == replay_.end() || (uint64_t{config_.ivIndex} << 24 | seq) > it->second;
}

bool MeshNodeCore::isForMe(uint16_t dst) const {
  if (dst == 0xFFFF || (dst >= config_.address && dst - config_.address < std::max<uint16_t>(config_.elementCount, 1)))
    return true;
  for (uint16_t g : groups_)
    if (g == dst) return true;
  return false;
}

Bytes MeshNodeCore::ackPdu(uint16_t to, uint16_t seqZero, uint32_t blockAck) {
  const Bytes params = meshCoreCat({meshCoreBe(static_cast<uint32_t>(seqZero) << 2, 2), meshCoreBe(blockAck, 4)});
  return encodeNetworkPdu(true, config_.ttl, config_.address, to, meshCoreCat({Bytes{0x00}, params}));
}

void MeshNodeCore::deliverUpper(uint16_t src, uint16_t dst, uint8_t ttl, bool ctl, uint8_t header, bool szMIC,
                                bool segmented, uint32_t seq, const Bytes& upper) {
  Received r;
  r.src = src;
  r.dst = dst;
  r.seq = seq;
  r.ttl = ttl;
  r.ctl = ctl;
  r.segmented = segmented;
  if (ctl) {
    r.opcode = header & 0x7F;
    r.parameters = upper;
  } else {
    const bool akf = header & 0x40;
    if (akf && (header & 0x3F) != MeshCoreCrypto::k4(config_.appKey)) return;
    const size_t mic = szMIC ? 8 : 4;
    if (upper.size() <= mic) return;
    const Bytes n = meshCoreNonce(akf ? 0x01 : 0x02, szMIC ? 0x80 : 0x00, seq, src, dst, config_.ivIndex);
    const auto plain = vanyxsdk_aes128CCMDecrypt(meshCoreSlice(upper, 0, upper.size() - mic),
                                                 akf ? config_.appKey : config_.deviceKey, n,
                                                 meshCoreSlice(upper, upper.size() - mic, upper.size()));
    if (!plain) return;
    r.appKey = akf;
    r.access = *plain;
  }
  replay_[src] = uint64_t{config_.ivIndex} << 24 | seq;
  received_.push_back(std::move(r));
}

void MeshNodeCore::receiveNetworkPdu(const Bytes& pdu) {
  const auto d = decodeNetworkPdu(pdu);
  if (!d || !isForMe(d->dst) || d->transportPdu.empty()) return;
  const Bytes& t = d->transportPdu;
  const bool seg = t[0] & 0x80;
  if (!seg) {
    if (!acceptReplay(d->src, d->seq)) {
      ++droppedReplays_;
      return;
    }
    if (d->ctl && (t[0] & 0x7F) == 0x00 && t.size() == 7) {
      // A segment acknowledgement of one of the node's own messages.
      replay_[d->src] = uint64_t{config_.ivIndex} << 24 | d->seq;
      const uint16_t seqZero = static_cast<uint16_t>(meshCoreNum(t, 1, 2) >> 2 & 0x1FFF);
      const uint32_t block = static_cast<uint32_t>(meshCoreNum(t, 3, 4));
      Received r;
      r.src = d->src;
      r.dst = d->dst;
      r.seq = d->seq;
      r.ctl = true;
      r.opcode = 0;
      r.parameters = meshCoreSlice(t, 1, t.size());
      received_.push_back(r);
      const auto it = outgoingSegments_.find(seqZero);
      if (it == outgoingSegments_.end() || it->second.dst != d->src) return;
      if (block == 0) {
        outgoingSegments_.erase(it);
        return;
      }
      bool missing = false;
      for (size_t i = 0; i < it->second.segments.size(); ++i) {
        if (block & (1u << i)) {
          it->second.segments[i].clear();
        } else if (!it->second.segments[i].empty()) {
          missing = true;
          outgoing_.push_back(encodeNetworkPdu(it->second.ctl, config_.ttl, config_.address, it->second.dst,
                                               it->second.segments[i]));
        }
      }
      if (!missing) outgoingSegments_.erase(it);
      return;
    }
    deliverUpper(d->src, d->dst, d->ttl, d->ctl, t[0], false, false, d->seq, meshCoreSlice(t, 1, t.size()));
    return;
  }
  if (t.size() < 5) return;
  const bool szMIC = !d->ctl && (t[1] & 0x80);
  const uint16_t seqZero = static_cast<uint16_t>((t[1] & 0x7F) << 6 | t[2] >> 2);
  const uint8_t segO = static_cast<uint8_t>((t[2] & 3) << 3 | t[3] >> 5);
  const uint8_t segN = t[3] & 0x1F;
  const uint32_t seqAuth = d->seq - ((d->seq - seqZero) & 0x1FFF);
  if (segO > segN) return;
  auto& entry = incoming_[{d->src, seqZero}];
  if (entry.segments.empty() || entry.seqAuth != seqAuth) {
    if (!acceptReplay(d->src, seqAuth)) {
      ++droppedReplays_;
      return;
    }
    entry = Incoming{segN, seqAuth, d->ctl, szMIC, static_cast<uint8_t>(t[0] & 0x7F), d->dst, d->ttl, {}, false};
  }
  if (entry.complete) {
    if (d->dst == config_.address) outgoing_.push_back(ackPdu(d->src, seqZero, (1u << (segN + 1)) - 1));
    return;
  }
  entry.segments[segO] = meshCoreSlice(t, 4, t.size());
  if (entry.segments.size() < size_t{entry.segN} + 1) return;
  entry.complete = true;
  Bytes upper;
  for (const auto& [o, bytes] : entry.segments) upper.insert(upper.end(), bytes.begin(), bytes.end());
  if (d->dst == config_.address)
    outgoing_.push_back(ackPdu(d->src, seqZero, entry.segN == 31 ? 0xFFFFFFFFu : (1u << (entry.segN + 1)) - 1));
  deliverUpper(d->src, d->dst, entry.ttl, entry.ctl, entry.header, entry.szMIC, true, seqAuth, upper);
}

std::optional<Bytes> MeshNodeCore::acknowledgeNow(uint16_t src, uint16_t seqZero) {
  const auto it = incoming_.find({src, seqZero});
  if (it == incoming_.end()) return std::nullopt;
  uint32_t block = 0;
  for (const auto& [o, bytes] : it->second.segments) block |= 1u << o;
  return ackPdu(src, seqZero, block);
}

bool MeshNodeCore::isIncomplete(uint16_t src, uint16_t seqZero) const {
  const auto it = incoming_.find({src, seqZero});
  return it != incoming_.end() && !it->second.complete && !it->second.segments.empty();
}

void MeshNodeCore::receiveProxyPdu(const Bytes& piece) {
  if (piece.empty()) return;
  const uint8_t sar = piece[0] >> 6;
  const uint8_t type = piece[0] & 0x3F;
  const Bytes body = meshCoreSlice(piece, 1, piece.size());
  if (sar == 0 || sar == 1) proxyBuffer_.clear();
  proxyBuffer_.insert(proxyBuffer_.end(), body.begin(), body.end());
  if (sar == 1 || sar == 2) return;
  const Bytes pdu = std::move(proxyBuffer_);
  proxyBuffer_.clear();
  if (type == 0) {
    receiveNetworkPdu(pdu);
  } else if (type == 2) {
    const auto d = decodeNetworkPdu(pdu, true);
    if (!d || !d->ctl || d->dst != 0 || d->transportPdu.empty()) return;
    Received r;
    r.src = d->src;
    r.seq = d->seq;
    r.ttl = d->ttl;
    r.ctl = true;
    r.opcode = d->transportPdu[0];
    r.parameters = meshCoreSlice(d->transportPdu, 1, d->transportPdu.size());
    proxyConfigurations_.push_back(std::move(r));
  }
}

std::vector<MeshNodeCore::Received> MeshNodeCore::takeReceived() { return std::exchange(received_, {}); }
std::vector<Bytes> MeshNodeCore::takeOutgoing() { return std::exchange(outgoing_, {}); }
std::vector<MeshNodeCore::Received> MeshNodeCore::takeProxyConfigurations() {
  return std::exchange(proxyConfigurations_, {});
}

}  // namespace vanyx::testbed
