// The Security session's sending side for application data and device resets: the split-package transport
// (acknowledged sub-packages), app and IoT transparent data, Wi-Fi transport data, the split command, the
// DP publish over the Wi-Fi transport channel, the capability query, reset with key and forced delete.
#include <algorithm>

#include "ble/frame/acked_transfer.h"
#include "ble/frame/ble_device_error.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/scan/ble_adv_model.h"
#include "ble/core/smart_ble_manager_hooks.h"
#include "ble/session/status_service.h"
#include "ble/platform/ble_peripheral.h"
#include "ble/core/active_protocols.h"
#include "ble/session/secret_new_config.h"
#include "foundation/clock.h"
#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/once.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {

// Sends application data either as one published command or, when it exceeds the device's packet
// size, through the acknowledged split transport that the larger sends share. The split transport
// runs off the main thread and maps its end to success, an encoder error, or a send failure that
// also disconnects the device. DP publishing wraps its JSON and hands it to the Wi-Fi transport of
// the device's own config. Both removal paths connect first, load key material into the codec,
// then publish the reset command and judge the answer; forced delete additionally unbinds and
// fetches keys beforehand. Device and handler checks come before any of this work.
constexpr uint64_t kSecretTransportIoT = 0x801A;
constexpr uint64_t kSecretTransportApp = 0x801B;
constexpr uint64_t kSecretTransportWifi = 0x801E;
constexpr uint64_t kSecretTransportResetWithKey = 20;
constexpr size_t kSecretTransportAppStatusAt = 2;
constexpr int64_t kSecretTransportDefaultPacket = 20;
constexpr int32_t kSecretTransportSendFailure = 3;
constexpr std::string_view kSecretTransportSendFailureText = "send data failure, disconnect device";
constexpr int32_t kSecretTransportCommonFailure = 124;
constexpr double kSecretTransportResetSuccessDelay = 1.0;
constexpr double kSecretTransportForceDeleteDelay = 1.5;
constexpr uint64_t kSecretTransportRemovalKeyType = 2;
// The reports file uses the same event name, so sent and received app data share one event and are
// told apart by cmd, 801B here and 801C there.
constexpr std::string_view kSecretTransportEvent = "vanyx_0a93u96flzoye2tgy0aoo1h4gwgk2hxd";
constexpr std::string_view kSecretTransportCapabilityDomain = "NSErrorDomain : Current Bluetooth version does not support";
const Bytes kSecretTransportWholeHead{0x00, 0x00};
// The same two bytes that handleTransparentData recognises as the head of an incoming sub-package.
const Bytes kSecretTransportSplitHead{0x00, 0x03};
// The transport type of DP commands over the Wi-Fi transport channel.
const Bytes kSecretTransportPipeType{0x00, 0x0C};

VanyxError secretTransportSendFailure() {
  return vanyxsdk_errorWithErrorCode(kSecretTransportSendFailure, kSecretTransportSendFailureText);
}

VanyxError secretTransportCommonFailure() {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(kSecretTransportCommonFailure, "VANYX_BLE_COMMON_FAILURE");
}

// Without a handler the error is dropped. Otherwise it is delivered asynchronously, so the caller
// has normally returned from its own call before the handler runs on the main thread.
void secretTransportOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (!failure) return;
  vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

// The largest payload of one command: the device's packet size less the two head bytes (18 by default).
int64_t secretTransportMaxPayload(const VanyxBLEDeviceFields& fields) {
  // The subtraction is signed on purpose of range: a packet size below 2 gives a negative value,
  // which the split transport turns into 0 rather than a huge unsigned size.
  return static_cast<int64_t>(fields.packetMaxSize()) - 2;
}

bool secretTransportConnected(const VanyxBLEDeviceFields& fields) {
  return fields.peripheral && fields.peripheral->isConnected();
}

// A device's answer to a reset: yes when it is one or more zero bytes.
bool secretTransportResetAccepted(const Bytes& answer) {
  // The emptiness check is needed because std::all_of is true for an empty range. So 00 and 00 00
  // are accepted, while 00 01 and an empty answer are refusals.
  return !answer.empty() && std::all_of(answer.begin(), answer.end(), [](uint8_t b) { return b == 0; });
}

bool secretTransportIsDualMode(const VanyxBLEDeviceFields& fields) {
  // Without an advertisement model the device counts as not dual mode, so forced delete does not
  // consult the dual-mode switch for it.
  if (!fields.advModel) return false;
  const int64_t type = fields.advModel->bleType;
  return type == 6 || type == 7 || type == 9 || type == 11;
}

Value secretTransportEventStart(int64_t max, const Bytes& data) {
  Value attributes{{"packageMaxSize", max}, {"cmd", "801B"}, {"startTime", Clock::wallSecondsSince1970()}};
  // The first two bytes form the subcommand, high byte first: 12 34 gives 4660. Shorter data
  // leaves the attribute out.
  if (data.size() >= 2) attributes["subcmd"] = (data[0] << 8) | data[1];
  return attributes;
}

// Completes the attributes from secretTransportEventStart and sends them as a single event holding
// both times. Call it once per attempt, or the attempt is counted twice.
void secretTransportEventEnd(Value attributes, const std::optional<VanyxError>& error) {
  attributes["endTime"] = Clock::wallSecondsSince1970();
  if (error) {
    attributes["result"] = "failure";
    attributes["errorcode"] = std::to_string(error->code);
    attributes["errormsg"] = error->message;
  } else {
    attributes["result"] = "success";
  }
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kSecretTransportEvent, attributes);
}

}  // namespace

void VanyxBLESecretNewConfig::splitPackageTransportWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& data,
                                                                  uint64_t type, const std::optional<Bytes>& headFlag,
                                                                  int64_t packageSize, VanyxSuccessHandler success,
                                                                  VanyxFailureError failure) {
  // A null device means the session's current one; the later publish methods follow the same
  // fallback.
  auto target = device ? device : deviceInfo();
  if (!target) {
    secretTransportOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  VanyxBLEAckedTransferPlan plan;
  plan.device = target;
  plan.config = shared_from_this();
  plan.type = type;
  plan.data = data;
  plan.head = headFlag.value_or(Bytes{});
  // Zero and negative sizes both become 0. Casting -1 directly would give 4294967295.
  plan.packageSize = packageSize > 0 ? static_cast<uint32_t>(packageSize) : 0;
  plan.version = static_cast<uint8_t>(target->fields().bleProtocolV);
  // App data has its status position at offset 2; the other types use 0.
  plan.statusAt = type == kSecretTransportApp ? kSecretTransportAppStatusAt : 0;
  plan.logTag = "[VanyxBLESecretConfig log]";
  // The session's own context: one transport at a time per session.
  std::shared_ptr<VanyxSecTrsmitrContext> context(shared_from_this(), &sec_trsmitr_proc());
  // The context pointer above shares ownership of the whole session while pointing at a member of
  // it, so the session cannot be destroyed while the transfer still holds the context. The
  // completion adds only a weak reference.
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = weak_from_this();
  // The lambda is mutable so that the plan, with its copy of the data, can be moved on to the
  // transfer; in a const lambda std::move would copy it.
  vanyxsdk_dispatch_async_on_default_global_thread([plan = std::move(plan), context, weakSelf, target, type, success,
                                                    failure]() mutable {
    vanyxBLERunAckedTransfer(std::move(plan), context, [weakSelf, target, type, success, failure](
                                                            const VanyxBLEAckedTransferOutcome& outcome) {
      if (outcome.end == VanyxBLEAckedTransferEnd::Complete) {
        if (success) vanyxsdk_dispatch_async_on_main_thread(success);
        return;
      }
      // An encoder error is reported without touching the connection. The remaining outcomes fall
      // through to the disconnect below.
      if (outcome.end == VanyxBLEAckedTransferEnd::EncoderError) {
        secretTransportOnMain(failure, BLEError::vanyxsdk_BLEErrorWithErrorCode(300, "mtp error"));
        return;
      }
      // Only the cleanup depends on the session still existing; the failure is reported either
      // way. The pending command is removed before the disconnect starts.
      if (auto self = weakSelf.lock()) {
        // The command whose answer never came must not take the answer of a later one.
        self->removeCMDTokenWithType(type);
        self->disconnectWithDeviceInfo(target, nullptr, nullptr);
      }
      if (failure) failure(secretTransportSendFailure());
    });
  });
}

void VanyxBLESecretNewConfig::publishTransparentDataWithDeviceInfo(const VanyxBLEDevicePtr& device, const Bytes& data,
                                                                   VanyxSuccessHandler success,
                                                                   VanyxFailureError failure) {
  auto target = device ? device : deviceInfo();
  if (!target) {
    secretTransportOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  const auto fields = target->fields();
  const int64_t max = static_cast<int64_t>(fields.packetMaxSize());
  // Taken before the size decision so that both routes measure from the same start time.
  Value attributes = secretTransportEventStart(max, data);
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> app transparent data -> {} bytes", fields.uuid, data.size());
  // With a packet size of 20, 18 bytes still go out whole, because the two head bytes fill the
  // rest; 19 bytes take the split route.
  if (static_cast<int64_t>(data.size()) <= max - 2) {
    attributes["isSubpackage"] = "false";
    if (!secretTransportConnected(fields)) {
      const VanyxError error = secretTransportSendFailure();
      secretTransportOnMain(failure, error);
      secretTransportEventEnd(std::move(attributes), error);
      return;
    }
    Bytes payload = kSecretTransportWholeHead;
    payload.insert(payload.end(), data.begin(), data.end());
    // No handlers are passed, so success below means the command was handed over, not that the
    // device answered.
    publishCommandWithDeviceInfo(target, kSecretTransportApp, payload, 0, false, nullptr, nullptr);
    if (success) success();
    secretTransportEventEnd(std::move(attributes), std::nullopt);
    return;
  }
  attributes["isSubpackage"] = "true";
  // Either callback may finish the event, so both share one set of attributes instead of each
  // carrying a copy.
  auto shared = std::make_shared<Value>(std::move(attributes));
  splitPackageTransportWithDeviceInfo(
      target, data, kSecretTransportApp, kSecretTransportSplitHead, max - 2,
      [success, shared] {
        if (success) success();
        secretTransportEventEnd(*shared, std::nullopt);
      },
      [failure, shared](const VanyxError& error) {
        if (failure) failure(error);
        secretTransportEventEnd(*shared, error);
      });
}

void VanyxBLESecretNewConfig::publishWifiTransportDataWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                                     const Bytes& data, VanyxBLEDataSuccess success,
                                                                     VanyxFailureError failure) {
  auto target = device ? device : deviceInfo();
  if (!target) {
    secretTransportOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  const auto fields = target->fields();
  const int64_t max = secretTransportMaxPayload(fields);
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "-> {} -> Wi-Fi transport data -> {} bytes", fields.uuid, data.size());
  // max already excludes the two head bytes, so the limit is the same as for app data: 18 bytes at
  // a packet size of 20.
  if (static_cast<int64_t>(data.size()) <= max) {
    if (!secretTransportConnected(fields)) {
      secretTransportOnMain(failure, secretTransportSendFailure());
      return;
    }
    Bytes payload = kSecretTransportWholeHead;
    payload.insert(payload.end(), data.begin(), data.end());
    // The empty handlers discard both the answer and a later error. The caller hears success as
    // soon as the command is handed over.
    publishCommandWithDeviceInfo(target, kSecretTransportWifi, payload, 0, true, [](const Bytes&) {},
                                 [](const VanyxError&) {});
    if (success) success(Bytes{});
    return;
  }
  splitPackageTransportWithDeviceInfo(
      target, data, kSecretTransportWifi, kSecretTransportSplitHead, max,
      [success] {
        // There is no answer data to pass on, so the caller gets empty bytes, as on the
        // whole-message route.
        if (success) success(Bytes{});
      },
      std::move(failure));
}

void VanyxBLESecretNewConfig::publishIoTTransparentDataWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t,
                                                                      const Bytes& data, VanyxSuccessHandler success,
                                                                      VanyxFailureError failure) {
  // The size comes from the last IoT data the device pushed, stored by handleIoTTransparentData.
  // Until a positive value arrives, 20 is used.
  const int64_t size = packageMaxSize() > 0 ? packageMaxSize() : kSecretTransportDefaultPacket;
  splitPackageTransportWithDeviceInfo(device, data, kSecretTransportIoT, std::nullopt, size, std::move(success),
                                      std::move(failure));
}

void VanyxBLESecretNewConfig::publishSplitCommandWithDeviceInfo(const VanyxBLEDevicePtr& device, uint64_t type,
                                                                const Bytes&, const Bytes& data,
                                                                VanyxSuccessHandler success, VanyxFailureError failure) {
  auto target = device ? device : deviceInfo();
  // With no target the size of 18 is only a placeholder for the call: the transport looks the
  // device up again and reports it missing if there is still none.
  const int64_t size = target ? secretTransportMaxPayload(target->fields()) : kSecretTransportDefaultPacket - 2;
  splitPackageTransportWithDeviceInfo(target, data, type, std::nullopt, size, std::move(success), std::move(failure));
}

void VanyxBLESecretNewConfig::publishDpsUseTransportPipeWithDeviceInfo(const VanyxBLEDevicePtr& argument,
                                                                       const Value& dps, VanyxSuccessHandler success,
                                                                       VanyxFailureError failure) {
  auto device = publishTarget(argument, dps, failure);
  if (!device) return;
  // The send goes through the config attached to the device, which need not be this object.
  auto config = device->configManager();
  if (!config) {
    secretTransportOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  Bytes payload = kSecretTransportPipeType;
  // A payload starts with 00 0C followed by {"data":{"dps":...}}. If the JSON cannot be produced,
  // an empty object is sent in its place.
  const std::string json = vanyxsdk_JSONString(Value{{"data", {{"dps", dps}}}}).value_or("{}");
  payload.insert(payload.end(), json.begin(), json.end());
  config->publishWifiTransportDataWithDeviceInfo(
      device, payload,
      [success](const Bytes&) {
        // The whole-message route calls success directly on the calling thread, so the hop to the
        // main thread is made here.
        if (success) vanyxsdk_dispatch_async_on_main_thread(success);
      },
      [failure](const VanyxError& error) { secretTransportOnMain(failure, error); });
}

void VanyxBLESecretNewConfig::getBLECapabilityWithUUID(const std::string& uuid, VanyxBLEStringSuccess success,
                                                       VanyxFailureError failure) {
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(uuid);
  // The cast yields null when the device is bound to another kind of config; that case and an
  // unknown UUID end in the same device-missing error.
  auto config = device ? std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(device->configManager()) : nullptr;
  if (!config) {
    secretTransportOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  config->getDevInfo(
      device,
      [success, failure](const VanyxBLESecurityDevInfo& info) {
        // A reply without the capability text, or with an empty one, is treated as a failure, so
        // success receives a non-empty string.
        if (info.bleCapability && !info.bleCapability->empty()) {
          if (success) success(*info.bleCapability);
          return;
        }
        if (failure) {
          failure(VanyxError(std::string(kSecretTransportCapabilityDomain), -1, std::string(kSecretTransportCapabilityDomain),
                             Value{{"NSErrorDomainKey", kSecretTransportCapabilityDomain}}));
        }
      },
      std::move(failure));
}

void VanyxBLESecretNewConfig::resetDeviceWithDeviceInfo(const VanyxBLEDevicePtr& argument, const std::string& random,
                                                        const std::string& resetKey, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  // The argument serves only for its UUID; the work continues on the instance the status service
  // holds. A null argument is looked up under an empty UUID.
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(argument ? argument->uuid() : "");
  if (!device) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "resetDevice VanyxBLESecretNewConfig ==> Device is not find");
    secretTransportOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  // The handler is not used further down; its presence is a precondition for starting the reset.
  if (!handlerDelegate()) {
    secretTransportOnMain(failure, secretTransportCommonFailure());
    return;
  }
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = weak_from_this();
  connectPeripheral(
      device,
      [weakSelf, device, random, resetKey, success, failure] {
        auto self = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(weakSelf.lock());
        if (!self) return;
        // The key and IV are set before the command is published, so the codec already holds them
        // when the reset goes out.
        if (auto codec = self->cryptologyManager()) {
          codec->setSecretKey1(resetKey);
          codec->setSecretKey1IVString(random);
        }
        self->publishCommandWithDeviceInfo(
            device, kSecretTransportResetWithKey, Bytes{}, 0, true,
            [weakSelf, device, success, failure](const Bytes& answer) {
              auto self = weakSelf.lock();
              if (!self) return;
              if (!secretTransportResetAccepted(answer)) {
                if (failure) failure(secretTransportCommonFailure());
                return;
              }
              // Success waits for two more steps after an accepted answer: the disconnect has to
              // finish, then one second passes on the main queue. A failed disconnect goes to the
              // caller's failure handler.
              self->disconnectWithDeviceInfo(
                  device,
                  [success] {
                    if (!success) return;
                    mainQueue()->after(secondsToDuration(kSecretTransportResetSuccessDelay), success);
                  },
                  failure);
            },
            [failure](const VanyxError&) {
              if (failure) failure(secretTransportCommonFailure());
            });
      },
      [device, failure](const VanyxError&) {
        // A failed connect is cleaned up through the status handler before the caller is told.
        VanyxBLEStatusHandler::sharedInstance().disconnectDevice(device);
        if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_CONNECT_FAILURE"));
      });
}

void VanyxBLESecretNewConfig::forceDeleteWithDeviceInfo(const VanyxBLEDevicePtr& argument, VanyxSuccessHandler success,
                                                        VanyxFailureError failure) {
  auto device = VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(argument ? argument->uuid() : "");
  if (!device) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "forceDelete VanyxBLESecretNewConfig ==> Device is not find");
    secretTransportOnMain(failure, BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(VanyxBLEErrorDeviceInfoMissing));
    return;
  }
  // Types 6, 7, 9 and 11 may be deleted this way only while the hook permits it; the check comes
  // before the unbind, so a refusal leaves the binding untouched.
  if (secretTransportIsDualMode(device->fields()) && !vanyxSmartBLEManagerHooks().dual_mode_device_unbind_enable()) {
    secretTransportOnMain(failure, secretTransportCommonFailure());
    return;
  }
  auto handler = handlerDelegate();
  if (!handler) {
    secretTransportOnMain(failure, secretTransportCommonFailure());
    return;
  }
  // The first of the device's answer and the 1.5 s rule reports; every outcome reaches the main queue.
  OnceCompletion<> outcome(
      [success] {
        if (success) vanyxsdk_dispatch_async_on_main_thread(success);
      },
      [failure](const VanyxError& error) { secretTransportOnMain(failure, error); });
  std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = weak_from_this();
  // Runs last in the chain, once the unbind and the key request have both succeeded. The lambdas
  // take outcome by value, and the copies have to settle the same single result for the timer and
  // the answer to compete.
  auto sendReset = [weakSelf, device, outcome](const Value& keys) {
    auto self = std::dynamic_pointer_cast<VanyxBLESecretNewConfig>(weakSelf.lock());
    if (!self) return;
    self->connectPeripheral(
        device,
        [weakSelf, device, keys, outcome] {
          auto self = weakSelf.lock();
          if (!self) return;
          // Read inside the connect callback, so the key choice follows the device's state after
          // connecting rather than before.
          const bool executed = device->fields().isExecutedV2Secret;
          if (auto codec = self->cryptologyManager()) {
            // A missing entry, one that is not a string, or keys that are not an object all give
            // empty text instead of throwing.
            const auto text = [&keys](const char* name) {
              return keys.is_object() && keys.contains(name) && keys[name].is_string() ? keys[name].get<std::string>()
                                                                                         : std::string();
            };
            // Devices marked isExecutedV2Secret use the resetKey entry, others encryptedAuthKey;
            // the IV text comes from random in both cases.
            codec->setSecretKey1(text(executed ? "resetKey" : "encryptedAuthKey"));
            codec->setSecretKey1IVString(text("random"));
          }
          self->publishCommandWithDeviceInfo(
              device, kSecretTransportResetWithKey, Bytes{}, 0, true,
              [outcome](const Bytes& answer) {
                if (secretTransportResetAccepted(answer)) {
                  outcome.succeed();
                } else {
                  outcome.fail(secretTransportCommonFailure());
                }
              },
              [outcome](const VanyxError&) { outcome.fail(secretTransportCommonFailure()); });
          // A device that resets at once may never answer: it counts as deleted after 1.5 s.
          mainQueue()->after(secondsToDuration(kSecretTransportForceDeleteDelay), [outcome] { outcome.succeed(); });
        },
        [device, outcome](const VanyxError&) {
          VanyxBLEStatusHandler::sharedInstance().disconnectDevice(device);
          outcome.fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(VanyxBLEErrorConnect, "VANYX_BLE_CONNECT_FAILURE"));
        });
  };
  // The unbind comes first: if it fails, no key is requested and no reset is sent to the device.
  handler->unbindDevice(
      device,
      [weakSelf, device, outcome, sendReset] {
        // The handler is fetched again because the session or its delegate may have gone while the
        // unbind was running.
        auto self = weakSelf.lock();
        auto handler = self ? self->handlerDelegate() : nullptr;
        if (!handler) {
          outcome.fail(secretTransportCommonFailure());
          return;
        }
        handler->transEncKeyWithAdvModel(device->fields().advModel, kSecretTransportRemovalKeyType, sendReset,
                                         [outcome](const VanyxError&) {
                                           outcome.fail(BLEError::vanyxsdk_BLEErrorWithErrorCode(
                                               kSecretTransportCommonFailure, ""));
                                         });
      },
      [outcome](const VanyxError& error) { outcome.fail(error); });
}

}  // namespace vanyx
