// VanyxBleMeshDeviceModel: one vendor-mesh node as its advertisement describes it (identity, product category
// code, mesh address, product id, firmware version, vendor information), shared by the search, the channel,
// the pairing actions and the activator. The address and the uuid change during pairing, so every field is
// read and written under the model's lock and returned by value.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEPeripheral;

// The fields of the 33-byte manufacturer data of a node's advertisement.
struct VanyxBleMeshAdvertisement {
  uint32_t mac = 0;        // bytes 0-3, big-endian
  uint32_t type = 0;       // bytes 12-13, big-endian
  uint32_t address = 0;    // bytes 15-16, big-endian (the first wire byte in bits 8-15)
  std::string productId;   // bytes 17-24 as ASCII; empty when one is not ASCII
  std::string version;     // bytes 25-26 as "%c.%c"; empty when one is not ASCII
  std::string vendorInfo;  // bytes 27-32 as 12 lower-case hex digits
};

// Reads the manufacturer data; none unless it holds exactly 33 bytes. Pure: the fuzz target drives it.
std::optional<VanyxBleMeshAdvertisement> vanyxsdk_parseVendorMeshManufacturerData(const Bytes& data);

class VanyxBleMeshDeviceModel {
 public:
  // A model of the peripheral's last advertisement (local name, manufacturer data), or none when the
  // manufacturer data is missing or not exactly 33 bytes.
  static std::shared_ptr<VanyxBleMeshDeviceModel> modelWithBLEPeripheral(
      const std::shared_ptr<VanyxBLEPeripheral>& peripheral);

  VanyxBleMeshDeviceModel() = default;
  VanyxBleMeshDeviceModel(const VanyxBleMeshDeviceModel& other);
  VanyxBleMeshDeviceModel& operator=(const VanyxBleMeshDeviceModel&) = delete;

  std::string name() const;
  void setName(std::string name);
  std::shared_ptr<VanyxBLEPeripheral> device() const;
  void setDevice(std::shared_ptr<VanyxBLEPeripheral> device);
  uint32_t address() const;
  void setAddress(uint32_t address);
  std::string productId() const;
  void setProductId(std::string productId);
  std::string version() const;
  void setVersion(std::string version);
  uint32_t mac() const;
  void setMac(uint32_t mac);
  std::string uuid() const;
  void setUuid(std::string uuid);
  uint32_t type() const;
  void setType(uint32_t type);
  std::string vendorInfo() const;
  void setVendorInfo(std::string vendorInfo);

  // YES when bit 3 of vendor-information byte 0 is set: the node carries a gateway.
  bool hasGateway() const;

 private:
  mutable std::mutex mutex_;
  std::string name_;
  std::shared_ptr<VanyxBLEPeripheral> device_;
  uint32_t address_ = 0;
  std::string productId_;
  std::string version_;
  uint32_t mac_ = 0;
  std::string uuid_;
  uint32_t type_ = 0;
  std::string vendorInfo_;
};

using VanyxBleMeshDeviceModelPtr = std::shared_ptr<VanyxBleMeshDeviceModel>;

}  // namespace vanyx
