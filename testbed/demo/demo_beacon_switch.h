// DemoBeaconSwitch: the demo world's beacon switch, a version 1 beacon device waiting to be paired on the
// world's virtual radio. It announces its three activation adverts over and over until the cloud has
// registered it; the cloud registers it under the adverts it announced, files it in the home the app paired
// it into (the world's homes list it and its record answers the device reads), and hands the app its beacon
// key, which the switch then hears from the app. A removal by the app ("vanyx.m.device.reset", as a stopped
// pairing sends) takes it out of the home and the device reads again, and the switch, never having heard its
// key, announces itself anew. It obeys the DP commands the app advertises to it and answers each, as version
// 1 beacons do.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_beacons.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_pairing.h"

namespace vanyx::testbed {

class DemoBeaconSwitch {
 public:
  static constexpr const char* kDevId = "vdevdemobeaconsw0001";  // the id the cloud registers it under
  static constexpr const char* kMac = "dc23beac0001";

  // The switch on `air`, known to `cloud`, with the record of product `productId`; once registered it is
  // filed in `homes` and answers the device reads of `pairing`, which must outlive the cloud's calls.
  // `noteSecret` hears each secret of the run.
  DemoBeaconSwitch(TestCloud& cloud, WorldHomes& homes, WorldPairing& pairing, VirtualAir& air,
                   const std::string& productId, const std::function<void(const std::string&)>& noteSecret);

  // One pass of the world's watcher: the next activation advert while the switch is unpaired, and, through
  // `note`, its registration, its removal, the beacon key it heard and each DP command it obeyed.
  void watch(const std::function<void(const std::string&)>& note);

  // A switch slow to answer: it obeys (hears its key) but keeps its answers off the air until released.
  void holdAnswers(bool hold) { device_->holdAnswers(hold); }
  // Whether the cloud holds the switch registered now.
  bool registered() const { return beacons_.isRegistered(kMac); }
  // Device ids the cloud's removal ("vanyx.m.device.reset") was called with.
  std::vector<std::string> removals() const { return beacons_.resets(); }

 private:
  WorldBeacons beacons_;
  std::shared_ptr<SimulatedV1Beacon> device_;
  int nextPacket_ = 0;
  MonoTime nextAdvert_{};
  bool registered_ = false;
  bool keyHeard_ = false;
  size_t commandsLogged_ = 0;
};

}  // namespace vanyx::testbed
