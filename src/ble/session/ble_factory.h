// VanyxBLEFactory: equips a session object with the pairing manager, session manager, frame codec and packet
// layer of its protocol generation, chosen by the advertisement's bleType alone (2 Classic, 3 Plus, 4 Classic
// dual mode, 5 and 10 Security, 6, 7, 9 and 11 Security dual mode, 8 Security with Zigbee module; every
// other value the Security row).
#pragma once

#include <cstdint>
#include <memory>

#include "ble/core/device_info_protocol.h"

namespace vanyx {

class VanyxBLEActiveProtocol;
class VanyxBLEConfigProtocol;
class VanyxBLECryptologyProtcol;
class VanyxBLEWriteNotifyProtocol;

enum class VanyxBLEGeneration { Classic, Plus, ClassicDualMode, Secret, SecretDualMode, SecretZigbee };

class VanyxBLEFactory {
 public:
  static VanyxBLEGeneration generationOfType(int64_t bleType);

  // Fills the session's pairing, session and (for devices identified by MAC) local activation managers and
  // gives the session manager its codec and packet layer, the layer's delegate being the session manager.
  static void distributionMgr(const VanyxBLEDevicePtr& device);
  // Fresh instances of each column: every generation has its pairing, session, codec and packet-layer class.
  static std::shared_ptr<VanyxBLEActiveProtocol> fetchActiveWithType(int64_t bleType);
  static std::shared_ptr<VanyxBLEConfigProtocol> fetchConfigWithType(int64_t bleType);
  static std::shared_ptr<VanyxBLECryptologyProtcol> fetchCYWithType(int64_t bleType);
  static std::shared_ptr<VanyxBLEWriteNotifyProtocol> fetchWNWithType(int64_t bleType);
};

}  // namespace vanyx
