// VanyxDpEventSignalChecker: asks one device for its Wi-Fi signal and answers once: 1 when the device
// answered, 2 when it stayed silent for the time-out, 3 when the query could not be sent. Later signals,
// failures and time-outs are ignored, and the device object is let go after the answer. Works on the main
// queue, where the device object lives.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "device/smart_device.h"
#include "foundation/once.h"

namespace vanyx {

class VanyxDpEventSignalChecker : public VanyxSmartDeviceDelegate,
                                  public std::enable_shared_from_this<VanyxDpEventSignalChecker> {
 public:
  using Handler = std::function<void(int answer)>;

  // A checker for the device, or none after answering 0 at once when no device object can be made.
  static std::shared_ptr<VanyxDpEventSignalChecker> checkWithDevId(const std::string& devId, double timeout,
                                                                   Handler handler);
  // Arms the time-out, becomes the device object's delegate and sends the query. The checker keeps itself
  // alive until it answered.
  void startCheck();

  void signal(VanyxSmartDevice& device, const std::string& signal) override;

  VanyxDpEventSignalChecker(std::shared_ptr<VanyxSmartDevice> device, double timeout, Handler handler);

 private:
  void answer(int value);

  std::shared_ptr<VanyxSmartDevice> device_;  // main queue only; dropped after the answer
  const double timeout_;
  Handler handler_;  // called by the claim's winner only
  OnceSlot slot_;
  std::shared_ptr<VanyxDpEventSignalChecker> keepAlive_;  // main queue only; set while waiting
};

}  // namespace vanyx
