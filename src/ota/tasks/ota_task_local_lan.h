// VanyxOTATaskLocalLAN: the update of a directly connected Wi-Fi device with an image the app already holds
// as a local file, sent over the device's LAN session by VanyxLanFirmwareService. The task checks its
// preconditions, runs one transfer and turns the service's callbacks into status, rising progress and one
// end. Main queue only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ota/lan_firmware_service.h"
#include "ota/tasks/ota_task.h"

namespace vanyx {

class VanyxOTATaskLocalLAN : public VanyxOTATask,
                             public VanyxLanFirmwareServiceDelegate {
 public:
  ~VanyxOTATaskLocalLAN() override;

  void start() override;
  // Also drops the service, which stops its watchdog and leaves the LAN channel.
  void stop() override;

  // Made on first read, with this task as its delegate.
  std::shared_ptr<VanyxLanFirmwareService> lanService();

  void serviceDidFailure(VanyxLanFirmwareService& service, const std::string& devId, const VanyxError& error) override;
  void serviceDidFinishedTransmission(VanyxLanFirmwareService& service, const std::string& devId) override;
  void transmissionWithProgress(VanyxLanFirmwareService& service, double progress) override;

 protected:
  friend class VanyxOTATask;
  explicit VanyxOTATaskLocalLAN(std::string devId);

 private:
  void _callback(bool success, const std::optional<VanyxError>& error);

  std::shared_ptr<VanyxLanFirmwareService> lanService_;
};

}  // namespace vanyx
