/*
 * Passes a command from one link of the chain to the next and shapes the error that travels back.
 * Overriding pipelines call handOver() or one of its variants, which wraps the failure callback
 * and then runs the base publish method; that method calls prepareNext() before it forwards.
 * Device and resume point thus move down the chain with the command, while errors return through
 * the wrappers in reverse.
 */
#include "device/pipeline.h"

#include "device_model/device_errors.h"
#include "device/smart_device.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {
namespace {
constexpr std::string_view kUnderlyingErrorKey = "NSUnderlyingError";

Value errorValue(const VanyxError& e) {
  return Value{{"domain", e.domain}, {"code", e.code}, {"message", e.message}, {"userInfo", e.userInfo}};
}
}  // namespace

void VanyxSmartPipeline::publishDps(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  if (nextPipeline_) {
    prepareNext();
    nextPipeline_->publishDps(dps, std::move(success), std::move(failure));
    return;
  }
  if (failure) failure(vanyxGeneralLocalizedError(1501, "system_error", kVanyxPipelineOptChainExhausted));
}

void VanyxSmartPipeline::publishVanyxMessageWithType(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                                                     VanyxFailureError failure) {
  VANYX_LOGI(kVanyxSmartKitLogModule, "current is {}, next will be {}", communicationType_,
             nextPipeline_ ? static_cast<int64_t>(nextPipeline_->communicationType()) : -1);
  if (nextPipeline_) {
    prepareNext();
    nextPipeline_->publishVanyxMessageWithType(type, payload, std::move(success), std::move(failure));
    return;
  }
  if (failure) failure(vanyxGeneralLocalizedError(1501, "system_error", kVanyxPipelineOptChainExhausted));
}

std::shared_ptr<VanyxSmartPipeline> VanyxSmartPipeline::resumePoint() {
  if (auto point = resumePoint_.lock()) return point;
  // The weak pointer is empty on the head, which makes the head its own resume point; a pipeline
  // whose resume point is gone also falls back on itself.
  return shared_from_this();
}

void VanyxSmartPipeline::prepareNext() {
  nextPipeline_->setDevice(device_);
  // In a chain A, B, C where A hands over unsent and B hands over after sending, B resumes at A
  // and C at C. The member is weak because a strong pointer back to the head would close an
  // ownership cycle through nextPipeline_.
  nextPipeline_->resumePoint_ = sent_ ? nextPipeline_ : resumePoint();
}

VanyxError VanyxSmartPipeline::pipelineError(const VanyxError& error, int64_t optCode) const {
  Value info = error.userInfo.is_object() ? error.userInfo : Value::object();
  // An underlying error already in the copied info is replaced here, but stays reachable one level
  // deeper, inside the user info of `error`.
  info[std::string(kUnderlyingErrorKey)] = errorValue(error);
  info[std::string(VanyxErrorDpEventPipelineKey)] =
      eventAppPipeline_ < 0 ? eventAppPipeline_ : static_cast<int64_t>(communicationType_);
  if (optCode != 0) {
    info[std::string(VanyxErrorDpEventOptCodeKey)] = optCode;
  }
  // With 0 the error's own option code (if any) is already in the copied user info.
  return VanyxError(error.domain, error.code, error.message, std::move(info));
}

VanyxFailureError VanyxSmartPipeline::handOverFailure(VanyxFailureError failure) {
  if (!failure) return {};
  std::weak_ptr<VanyxSmartPipeline> weak = weak_from_this();
  // The chain owner keeps every pipeline alive until a callback ran, so `self` is there.
  return [weak, failure = std::move(failure)](const VanyxError& error) {
    auto self = weak.lock();
    // With LAN, then MQTT, and nothing after, MQTT turns 997 into 100 and LAN passes the 100 on,
    // so the error keeps naming MQTT.
    if (self && vanyxErrorOptCode(error) == kVanyxPipelineOptChainExhausted) {
      failure(self->pipelineError(error, kVanyxPipelineOptHandedOver));
    } else {
      failure(error);
    }
  };
}

void VanyxSmartPipeline::handOver(const Value& dps, VanyxSuccessHandler success, VanyxFailureError failure) {
  // The qualified call runs the base version; a virtual call would re-enter the override that is
  // handing over.
  VanyxSmartPipeline::publishDps(dps, std::move(success), handOverFailure(std::move(failure)));
}

void VanyxSmartPipeline::handOverAfterSending(const Value& dps, VanyxSuccessHandler success,
                                              VanyxFailureError failure) {
  // Must precede the hand-over, because prepareNext() reads it there.
  sent_ = true;
  handOver(dps, std::move(success), std::move(failure));
}

void VanyxSmartPipeline::handOverVanyxMessage(uint64_t type, const Value& payload, VanyxSuccessHandler success,
                                              VanyxFailureError failure) {
  VanyxSmartPipeline::publishVanyxMessageWithType(type, payload, std::move(success),
                                                  handOverFailure(std::move(failure)));
}

void VanyxSmartPipeline::succeed(const VanyxSuccessHandler& success) {
  setSuccess(true);
  if (success) success();
}

}  // namespace vanyx
