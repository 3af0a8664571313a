/*
 * Hands the signed-in user's session over to the device-core entry, which the module router finds
 * by protocol name, and joins the MQTT channel through an installed attacher. registMQTT and
 * registSocket read the user at the time of the call, so a later sign-in reaches the channels when
 * they are called again. One mutex guards the kept entry and another the attacher; neither is held
 * while the entry or the attacher runs.
 */
#include "account/channel_reg_entry.h"

#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "account/smart_user.h"
#include "device/device_core_entry_protocol.h"
#include "foundation/log.h"
#include "mqtt/channel/mqtt_config_model.h"
#include "sdk/module_router.h"
#include "sdk/smart_sdk.h"

namespace vanyx {
namespace {

// Process-wide rather than per instance, so the attacher can be installed before the shared
// instance is first created.
struct Attacher {
  std::mutex mutex;
  VanyxSmartChannelRegEntry::ChannelDelegateAttacher attach;
};

Attacher& attacher() {
  static NeverDestroyed<Attacher> instance;
  return *instance;
}

}  // namespace

std::shared_ptr<VanyxSmartChannelRegEntry> VanyxSmartChannelRegEntry::shared() {
  static const NeverDestroyed<std::shared_ptr<VanyxSmartChannelRegEntry>> instance(
      std::make_shared<VanyxSmartChannelRegEntry>());
  return *instance;
}

void VanyxSmartChannelRegEntry::registerWithRouter() {
  VanyxSmartModuleRouter::router().registerClass(kVanyxSmartChannelRegEntryProtocol,
                                                 [] { return std::shared_ptr<VanyxSmartModuleProtocol>(shared()); });
}

void VanyxSmartChannelRegEntry::setChannelDelegateAttacher(ChannelDelegateAttacher attach) {
  std::lock_guard lock(attacher().mutex);
  attacher().attach = std::move(attach);
}

std::shared_ptr<VanyxSmartDeviceCoreEntryProtocol> VanyxSmartChannelRegEntry::mqttEntry() {
  // Held across the router lookup, so two first callers cannot both store an entry. A null result
  // is not kept as final: the next call asks the router again.
  std::lock_guard lock(mutex_);
  if (!mqttEntry_) {
    mqttEntry_ = VanyxSmartModuleRouter::router().entryForProtocolAs<VanyxSmartDeviceCoreEntryProtocol>(
        kVanyxSmartDeviceCoreEntryProtocol);
  }
  return mqttEntry_;
}

void VanyxSmartChannelRegEntry::registMQTT() {
  auto& user = VanyxSmartUser::sharedInstance();
  // One copy supplies ecode, partner identity and sid, so these three come from the same sign-in.
  auto record = user.record();
  if (!record) return;
  auto entry = mqttEntry();
  if (!entry) {
    VANYX_LOGW(kVanyxSmartKitLogModule, "no device-core entry registered; the MQTT login is not started");
    return;
  }
  VanyxSmartMQTTConfigModel model;
  model.mbHost = user.mbHost();
  model.port = user.port();
  model.useSSL = user.useSSL();
  model.useQUIC = user.useQUIC();
  auto& sdk = VanyxSmartSDK::sharedInstance();
  // The model is a local, so the pointer is good only until configMQTT returns.
  entry->configMQTT(&model, sdk.appKey(), sdk.secretKey(), record->ecode, record->partnerIdentity, sdk.uuid(),
                    record->sid);
  addAsMQTTChannelDelegate();
}

void VanyxSmartChannelRegEntry::addAsMQTTChannelDelegate() {
  // Copied under the lock and called after it, so an attacher may install another one without
  // deadlocking.
  ChannelDelegateAttacher attach;
  {
    std::lock_guard lock(attacher().mutex);
    attach = attacher().attach;
  }
  if (attach) attach(shared_from_this());
}

void VanyxSmartChannelRegEntry::registSocket() {
  auto entry = mqttEntry();
  if (!entry) {
    VANYX_LOGW(kVanyxSmartKitLogModule, "no device-core entry registered; the LAN keys are not handed over");
    return;
  }
  // Sign-in is not checked here: with nobody signed in, uid() is an empty string and is passed as
  // such.
  entry->configSocketWithUniversal(false, VanyxSmartUser::sharedInstance().uid(), std::nullopt, std::nullopt,
                                   std::nullopt);
}

bool VanyxSmartChannelRegEntry::disconnect() { return VanyxSmartUser::sharedInstance().isLogin(); }
bool VanyxSmartChannelRegEntry::reconnect() { return VanyxSmartUser::sharedInstance().isLogin(); }

void VanyxSmartChannelRegEntry::resetForTesting() {
  std::lock_guard lock(mutex_);
  mqttEntry_.reset();
}

}  // namespace vanyx
