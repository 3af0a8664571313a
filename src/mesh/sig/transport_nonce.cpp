#include "mesh/sig/transport_nonce.h"

namespace vanyx {

TransportNonce TransportNonce::make(Type type, uint8_t second, const Bytes& seq, const Bytes& src, const Bytes& dst,
                                    const Bytes& ivIndex) {
  TransportNonce nonce;
  nonce.type_ = type;
  if (seq.size() != 3 || src.size() != 2 || dst.size() != 2 || ivIndex.size() != 4) return nonce;
  nonce.data_.reserve(13);
  nonce.data_.push_back(static_cast<uint8_t>(type));
  nonce.data_.push_back(second);
  nonce.data_.insert(nonce.data_.end(), seq.begin(), seq.end());
  nonce.data_.insert(nonce.data_.end(), src.begin(), src.end());
  nonce.data_.insert(nonce.data_.end(), dst.begin(), dst.end());
  nonce.data_.insert(nonce.data_.end(), ivIndex.begin(), ivIndex.end());
  return nonce;
}

TransportNonce TransportNonce::initNetworkNonceWithIVIndex(const Bytes& ivIndex, const Bytes& ctl, const Bytes& ttl,
                                                           const Bytes& seq, const Bytes& src) {
  const uint8_t c = ctl.empty() ? 0 : ctl[0];
  const uint8_t t = ttl.empty() ? 0 : ttl[0];
  return make(Network, static_cast<uint8_t>((c & 1) << 7 | (t & 0x7F)), seq, src, Bytes(2, 0), ivIndex);
}

TransportNonce TransportNonce::initAppNonceWithIVIndex(const Bytes& ivIndex, bool isSegmented, bool szMIC,
                                                       const Bytes& seq, const Bytes& src, const Bytes& dst) {
  return make(Application, isSegmented && szMIC ? 0x80 : 0x00, seq, src, dst, ivIndex);
}

TransportNonce TransportNonce::initDeviceNonceWithIVIndex(const Bytes& ivIndex, bool isSegmented, bool szMIC,
                                                          const Bytes& seq, const Bytes& src, const Bytes& dst) {
  return make(Device, isSegmented && szMIC ? 0x80 : 0x00, seq, src, dst, ivIndex);
}

TransportNonce TransportNonce::initProxyNonceWithIVIndex(const Bytes& ivIndex, const Bytes& seq, const Bytes& src) {
  return make(Proxy, 0x00, seq, src, Bytes(2, 0), ivIndex);
}

}  // namespace vanyx
