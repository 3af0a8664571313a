// VanyxSmartBLECommRodManager: connects a device found by the local-activation scan with the app's machine
// key and DP schema, without the cloud, through the session's local activation manager. It keeps no state
// but its weak delegate; results reach the delegate on the main queue.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartBLELocalDevice;
class VanyxBLEAdvModel;

// The app's view of a local connection; every method optional, called on the main queue.
class VanyxSmartBLECommRodManagerDelegate {
 public:
  virtual ~VanyxSmartBLECommRodManagerDelegate() = default;
  virtual void deviceDidConnected(const std::shared_ptr<VanyxSmartBLELocalDevice>& /*device*/) {}
  virtual void deviceConnectedFailWithError(const VanyxError& /*error*/) {}
  virtual void deviceUploadSchema(const Value& /*schema*/) {}
};

class VanyxSmartBLECommRodManager : public VanyxSmartBLECommRodManagerDelegate,
                                    public std::enable_shared_from_this<VanyxSmartBLECommRodManager> {
 public:
  static std::shared_ptr<VanyxSmartBLECommRodManager> create() {
    return std::shared_ptr<VanyxSmartBLECommRodManager>(new VanyxSmartBLECommRodManager());
  }

  std::shared_ptr<VanyxSmartBLECommRodManagerDelegate> delegate() const;
  void setDelegate(std::weak_ptr<VanyxSmartBLECommRodManagerDelegate> delegate);

  // Connects the registered session of the found device's uuid: the machine key and the schema (JSON text)
  // go to its local activation manager, which runs the key exchange, the machine-key check and the schema
  // sync. The device's schema reaches deviceUploadSchema, the connected device deviceDidConnected; a failure
  // sets the registry state to 1 and reaches deviceConnectedFailWithError. Without a session (or a local
  // activation manager) the failure is 122 "device is not connect". Neither key nor schema is logged.
  void connectDevice(const std::shared_ptr<VanyxBLEAdvModel>& device, const std::string& machineKey,
                     const std::string& schema);
  // The same by uuid.
  void connectDevice(const std::string& uuid, const std::string& machineKey, const std::string& schema);

 private:
  VanyxSmartBLECommRodManager() = default;
  mutable std::mutex mutex_;
  std::weak_ptr<VanyxSmartBLECommRodManagerDelegate> delegate_;
};

}  // namespace vanyx
