// The session object of one single BLE device as every frame, session and pairing layer sees it: what is known
// of the device (identity, advertisement, device information, counters, link state, links) and its strategy
// objects. Fields live in one record guarded by the object's lock: readers get a copy, writers change it in
// place through updateFields, so a field never tears when several queues touch the device.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ble/core/ble_schema_model.h"
#include "foundation/safe_containers.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAgent;
class VanyxBLEPeripheral;
class VanyxBLECharacteristic;
class VanyxBLEAdvModel;
class VanyxBLEActiveProtocol;
class VanyxBLEConfigProtocol;

// The sub-packet size a session uses while no other was stored.
inline constexpr uint32_t kVanyxBLEDefaultPacketSize = 20;

// Link states of a session (written by the status registry only).
enum VanyxBLEDeviceState : uint64_t {
  VanyxBLEDeviceStateStored = 0,
  VanyxBLEDeviceStateKnown = 1,
  VanyxBLEDeviceStateConnecting = 2,
  VanyxBLEDeviceStateConnected = 3,
  VanyxBLEDeviceStateUpgrading = 5,
  VanyxBLEDeviceStateOffline = 6,
};

// businessType of a device that several users of the cloud share.
inline constexpr uint64_t kVanyxBLEBusinessTypeMultiUser = 1;

struct VanyxBLEDeviceFields {
  // ---- links ----
  std::shared_ptr<VanyxBLEAgent> agent;
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  std::shared_ptr<VanyxBLECharacteristic> writeCharacteristic;
  std::shared_ptr<VanyxBLECharacteristic> notifyCharacteristic;
  std::shared_ptr<VanyxBLECharacteristic> otaCharacteristic;

  // ---- identity ----
  std::string uuid;
  std::string mac;
  uint64_t IDType = 0;
  std::string devId;
  std::string pid;
  std::string pairUuid;
  std::string bleMac;
  std::string zigbeeMac;
  std::string authKey;  // hex text

  // ---- from the advertisement ----
  std::shared_ptr<VanyxBLEAdvModel> advModel;
  int32_t bleProtocolV = 0;
  bool isRoaming = false;
  bool isSupportV2Secret = false;
  bool isExecutedV2Secret = false;
  uint64_t businessType = 0;
  bool isBLEChannelFirst = false;
  bool isSupportPlugPlay = false;
  bool isFromeSysBle = false;

  // ---- link state and counters ----
  uint64_t state = VanyxBLEDeviceStateStored;
  int64_t networkStatus = -1;
  double activeTime = 0;  // seconds since 1970
  // Number of the last frame this side encoded (Plus and Security), and the last one the device sent.
  uint32_t sn = 0;
  uint32_t ack = 0;
  // The highest send counter stored for the device so far (the Security codec stores ahead, in steps), the
  // highest asked to be stored in the background, and where the background writes report theirs as they
  // become durable (shared with the writer, which never takes the fields' lock).
  uint32_t snStoredUpTo = 0;
  uint32_t snRequestedUpTo = 0;
  std::shared_ptr<std::atomic<uint32_t>> snDurableUpTo;
  uint64_t maxMtuLen = 0;
  // The stored packet size; read it through packetMaxSize().
  uint64_t storedPacketMaxSize = 0;
  uint64_t packetMaxSize() const { return storedPacketMaxSize ? storedPacketMaxSize : kVanyxBLEDefaultPacketSize; }

  // ---- device information ----
  uint64_t encryptType = 0;
  bool bondState = false;
  bool certCheck = false;
  bool advanceEncrypt = false;
  bool isLinkEncrypt = false;
  bool isForceLinkDevice = false;
  bool isSecurityLevelDevice = false;
  Value slValue;
  std::string pv, sv, sv2, dv, dv2, mcuSv, mcuDv;
  bool use_sv2 = false;
  bool use_dv2 = false;
  Value channel_modules = Value::array();
  std::string bleCapability;
  bool isSupportBeaconkey = false;
  bool isSupportQueryWifiList = false;
  bool isSupportReportConfigState = false;
  bool isSupportUploadDeviceLog = false;
  bool isSupportFitting = false;
  bool isSupportMasterSlaveDevice = false;
  bool bootOTASupport = false;
  bool bootOTABeing = false;
  bool isSIGMesh = false;

  // ---- schema ----
  std::shared_ptr<const VanyxBLESchemaDict> schemaDict;
  std::shared_ptr<const VanyxBLESchemaDict> fittingSchemaDict;
};

class VanyxBLEDeviceInfoProtocol {
 public:
  virtual ~VanyxBLEDeviceInfoProtocol() = default;

  // Refreshes every advertisement-derived field from the peripheral's advertisement.
  virtual void handlePeripheral(const std::shared_ptr<VanyxBLEPeripheral>& peripheral) = 0;
  // activeTime = now.
  virtual void updateActiveEvent() = 0;
  // Replaces the (accessory's) DP schema with the one of `schema`: JSON text or a parsed array.
  virtual void configSchemaDict(const Value& schema) = 0;
  virtual void configFittingSchemaDict(const Value& schema) = 0;

  // A copy of the fields.
  virtual VanyxBLEDeviceFields fields() const = 0;
  // Runs `change` on the fields under the object's lock (keep it short; it must not call back into the
  // object).
  virtual void updateFields(const std::function<void(VanyxBLEDeviceFields&)>& change) = 0;
  // Business extension data; never null, the same container for the object's life.
  virtual std::shared_ptr<VanyxSDKSafeMutableDictionary<>> bizExt() const = 0;

  // ---- strategy objects (owned by the session) ----
  virtual std::shared_ptr<VanyxBLEActiveProtocol> activeManager() const = 0;
  virtual void setActiveManager(std::shared_ptr<VanyxBLEActiveProtocol> manager) = 0;
  virtual std::shared_ptr<VanyxBLEConfigProtocol> configManager() const = 0;
  virtual void setConfigManager(std::shared_ptr<VanyxBLEConfigProtocol> manager) = 0;
  virtual std::shared_ptr<VanyxBLEActiveProtocol> localActiveMgr() const = 0;
  virtual void setLocalActiveMgr(std::shared_ptr<VanyxBLEActiveProtocol> manager) = 0;

  // Shorthands over fields().
  std::string uuid() const { return fields().uuid; }
  uint64_t state() const { return fields().state; }
};

using VanyxBLEDevicePtr = std::shared_ptr<VanyxBLEDeviceInfoProtocol>;

}  // namespace vanyx
