// DemoBeaconSwitch: the demo world's beacon switch, a version 1 beacon device waiting to be paired on the
// world's virtual radio. It announces its three activation adverts over and over until the cloud has
// registered it; the cloud registers it under the adverts it announced, files it in the home the app paired
// it into, and hands the app its beacon key, which the switch then hears from the app. It obeys the DP
// commands the app advertises to it and answers each, as version 1 beacons do.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/bluetooth/virtual_air.h"
#include "testbed/ble/beacon/simulated_beacons.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_beacons.h"

namespace vanyx::testbed {

class DemoBeaconSwitch {
 public:
  // The switch on `air`, known to `cloud`, with the record of product `productId`. `file` gets the home and
  // the record once the cloud registered the switch (on the cloud's thread), to file it where the world's
  // device reads and home lists find it; `noteSecret` hears each secret of the run.
  DemoBeaconSwitch(TestCloud& cloud, VirtualAir& air, const std::string& productId,
                   std::function<void(int64_t homeId, const Value& record)> file,
                   const std::function<void(const std::string&)>& noteSecret);

  // One pass of the world's watcher: the next activation advert while the switch is unpaired, and, through
  // `note`, its registration, the beacon key it heard and each DP command it obeyed.
  void watch(const std::function<void(const std::string&)>& note);

 private:
  WorldBeacons beacons_;
  std::shared_ptr<SimulatedV1Beacon> device_;
  int nextPacket_ = 0;
  std::chrono::steady_clock::time_point nextAdvert_{};
  bool registered_ = false;
  bool keyHeard_ = false;
  size_t commandsLogged_ = 0;
};

}  // namespace vanyx::testbed
