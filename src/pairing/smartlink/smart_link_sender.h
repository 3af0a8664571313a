// The EZ smart-link sender: puts one run of the two encodings on the air, as two passes of a preamble phase
// and five data rounds, one datagram every packet delay, through the SDK's datagram sender from the Wi-Fi
// interface. One run at a time, on the sender's own serial queue; every wait goes through the SDK clock.
//
// A stop ends the run before its next datagram, cuts a round pause and cancels a start still waiting for
// its begin; a start issued after a stop runs (it is never dropped because an older run is winding down).
// A start while a run is active is dropped.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

// Where and how the smart link sends. The defaults are what the devices listen for.
struct VanyxSmartLinkSettings {
  std::string broadcastHost = "255.255.255.255";
  uint16_t broadcastPort = 30011;
  uint16_t multicastPort = 30012;
  // The devices' key for the password field (16 bytes).
  std::string multicastKey = "q8wz2mkv7rtb5xne";
};

// The pace of one run.
struct VanyxSmartLinkPace {
  Duration packetDelay = std::chrono::milliseconds(5);
  Duration roundPause = std::chrono::seconds(2);
  int budget = 1000;
  int multicastRepeats = 1;
  int broadcastRepeats = 1;
};

class VanyxSmartLinkSender {
 public:
  static VanyxSmartLinkSender& sharedInstance();

  static VanyxSmartLinkSettings settings();
  static void setSettings(VanyxSmartLinkSettings settings);

  // Begins a run after `startDelay` unless a stop comes first. Returns at once; any thread.
  void start(std::string ssid, std::string password, std::string token, Duration startDelay,
             VanyxSmartLinkPace pace = {});
  // Ends the current run and cancels the starts issued before. Returns at once; any thread.
  void stop();

  // True while a run is sending (for tests: waits for the sender's queue first).
  bool isRunning();

  struct Impl;

 private:
  friend class NeverDestroyed<VanyxSmartLinkSender>;
  VanyxSmartLinkSender();
  Impl* impl_;
};

}  // namespace vanyx
