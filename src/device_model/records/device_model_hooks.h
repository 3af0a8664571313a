// What the device record asks of later subsystems (core cache, DP cache and filter, UI panel cache, MQTT
// channel, LAN channel, Matter service, vendor mesh, online tables). Each subsystem installs its hook at
// start-up; a hook left empty answers as the record's own default, noted at each hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/blocks.h"
#include "foundation/value.h"
#include "device_model/records/schema_model.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartVanyxModel;
class VanyxSmartUIPanelModel;

// One entry of the DP cache: the latest accepted DP values and their report times.
struct VanyxDeviceDpsCacheEntry {
  Value dps;      // DP id to value (a dictionary)
  Value dpsTime;  // DP id to report time in milliseconds (a dictionary)
};

// Install before the SDK starts working with device records; the hooks are read without a lock.
struct VanyxSmartDeviceModelHooks {
  // The core cache's model for a device id. Default: none.
  std::function<std::shared_ptr<VanyxSmartDeviceModel>(const std::string& devId)> cachedDevice;
  // The core cache's capability model of a product version. Default: none.
  std::function<std::shared_ptr<VanyxSmartVanyxModel>(const std::string& productId, const std::string& productVer)>
      vanyxModel;
  // The DP cache's entry for a device. Default: none.
  std::function<std::optional<VanyxDeviceDpsCacheEntry>(const std::string& devId)> cachedDps;
  // Checks freshly mapped DPs against the DP cache; answers the corrected entry, or none to keep them.
  // Default: none.
  std::function<std::optional<VanyxDeviceDpsCacheEntry>(const std::string& devId, const Value& dps,
                                                        const Value& dpsTime)>
      checkUpdateDps;
  // The DPs that the schema admits (reporting direction). Default: the DPs unchanged.
  std::function<Value(const Value& dps, const std::string& devId, const VanyxSmartSchemaModelList& schemaArray)>
      filterDps;
  // The DPs keyed by standard code, or none when standardisation fails. Default: none.
  std::function<std::optional<Value>(const Value& dps, const VanyxSmartDeviceModel& model)> standardizeReport;
  // The panel model cached under "<productId>_<productVer>". Default: none.
  std::function<std::shared_ptr<VanyxSmartUIPanelModel>(const std::string& key)> uiPanelModel;
  // Subscribes an MQTT topic for a device (the MQTT channel). Default: fails with the general error 1501.
  std::function<void(const std::string& topic, const Value& devInfo, VanyxSuccessHandler success,
                     VanyxFailureError failure)>
      subscribeToTopic;
  // The LAN discovery record's version text for a device, without its leading "v". Default: none.
  std::function<std::optional<std::string>(const std::string& devId)> lanProtocolVersion;
  // The Matter service's control flag and node id for a device. Defaults: false and 0.
  std::function<bool(const std::string& devId)> matterCanControl;
  std::function<int64_t(const std::string& devId)> matterNodeId;
  // The vendor mesh's login state for the record. Default: true.
  std::function<bool(const VanyxSmartDeviceModel& model)> isLoginMesh;
  // The online rules. Until they are installed each answers from the record's stored flags: isOnline the
  // stored online flag, isCloudOnline the same, isLocalOnline the stored local flag, isQelOnline false, and
  // onlineType the bit set of isWifiOnline (1), isLocalOnline (2), isMeshBleOnline (8) and isQelOnline (32).
  std::function<bool(const VanyxSmartDeviceModel& model)> isOnline;
  std::function<bool(const VanyxSmartDeviceModel& model)> isCloudOnline;
  std::function<bool(const VanyxSmartDeviceModel& model)> isLocalOnline;
  std::function<bool(const VanyxSmartDeviceModel& model)> isQelOnline;
  std::function<uint64_t(const VanyxSmartDeviceModel& model)> onlineType;
};

}  // namespace vanyx
