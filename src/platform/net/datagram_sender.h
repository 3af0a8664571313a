// The one road by which the SDK's own UDP datagrams that carry pairing data leave the process: the EZ smart
// link and the hotspot frames. The system sender puts them on the air from the named interface; a test
// installs its own sender to keep them on loopback and look at them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

struct VanyxOutgoingDatagram {
  Bytes payload;
  std::string host;  // IPv4 literal: unicast, broadcast or a multicast group
  uint16_t port = 0;
  // The interface to send from (its name), or empty for the system's choice.
  std::string interfaceName;
};

class VanyxDatagramSender {
 public:
  virtual ~VanyxDatagramSender() = default;
  // Sends one datagram. Answers 0 when it left, else the errno of the failure. May be called from any thread.
  virtual int send(const VanyxOutgoingDatagram& datagram) = 0;
};

// The sender in use: the system's unless another was installed.
std::shared_ptr<VanyxDatagramSender> vanyxsdk_datagramSender();
// Installs `sender` in place of the current one; null puts the system's back.
void vanyxsdk_installDatagramSender(std::shared_ptr<VanyxDatagramSender> sender);

}  // namespace vanyx
