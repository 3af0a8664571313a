// DemoEzPlug: the demo world's plug waiting for EZ pairing. It listens on a loopback port for the phone's
// smart link (only the broadcast stream's lengths carry it, so it survives the trip over loopback); once it
// heard the demo network's name and password with a register string whose token the cloud issued, it joins
// the network and registers with the cloud under that token. Anything else it heard is not for it: it keeps
// listening. The cloud takes the registration only under a token it issued and binds the plug into the home
// the token was issued for (its owner set), as it does every device that registers under a home's token:
// the token's device list names it, and the home lists it. The cloud's removal ("vanyx.m.device.reset", as a
// stopped pairing sends for what it found and did not finish) takes it out again, and the plug, reset,
// listens for a smart link anew. Not thread-safe: one thread (the world's watcher) drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_pairing.h"
#include "testbed/pairing/smart_link_listener.h"

namespace vanyx::testbed {

class DemoEzPlug {
 public:
  static constexpr const char* kDevId = "demo-ez-plug";

  // The plug of product `productId`, waiting for network `ssid` with `password`; it registers with `pairing`
  // and is filed in `homes`, both of which must outlive it. `noteSecret` hears each secret it comes to hold.
  DemoEzPlug(WorldPairing& pairing, WorldHomes& homes, std::string productId, std::string ssid,
             std::string password, std::function<void(const std::string&)> noteSecret);

  // Where it hears the smart link's broadcast stream (127.0.0.1).
  uint16_t port() const { return listener_.port(); }
  // One pass of the world's watcher: what it heard since the last pass, and, through `note`, what it did.
  void watch(const std::function<void(const std::string&)>& note);
  // Whether it is registered with the cloud now.
  bool registered() const { return registered_; }

 private:
  void hear(const SmartLinkCredentials& heard, const std::function<void(const std::string&)>& note);

  WorldPairing& pairing_;
  WorldHomes& homes_;
  std::string productId_;
  std::string ssid_;
  std::string password_;
  std::function<void(const std::string&)> noteSecret_;
  SmartLinkListener listener_;
  bool registered_ = false;
};

}  // namespace vanyx::testbed
