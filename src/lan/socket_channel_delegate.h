// VanyxSmartSocketChannelDelegate: what the LAN socket channel tells its listeners. Every callback is
// optional and runs on the main queue.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/error.h"

namespace vanyx {

class VanyxSmartSocketChannel;
class VanyxSmartSocketReadModel;

class VanyxSmartSocketChannelDelegate {
 public:
  virtual ~VanyxSmartSocketChannelDelegate() = default;
  // A connection is usable: after connecting, or after the key agreement for 3.4 and later.
  virtual void socketDidTcpConnected(VanyxSmartSocketChannel& /*channel*/, const std::string& /*devId*/) {}
  // Every frame received over TCP that was not stopped; `tag` is always 0.
  virtual void socketDidReceiveTcpData(VanyxSmartSocketChannel& /*channel*/,
                                       const VanyxSmartSocketReadModel& /*model*/, long /*tag*/,
                                       const std::string& /*devId*/) {}
  // A connection or connection attempt ended.
  virtual void socketDidTcpDisconnect(VanyxSmartSocketChannel& /*channel*/, const std::string& /*devId*/,
                                      const std::optional<VanyxError>& /*error*/) {}
  // A datagram with a body that passed the discovery checks.
  virtual void socketDidReceiveUdpData(VanyxSmartSocketChannel& /*channel*/,
                                       const VanyxSmartSocketReadModel& /*model*/) {}
  // A UDP socket closed; the second form also gives its port (0 when it was no longer recorded).
  virtual void socketDidUdpClose(VanyxSmartSocketChannel& /*channel*/, const std::optional<VanyxError>& /*error*/) {}
  virtual void socketDidUdpClosePort(VanyxSmartSocketChannel& /*channel*/, uint16_t /*port*/,
                                     const std::optional<VanyxError>& /*error*/) {}
};

}  // namespace vanyx
