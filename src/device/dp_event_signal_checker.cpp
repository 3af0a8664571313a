#include "device/dp_event_signal_checker.h"

#include "device/dp_event_error_analysis.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"

namespace vanyx {

std::shared_ptr<VanyxDpEventSignalChecker> VanyxDpEventSignalChecker::checkWithDevId(const std::string& devId,
                                                                                     double timeout,
                                                                                     Handler handler) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  if (!device) {
    if (handler) handler(VanyxDpSignalNotChecked);
    return nullptr;
  }
  return std::make_shared<VanyxDpEventSignalChecker>(std::move(device), timeout, std::move(handler));
}

VanyxDpEventSignalChecker::VanyxDpEventSignalChecker(std::shared_ptr<VanyxSmartDevice> device, double timeout,
                                                     Handler handler)
    : device_(std::move(device)), timeout_(timeout), handler_(std::move(handler)) {}

void VanyxDpEventSignalChecker::startCheck() {
  auto self = shared_from_this();
  keepAlive_ = self;
  std::weak_ptr<VanyxDpEventSignalChecker> weak = self;
  // The time-out takes the slot only when no answer took it first; an answer cancels it.
  slot_.armTimeout(secondsToDuration(timeout_), mainQueue(), [weak] {
    if (auto checker = weak.lock()) checker->answer(VanyxDpSignalTimeout);
  });
  device_->setDelegate(std::weak_ptr<VanyxSmartDeviceDelegate>(self));
  device_->getWifiSignalStrengthWithSuccess(nullptr, [weak](const VanyxError&) {
    vanyxsdk_dispatch_async_on_main_thread([weak] {
      auto checker = weak.lock();
      if (checker && checker->slot_.claim()) checker->answer(VanyxDpSignalSendFailed);
    });
  });
}

void VanyxDpEventSignalChecker::signal(VanyxSmartDevice&, const std::string&) {
  if (slot_.claim()) answer(VanyxDpSignalAnswered);
}

// Runs once, by whoever claimed the slot (the time-out claims it itself before running).
void VanyxDpEventSignalChecker::answer(int value) {
  auto handler = std::move(handler_);
  handler_ = nullptr;
  if (device_) device_->setDelegate({});
  // The answer may come from inside the device object's own callback: let it go once that returned.
  mainQueue()->async([device = std::move(device_)] {});
  device_ = nullptr;
  auto keep = std::move(keepAlive_);
  if (handler) handler(value);
}

}  // namespace vanyx
