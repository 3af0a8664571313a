// The front's answers to the pairing drivers: the cloud poll for the device that registered with the token,
// the state check every 2 s until it is online and not shared, the home binding of an unowned device, the
// record refresh and the step-3 report one second later, gateway checks and resets, keys for secured
// pairing, and the events of secured and AP+ pairing that the app must see. Every answer but the three
// event reports first tests the run's limit; after it, only the poll reports (a time-out) and the other
// answers call no block. Answers and delayed steps of a run that was reset or replaced are dropped.
#include <chrono>

#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/error_table.h"
#include "foundation/host_completion.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/redact.h"
#include "foundation/sdk_log_utils.h"
#include "foundation/value_convert.h"
#include "home/api/device_model_home.h"
#include "lan/socket_channel.h"
#include "pairing/front/activator_answer_rules.h"
#include "pairing/front/activator_api_service.h"
#include "pairing/front/activator_log_track.h"
#include "pairing/front/pairing_device_sync.h"
#include "pairing/front/smart_activator.h"
#include "pairing/pairing_log.h"
#include "pairing/pairing_manager.h"
#include "pairing/register_string.h"

namespace vanyx {

namespace {

// Spaces the repeated state checks, bindings and refreshes, and also sets the pause between a
// successful binding and the first refresh after it.
constexpr auto kActivatorAnswersRetryInterval = std::chrono::seconds(2);
constexpr auto kActivatorAnswersReportDelay = std::chrono::seconds(1);
constexpr std::string_view kActivatorAnswersWifiListEvent = "vanyx_7e8qo1ds87o3zupm6sq6go1f4letk2jj";
// Sent from two places: when the Wi-Fi list scan fails and when the device reports a state error.
constexpr std::string_view kActivatorAnswersDeviceErrorEvent = "vanyx_hozczvy9p7qvyejiflz79oxkp9n6thf4";
constexpr std::string_view kActivatorAnswersMiniFailureEvent = "vanyx_kkx0okfir6m4ll05oywpl1g2tjzpwkgw";

}  // namespace

// An operation missing from this list answers false even if the class overrides it, so a new
// driver answer has to be added here as well as in the header.
bool VanyxSmartActivator::respondsTo(VanyxPairingHandlerOp op) const {
  switch (op) {
    case VanyxPairingHandlerOp::isTimeout:
    case VanyxPairingHandlerOp::pollingDeviceWithToken:
    case VanyxPairingHandlerOp::pairingWithResult:
    case VanyxPairingHandlerOp::checkDeviceStatusByDevId:
    case VanyxPairingHandlerOp::deviceDataUpdate:
    case VanyxPairingHandlerOp::checkGatewayInfo:
    case VanyxPairingHandlerOp::resetDevice:
    case VanyxPairingHandlerOp::fetchInitKeyWithUUID:
    case VanyxPairingHandlerOp::fetchPSKInfoWithSL:
    case VanyxPairingHandlerOp::pairingDidPassWiFiToSecurityLevelDevice:
    case VanyxPairingHandlerOp::didFailedToConnectWiFiToDevice:
    case VanyxPairingHandlerOp::pairingDeviceReady:
    case VanyxPairingHandlerOp::pairingDeviceStateError:
    case VanyxPairingHandlerOp::pairingError:
      return true;
    default:
      return false;
  }
}

// Sends one step of the run's full-link record. The run's type is written first and the extra
// attributes after it, so an extra key named "type" replaces it. Callers with nothing to add pass
// a null Value, which is not an object and is skipped.
void VanyxSmartActivator::trackRecord(const Value& extraAttributes, const std::string& infoStep) {
  Value attributes{{"type", managerType()}};
  if (extraAttributes.is_object()) {
    for (const auto& [key, value] : extraAttributes.items()) attributes[key] = value;
  }
  // The step travels in the infos, apart from the attributes, and identifier_ ties the record to
  // the other records of the same run.
  VanyxSDKLogUtils::vanyxsdk_eventWithTypeInfos(kVanyxActivatorEventFullLink, attributes, Value{{"step", infoStep}},
                                                "track", identifier_);
}

// --- The device poll -------------------------------------------------------------------------------------

void VanyxSmartActivator::pollingDeviceWithToken(const std::string& token, std::function<void()> retry,
                                                 VanyxPairSuccessDeviceBlock success,
                                                 VanyxPairErrorDeviceBlock failure) {
  // This is where an expired run turns into a report. The result goes through pairingWithResult,
  // and none of the driver's three blocks is called, so the poll is not asked again from here.
  if (isTimeout()) {
    pairingWithResult(Value(),
                      VanyxError(std::string(kVanyxErrorDomain), kVanyxActivatorTimeoutCode,
                                 vanyxsdk_localizedStringForKey("timeout")),
                      VanyxPairingStepTimeout);
    return;
  }
  // The generation is copied before the request leaves and compared when the answer comes. If run
  // 5 asked and a new start has since raised the counter to 6, the answer is dropped without
  // calling retry, success or failure, so an old token cannot feed a device into the new run.
  const uint64_t run = generation_;
  // A pending request holds the front only weakly: it does not keep it alive, and an answer that
  // comes after its destruction does nothing.
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  activatorApiService().getDeviceListWithToken(
      token,
      [weak, run, token, retry, success, failure](const Value& result) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        // Set before the answer is judged, so step_ says "token" even when the answer turns out to
        // be a failure or a reason to ask again.
        self->step_ = "token";
        // The chooser is told whether a retry block exists. The retryFirst call below has no empty
        // check of its own, so retryFirst must stay false when there is no block: calling an empty
        // std::function throws. A choice with retryFirst can ask again and still deliver the
        // outcome of its kind.
        const VanyxActivatorPollChoice choice = vanyxsdk_activatorPollChoice(result, static_cast<bool>(retry));
        if (choice.retryFirst) retry();
        switch (choice.kind) {
          case VanyxActivatorPollChoice::Success:
            VANYX_LOGI(kVanyxActivatorCoreKitModule,
                       "[AC]<VanyxSmartActivator> polling device successfully. token:{} result:{}",
                       vanyxsdk_pairingTokenForLog(token), vanyxsdk_redacted(choice.success.device).dump());
            if (success) success(choice.success);
            break;
          case VanyxActivatorPollChoice::Retry:
            if (retry) retry();
            break;
          case VanyxActivatorPollChoice::Failure:
            VANYX_LOGE(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> polling device failed. token:{} result:{}",
                       vanyxsdk_pairingTokenForLog(token), vanyxsdk_redacted(choice.failure.device).dump());
            if (failure) failure(choice.failure);
            break;
          // Nothing is delivered for this answer; if retryFirst was set, the poll has already been
          // asked again above.
          case VanyxActivatorPollChoice::None:
            break;
        }
      },
      [weak, run, token, retry, failure](const VanyxError& error) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        self->step_ = std::string(kVanyxActivatorStepTokenFailure);
        // Recorded for each failed request, including those that are asked again, so one run can
        // leave several of these records.
        self->trackRecord(Value{{"identifier", self->identifier_}, {"errorCode", error.code}}, self->step_);
        // Transport errors and the cloud's known errors are asked again until the run's limit; a code
        // missing from the error table (1501) ends the poll.
        if (error.code != 1501) {
          // The retry block is called at once, so any pause between polls is up to that block. The
          // limit is tested when it comes back into pollingDeviceWithToken. Without a block the
          // error ends here with no report.
          if (retry) retry();
          return;
        }
        // Only the error is filled in, since no device is known at this point. It is rebuilt from
        // the code as text, here "1501", and the cloud's message.
        VanyxSmartPairErrorDevice device;
        device.error = vanyxsdk_errorWithCodeString(std::to_string(error.code), error.message);
        VANYX_LOGE(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator> polling device failed. token:{} error:{}",
                   vanyxsdk_pairingTokenForLog(token), error.message);
        if (failure) failure(device);
      });
}

// --- State check, home binding and record refresh --------------------------------------------------------

void VanyxSmartActivator::checkDeviceStatusByDevId(const std::string& devId, const std::string& token,
                                                   std::function<void()> apCompensation) {
  if (isTimeout()) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator>: deviceStatusCheck. devId:{} token:{}", devId,
             vanyxsdk_pairingTokenForLog(token));
  // Kept in a field because it is needed only in refreshed(), several asynchronous steps later. A
  // second check replaces the block of the first.
  apCompensation_ = std::move(apCompensation);
  // The driver's call takes the generation of this moment; the repeats carry it along as an
  // argument and do not read it afresh.
  checkDeviceStatus(devId, token, generation_);
}

// One pass of the state check, used for the first request and for each repeat. There is no count
// of attempts: the loop ends when the device is ready, the run's limit has passed or the run is no
// longer current.
void VanyxSmartActivator::checkDeviceStatus(const std::string& devId, const std::string& token, uint64_t run) {
  // The run is tested first on purpose. isTimeout() can stop the manager of an expired AP+ resume,
  // so a leftover step of an old run must not get as far as asking it.
  if (!isCurrent(run) || isTimeout()) return;
  auto& api = activatorApiService();
  // Set on each pass just before the request, because identifier_ belongs to the run and the
  // service object outlives a single request.
  api.setTraceID(identifier_);
  api.setBizDomain(std::string(kVanyxDeviceConfigAddBizDomain));
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  // Shared by the "not ready yet" and the error path. It captures the run number of the pass that
  // made it, so a repeat queued by an old run cannot pass for a step of the new one.
  auto again = [weak, devId, token, run] {
    auto self = weak.lock();
    if (!self) return;
    self->delayed_.perform("checkDeviceStatus", kActivatorAnswersRetryInterval, [weak, devId, token, run] {
      if (auto later = weak.lock()) later->checkDeviceStatus(devId, token, run);
    });
  };
  api.getGatewayInfoFromCloud(
      devId, token,
      [weak, devId, run, again](const Value& record) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        self->step_ = "get_devinfo";
        self->trackRecord(Value(), "get_devinfo");
        // A successful answer is not enough: the record itself must show that the device is ready.
        // Otherwise the same request is made again two seconds later.
        if (vanyxsdk_activatorDeviceReady(record)) {
          self->deviceReady(devId, record, run);
          return;
        }
        // This records the "online" step while the device is still being waited for; step_ itself
        // becomes "online" only in deviceReady().
        self->trackRecord(Value(), "online");
        again();
      },
      [weak, run, again](const VanyxError&) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        // The error's code plays no part here: any failure is asked again, unlike in the poll,
        // where 1501 ends the matter.
        self->step_ = "get_devinfo_failure";
        self->trackRecord(Value(), self->step_);
        again();
      });
}

// Runs directly inside the answer of checkDeviceStatus, which has just tested the run, so it makes
// no test of its own. Both paths below lead to the record refresh.
void VanyxSmartActivator::deviceReady(const std::string& devId, const Value& record, uint64_t run) {
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator>: deviceStatusCheck success. result:{}",
             vanyxsdk_redacted(record).dump());
  step_ = "online";
  auto& channel = VanyxSmartSocketChannel::sharedInstance();
  // The LAN channel is shared by the process. Closing the client concerns this device alone, while
  // the next call clears inactive devices whatever their id. Both happen before the binding or
  // refresh is started.
  if (channel.hasTcpClientWithDevId(devId)) channel.closeTcpClientWithDevId(devId);
  channel.removeAllInactiveDevice();
  // An unowned device is bound first and refreshed two seconds after the binding succeeds; one
  // that needs no binding is refreshed at once.
  if (vanyxsdk_activatorDeviceNeedsBinding(record)) {
    bindHomeWithDevId(devId, run);
  } else {
    deviceDataUpdate(devId, run);
  }
}

void VanyxSmartActivator::bindHomeWithDevId(const std::string& devId, uint64_t run) {
  // Tested again on each repeat, so a binding that keeps failing stops at the run's limit and
  // sends no further request.
  if (!isCurrent(run) || isTimeout()) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator>: bindHomeWithDevId {}", devId);
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  // homeId() is evaluated for each attempt and may ask the delegate, so a repeated binding uses
  // the home the app names at that time.
  activatorApiService().bindDeviceToHomeWithDevId(
      devId, homeId(),
      [weak, devId, run](const Value&) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        self->step_ = "bind_home";
        // The refresh waits two seconds after the binding. If the binding is answered at t = 10 s,
        // the refresh starts at t = 12 s, and the step-3 report follows one second after the
        // refreshed record has been read.
        self->delayed_.perform("deviceDataUpdate", kActivatorAnswersRetryInterval, [weak, devId, run] {
          if (auto later = weak.lock()) later->deviceDataUpdate(devId, run);
        });
      },
      [weak, devId, run](const VanyxError&) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        self->step_ = "bind_home_failure";
        // Repeats the binding itself, not the state check: the device was already found ready, and
        // only this step is still open.
        self->delayed_.perform("bindHome", kActivatorAnswersRetryInterval, [weak, devId, run] {
          if (auto later = weak.lock()) later->bindHomeWithDevId(devId, run);
        });
      });
}

// The driver's entry to the same refresh: it skips the state check and the binding and takes the
// run that is current at the call.
void VanyxSmartActivator::deviceDataUpdate(const std::string& devId) { deviceDataUpdate(devId, generation_); }

void VanyxSmartActivator::deviceDataUpdate(const std::string& devId, uint64_t run) {
  // As in the state check, an outdated step must return before isTimeout() is evaluated.
  if (!isCurrent(run) || isTimeout()) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator>: deviceDataUpdate {}", devId);
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  // Hands the run's link id to the synchronisation, so that its work can be matched with the run's
  // other records.
  const Value userInfo{{"ctId", identifier_}, {"bizDM", std::string(kVanyxDeviceConfigAddBizDomain)}};
  vanyxsdk_syncDeviceInfoWithDevId(
      devId, homeId(), userInfo,
      [weak, devId, run] {
        // The home cache files the record on its own queue; read it once that write has run.
        VanyxPairingDeviceSync::afterDeviceCacheWrites([weak, devId, run] {
          // Only the front's existence is tested here; refreshed() tests the run itself, which may
          // have changed while the cache write was pending.
          if (auto self = weak.lock()) self->refreshed(devId, run);
        });
      },
      [weak, devId, run](const VanyxError&) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        self->step_ = std::string(kVanyxActivatorStepUpdateDeviceFailure);
        self->trackRecord(Value(), self->step_);
        // A failed refresh is repeated without binding again, so the home binding made before it
        // stands.
        self->delayed_.perform("deviceDataUpdate", kActivatorAnswersRetryInterval, [weak, devId, run] {
          if (auto later = weak.lock()) later->deviceDataUpdate(devId, run);
        });
      });
}

// Last stage of the run's success path. It tests the run but not its limit: once the record is in
// the cache, the success is reported even if the time-out passes during the final second.
void VanyxSmartActivator::refreshed(const std::string& devId, uint64_t run) {
  if (!isCurrent(run)) return;
  // The log reads the kept homeId_ directly; homeId() would ask the delegate again just for a log
  // line.
  VANYX_LOGI(kVanyxActivatorCoreKitModule,
             "[AC]<VanyxSmartActivator>: deviceDataUpdate success. devId:{} homeId:{} userInfo:{}", devId, homeId_,
             identifier_);
  // The device is looked up in the cache that was just written. If it is not there, model stays
  // null, origin is a null Value, and step 3 is still reported, with no device data.
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  auto model = device ? device->deviceModel() : nullptr;
  step_ = "update_device";
  // Taken now and carried by the delayed step, so the report shows the record as it was at the
  // refresh, not as it may be a second later.
  const Value origin = model ? model->originJson() : Value();
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  // The step is dropped if the run is stopped, reset or replaced within this second, so a
  // cancelled run does not get a success after its last report.
  delayed_.perform("report", kActivatorAnswersReportDelay, [weak, origin, run] {
    auto self = weak.lock();
    if (self && self->isCurrent(run)) self->pairingWithResult(origin, std::nullopt, VanyxPairingStepActivated);
  });
  // Only for a device whose protocolAttribute is above 0. Both handlers are null: the outcome is
  // not looked at, and the report does not wait for it.
  if (device && model && model->protocolAttribute() > 0) device->getSubDeviceListFromCloudWithSuccess(nullptr, nullptr);
  // Runs before the step-3 report, which is still one second away.
  if (apCompensation_) apCompensation_();
}

// --- Gateway check and reset, keys -----------------------------------------------------------------------

void VanyxSmartActivator::checkGatewayInfo(const std::string& devId, const std::string& token,
                                           VanyxSuccessHandler success, VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (isTimeout()) return;
  const uint64_t run = generation_;
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  activatorApiService().getGatewayInfoFromCloud(
      devId, token,
      [weak, run, success](const Value&) {
        // The record's content is not looked at: a successful answer by itself counts as proof
        // that the gateway exists.
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        self->step_ = "dev_exist";
        if (success) success();
      },
      [weak, run, failure](const VanyxError& error) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        // The failure goes straight to the driver and is not repeated here, unlike in the state
        // check that uses the same cloud request.
        self->step_ = "dev_exist_failure";
        if (failure) failure(error);
      });
}

void VanyxSmartActivator::resetDevice(const std::string& devId, const std::string& token, VanyxSuccessHandler success,
                                      VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (isTimeout()) return;
  const uint64_t run = generation_;
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  activatorApiService().resetGateway(
      devId, token,
      [weak, run, success](const Value&) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        self->step_ = "reset";
        if (success) success();
      },
      [weak, run, failure](const VanyxError& error) {
        // Passes the error on but leaves step_ at the last stage reached; only a successful reset
        // changes it.
        auto self = weak.lock();
        if (self && self->isCurrent(run) && failure) failure(error);
      });
}

void VanyxSmartActivator::fetchInitKeyWithUUID(const std::string& uuid, VanyxSuccessString success,
                                               VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (isTimeout()) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator>: fetchInitKeyWithUUID {}", uuid);
  const uint64_t run = generation_;
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  activatorApiService().getDeviceInitKeyWithUUID(
      uuid,
      [weak, run, success, failure](const Value& result) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        // An answer without a key would leave the driver waiting for ever: it fails instead.
        if (!result.is_object()) {
          if (failure) failure(VanyxError(std::string(kVanyxErrorDomain), 1501, "no init key"));
          return;
        }
        if (success) success(vanyxsdk_toString(result.value("initKey", Value())));
      },
      [weak, run, failure](const VanyxError& error) {
        auto self = weak.lock();
        // The blocks belong to the run that asked for the key. After a reset or a new start
        // neither is called, so the driver of an ended run cannot go on with a late key.
        if (self && self->isCurrent(run) && failure) failure(error);
      });
}

void VanyxSmartActivator::fetchPSKInfoWithSL(const Value& securityLevel, VanyxSuccessDict success,
                                             VanyxFailureError failure) {
  auto answerScope = vanyxsdk_answerHostLater(success, failure);
  if (isTimeout()) return;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator>: fetchPSKInfoWithSL {}", securityLevel.dump());
  const uint64_t run = generation_;
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  activatorApiService().getPSKInfoWithSecurityLevel(
      securityLevel,
      [weak, run, success](const Value& result) {
        auto self = weak.lock();
        if (!self || !self->isCurrent(run)) return;
        // An answer that is not an object becomes an empty object and still counts as success,
        // whereas fetchInitKeyWithUUID turns such an answer into a failure. The caller can
        // therefore rely on getting an object but not on finding a given key in it.
        if (success) success(result.is_object() ? result : Value::object());
      },
      [weak, run, failure](const VanyxError& error) {
        auto self = weak.lock();
        if (self && self->isCurrent(run) && failure) failure(error);
      });
}

// --- Events that suspend the clock, AP+ events -----------------------------------------------------------

void VanyxSmartActivator::pairingDidPassWiFiToSecurityLevelDevice(const std::string& uuid) {
  if (isTimeout()) return;
  // These three fields together pause the clock: a continuation phase without a date means that
  // the front is waiting for the app, and the run cannot expire meanwhile. They must be set before
  // the delegate is told, because the app may continue the run from inside that call, and clearing
  // the date afterwards would wipe out the new clock.
  isContinue_ = true;
  continueDate_.reset();
  continueTimeout_ = 0;
  VANYX_LOGI(kVanyxActivatorCoreKitModule, "[AC]<VanyxSmartActivator>: pairingDidPassWiFiToSecurityLevelDevice {}", uuid);
  if (auto d = delegate()) d->activatorDidPassWIFIToSecurityLevelDeviceWithUUID(*this, uuid);
}

void VanyxSmartActivator::didFailedToConnectWiFiToDevice(const std::string& /*ssid*/, const std::string& /*uuid*/,
                                                         const VanyxError& error) {
  if (isTimeout()) return;
  // The same pause as for a security-level device, giving the app time to resume with other
  // credentials. It again comes before the report, so that a resume made from the delegate call
  // keeps its new clock.
  isContinue_ = true;
  continueDate_.reset();
  continueTimeout_ = 0;
  // The extra event is for AP+ resumes only; other runs go straight to the report.
  if (miniProgramPair_) {
    VanyxSDKLogUtils::vanyxsdk_eventWithType(kActivatorAnswersMiniFailureEvent, withPairId(pairMgr()->dataExt()));
  }
  reportFailureBeforeFound(error, VanyxPairingStepFound);
}

void VanyxSmartActivator::pairingDeviceReady() {
  // Tests whether the run was ended, not its limit, so the Wi-Fi list is still fetched for a run
  // that is past its time-out but has not been stopped.
  if (runEnded_) return;
  std::weak_ptr<VanyxSmartActivator> weak = weak_from_this();
  VanyxSmartPairingScanWiFiListParam param;
  param.limit = 20;
  param.timeInterval = 10.0;
  // The manager's own scan, not the host entry: the list (or its error) reaches the delegate in the order the
  // device's events came, before a later state error.
  pairMgr()->scanConnectableWiFiList(
      param,
      [weak](const std::vector<VanyxSmartPairingWiFiInfo>& list) {
        auto self = weak.lock();
        if (!self) return;
        VanyxSDKLogUtils::vanyxsdk_eventWithType(kActivatorAnswersWifiListEvent, self->withPairId(self->pairMgr()->dataExt()));
        // The delegate gets either a list or an error: here a list, which may be empty, and no
        // error; below a null pointer and the error. The pointer refers to the scan's own
        // argument, so the app must copy what it wants to keep after the call returns.
        if (auto d = self->delegate()) d->activatorDidDiscoverWifiList(*self, &list, std::nullopt);
      },
      [weak](const VanyxError& error) {
        auto self = weak.lock();
        if (!self) return;
        VanyxSDKLogUtils::vanyxsdk_eventWithType(kActivatorAnswersDeviceErrorEvent, self->withPairId(self->pairMgr()->dataExt()));
        if (auto d = self->delegate()) d->activatorDidDiscoverWifiList(*self, nullptr, error);
      });
}

// Passes the device's complaint directly to the delegate and not through pairingWithResult. It
// therefore carries no step and leaves step_ and the run's clock as they are.
void VanyxSmartActivator::pairingDeviceStateError(const VanyxError& error) {
  if (runEnded_) return;
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kActivatorAnswersDeviceErrorEvent, pairMgr()->dataExt());
  if (auto d = delegate()) d->deviceStateError(error);
}

}  // namespace vanyx
