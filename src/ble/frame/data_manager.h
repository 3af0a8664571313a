// VanyxBLEDataManager: puts together payloads that devices send cut into sub-packets inside commands (app
// transparent data), acknowledging each sub-packet with a command of the same type. Each (device, command
// type) pair has a receiving context and collected bytes of its own, so two devices sending at once do not
// mix; a device without an id yet (local activation) is keyed by its uuid.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/frame/transmitter.h"
#include "ble/core/device_info_protocol.h"
#include "foundation/bytes.h"

namespace vanyx {

// The whole payload, or none when a sub-packet was refused (the device gets no acknowledgement then and
// the collected bytes are dropped).
using VanyxBLEPackagedCompletion = std::function<void(const std::optional<Bytes>& payload)>;

class VanyxBLEDataManager {
 public:
  static VanyxBLEDataManager& sharedInstance();

  void handleNotifyData(const Bytes& data, const VanyxBLEDevicePtr& device, uint64_t type,
                        VanyxBLEPackagedCompletion completion) {
    handleNotifyData(data, device, type, Bytes{}, std::move(completion));
  }
  // One received sub-packet of `type`; `ackHeadData` goes in front of its acknowledgement. The completion
  // runs on the calling thread once the payload is whole or a sub-packet was refused.
  void handleNotifyData(const Bytes& data, const VanyxBLEDevicePtr& device, uint64_t type, const Bytes& ackHeadData,
                        VanyxBLEPackagedCompletion completion);

  // The bytes collected so far under (device id, type); set, read (made empty when absent) and dropped.
  void removeDataWithDevId(const std::string& devId, uint64_t type);
  void setPackagingDataWithDevId(const std::string& devId, uint64_t type, const Bytes& data);
  Bytes getPackagingDataWithDevId(const std::string& devId, uint64_t type);

  // Forgets everything (for tests).
  void resetForTesting();

 private:
  struct Receiving {
    VanyxSecTrsmitrContext context;
    Bytes collected;
  };
  static std::string keyOf(const std::string& devId, uint64_t type);

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Receiving>> packagingDataDic_;
};

}  // namespace vanyx
