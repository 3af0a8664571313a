// VanyxVendorMeshSettings: the factory credentials of vendor-mesh nodes, which a deployment may change. A
// factory-fresh node takes only these, so each default is the value the nodes ship with: the mesh name
// "idle_in_fog", the password "870219" and the long-term key handed to every node that joins a mesh. Safe
// from any thread. The values are secrets of the mesh: never log them.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

#include "foundation/never_destroyed.h"

namespace vanyx {

inline constexpr std::string_view kVanyxVendorMeshFactoryName = "idle_in_fog";
inline constexpr std::string_view kVanyxVendorMeshFactoryPassword = "870219";

class VanyxVendorMeshSettings {
 public:
  static VanyxVendorMeshSettings& sharedInstance();

  std::string factoryMeshName() const;
  void setFactoryMeshName(std::string name);
  std::string factoryMeshPassword() const;
  void setFactoryMeshPassword(std::string password);
  // Copied with four zero bytes into the session record when a node confirms its new address.
  std::array<uint8_t, 16> longTermKey() const;
  void setLongTermKey(const std::array<uint8_t, 16>& key);

  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxVendorMeshSettings>;
  VanyxVendorMeshSettings();
  mutable std::mutex mutex_;
  std::string factoryMeshName_;
  std::string factoryMeshPassword_;
  std::array<uint8_t, 16> longTermKey_{};
};

}  // namespace vanyx
