// VanyxBLEMeshContext: the one process-wide record of the current vendor-mesh session (the connected node, the
// session key, the long-term key scratch, the auth key and its reassembly area, the uuid, the new address),
// shared by the channel, the pairing actions and the manager. Every field is read and written under one lock
// and returned by value. The session key lives only as long as the link it was agreed on: the channel clears
// it when the link drops and the record clears it at sign-out. Secrets here are never logged.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/never_destroyed.h"
#include "foundation/notification_center.h"
#include "mesh/vendor/model/ble_mesh_device_model.h"

namespace vanyx {

inline constexpr size_t kVanyxBLEMeshAuthKeyDataSize = 100;

class VanyxBLEMeshContext {
 public:
  static VanyxBLEMeshContext& sharedInstance();

  VanyxBleMeshDeviceModelPtr peripheral() const;
  void setPeripheral(VanyxBleMeshDeviceModelPtr peripheral);

  // The session key of the current login, or none before a login on this link.
  std::optional<std::array<uint8_t, 16>> sectionKey() const;
  void setSectionKey(const std::array<uint8_t, 16>& key);
  // Wipes the session key (link dropped, sign-out).
  void clearSectionKey();

  std::array<uint8_t, 20> tempbuffer() const;
  void setTempbuffer(const std::array<uint8_t, 20>& buffer);

  std::string authKey() const;
  void setAuthKey(std::string key);
  std::string uuid() const;
  void setUuid(std::string uuid);
  uint32_t newAddress() const;
  void setNewAddress(uint32_t address);

  // The auth-key reassembly area: cleared by each request, grown by each chunk.
  void clearAuthKeyData();
  // Copies `data` at `offset` and sets the length to offset + size; false (nothing changed) when it would
  // pass the 100-byte area.
  bool writeAuthKeyData(size_t offset, const uint8_t* data, size_t size);
  Bytes authKeyData() const;  // the first authKeyDataLength() bytes
  uint32_t authKeyDataLength() const;

  // Everything back to the zeroed state the record starts in.
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxBLEMeshContext>;
  VanyxBLEMeshContext();

  mutable std::mutex mutex_;
  VanyxBleMeshDeviceModelPtr peripheral_;
  std::array<uint8_t, 16> sectionKey_{};
  bool hasSectionKey_ = false;
  std::array<uint8_t, 20> tempbuffer_{};
  std::string authKey_;
  std::array<uint8_t, kVanyxBLEMeshAuthKeyDataSize> authKeyData_{};
  uint32_t authKeyDataLength_ = 0;
  std::string uuid_;
  uint32_t newAddress_ = 0;
  ObserverToken logoutObserver_;
};

}  // namespace vanyx
