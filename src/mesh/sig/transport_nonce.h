// TransportNonce: the four 13-byte CCM nonces of the Mesh Profile (network, application, device, proxy).
#pragma once

#include <cstdint>

#include "foundation/bytes.h"

namespace vanyx {

class TransportNonce {
 public:
  enum Type : uint32_t { Network = 0, Application = 1, Device = 2, Proxy = 3 };

  // 00, CTL << 7 | TTL, SEQ, SRC, 00 00, IV index.
  static TransportNonce initNetworkNonceWithIVIndex(const Bytes& ivIndex, const Bytes& ctl, const Bytes& ttl,
                                                    const Bytes& seq, const Bytes& src);
  // 01, ASZMIC (0x80 when segmented with SZMIC 1), SEQ, SRC, DST, IV index.
  static TransportNonce initAppNonceWithIVIndex(const Bytes& ivIndex, bool isSegmented, bool szMIC, const Bytes& seq,
                                                const Bytes& src, const Bytes& dst);
  // 02, the same second byte, SEQ, SRC, DST, IV index.
  static TransportNonce initDeviceNonceWithIVIndex(const Bytes& ivIndex, bool isSegmented, bool szMIC,
                                                   const Bytes& seq, const Bytes& src, const Bytes& dst);
  // 03, 00, SEQ, SRC, 00 00, IV index.
  static TransportNonce initProxyNonceWithIVIndex(const Bytes& ivIndex, const Bytes& seq, const Bytes& src);

  Type type() const { return type_; }
  // 13 bytes; empty when an input had the wrong length.
  const Bytes& data() const { return data_; }

 private:
  static TransportNonce make(Type type, uint8_t second, const Bytes& seq, const Bytes& src, const Bytes& dst,
                             const Bytes& ivIndex);
  Type type_ = Network;
  Bytes data_;
};

}  // namespace vanyx
