// VanyxDeviceCombiner: the pairing drivers' view of the devices that announce themselves on the LAN before
// activation (the LAN channel's inactive-device table). It picks the device a driver activates, tells old
// devices (no "version": the app activates them) from new ones, opens the TCP connection to one and sends
// the LAN requests of the pairing exchanges. It keeps no state: every answer reads the table afresh.
// Called on the main queue by the drivers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx {

// LAN command types of the pairing exchanges.
inline constexpr int32_t kVanyxLanPairingConfigWifi = 1;
inline constexpr int32_t kVanyxLanPairingActivate = 2;
inline constexpr int32_t kVanyxLanPairingBindGateway = 12;
inline constexpr int32_t kVanyxLanPairingActivateSubDevice = 14;
inline constexpr int32_t kVanyxLanPairingSecurityLevel = 36;

class VanyxDeviceCombiner {
 public:
  // A device whose record's "token" is false / true (first in the table's order), or none.
  std::optional<std::string> getInactiveDevice() const;
  std::optional<std::string> getZigbeeInactiveDevice() const;
  // `devId` when it is a token device, else any token device.
  std::optional<std::string> getZigbeeInactiveDeviceWithDevice(const std::string& devId) const;
  // A token device of the product (none for an empty product id).
  std::optional<std::string> getInactiveDeviceWithProductId(const std::string& productId) const;
  // With both ids: that device's "gwId" when it is a token device of the product (no fall-back); with only
  // the product id: getInactiveDeviceWithProductId; otherwise none.
  std::optional<std::string> getInactiveDeviceWithDevice(const std::string& devId, const std::string& productId) const;

  // A non-empty id whose record has no (or an empty) "version".
  bool isOldInactiveDevice(const std::string& devId) const;
  bool isNeedTokenInactiveDevice(const std::string& devId) const;
  // The record's "version" without a leading "v", or none.
  std::optional<std::string> getLpvFromGwId(const std::string& devId) const;
  // The record's "sl" as the device sent it, or none.
  std::optional<Value> getSLFromGwId(const std::string& devId) const;

  // Opens the LAN channel's TCP client to the device of that record (needs "ip" and "gwId"); completes in
  // the background (the channel's hasTcpClientWithDevId tells).
  void connectToInactiveDevice(const std::string& devId) const;
  void startTcpConnecting(const Value& record) const;

  // Type 1 {"ssid", "passwd"} and type 14 {"type": 0, "time": 100}, without a local key.
  void configureDevice(const std::string& devId, const std::string& ssid, const std::string& password,
                       VanyxSuccessDict success, VanyxFailureError failure) const;
  void activeSubDeviceWithGwId(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure) const;
  // One request on the device's TCP client; exactly one block runs (the channel's answer).
  void tcpRequest(const std::string& devId, int32_t type, const Value& body, const std::string& localKey,
                  VanyxSuccessDict success, VanyxFailureError failure) const;
  void tcpRequestWithKeyData(const std::string& devId, int32_t type, const Value& body, const Bytes& localKeyData,
                             VanyxSuccessDict success, VanyxFailureError failure) const;

 private:
  void sendRequest(const std::string& devId, int32_t type, const Value& body, const std::string* localKey,
                   const Bytes* localKeyData, VanyxSuccessDict success, VanyxFailureError failure) const;
};

}  // namespace vanyx
