// VanyxSmartHTTPDNS: host addresses from the region's HTTP DNS service, handed to the HTTP session's resolve
// hook so that a connection goes to the address while its certificate is still checked for the host name.
//
// The service answers GET https://<httpDnsHost>/v1/resolve?hosts=h1,h2 with
//   {"ttl": seconds, "hosts": {"h1": ["203.0.113.7", ...], ...}}
// Entries that are not IP address literals are ignored.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxSmartHTTPDNS {
 public:
  // The process-wide instance; making it installs it as the shared HTTP session's resolve hook.
  static VanyxSmartHTTPDNS& sharedInstance();

  // The on/off switch (off at start).
  bool isEnabled() const;
  void setEnabled(bool enabled);

  // While enabled: the address chosen before for `host` while it is still among the service's addresses,
  // else one picked at random (and remembered). None when off, degraded, or no address is held. A record
  // past its TTL still answers and is refreshed in the background.
  std::optional<std::string> getIpWithHost(const std::string& host);
  // Sets the degradation flag of the host's record (a degraded host resolves normally); no effect when the
  // host has no record.
  void setDegradationWithHost(const std::string& host, bool enable);

  // Asks the service for `hosts` and stores the answer. The completion (optional) runs on the main queue.
  void refreshWithHosts(std::vector<std::string> hosts,
                        std::function<void(std::optional<VanyxError> error)> completion = nullptr);
  // Forgets every record and switches off (tests).
  void reset();

  struct Impl;

 private:
  friend class NeverDestroyed<VanyxSmartHTTPDNS>;
  VanyxSmartHTTPDNS();
  std::shared_ptr<Impl> impl_;
};

}  // namespace vanyx
