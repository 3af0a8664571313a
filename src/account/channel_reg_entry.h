// VanyxSmartChannelRegEntry: starts the signed-in user's channels. The messaging layer asks it to start the
// MQTT login, the LAN layer to hand over the user's id; both reach it through the module router, which
// answers the shared instance. It reaches the device core through the router in turn.
#pragma once

#include <memory>
#include <mutex>

#include "sdk/channel_reg_entry_protocol.h"
#include "mqtt/channel/mqtt_channel_delegate.h"

namespace vanyx {

class VanyxSmartDeviceCoreEntryProtocol;

class VanyxSmartChannelRegEntry : public VanyxSmartChannelRegEntryProtocol,
                                  public VanyxSmartMQTTChannelDelegate,
                                  public std::enable_shared_from_this<VanyxSmartChannelRegEntry> {
 public:
  // The shared instance, owned by a shared pointer so that the MQTT channel can hold it weakly as a delegate.
  static std::shared_ptr<VanyxSmartChannelRegEntry> shared();
  static VanyxSmartChannelRegEntry& sharedInstance() { return *shared(); }
  // Registers the shared instance with the module router under "VanyxSmartChannelRegEntry".
  static void registerWithRouter();

  // While a user is signed in: builds a VanyxSmartMQTTConfigModel from the user's broker host, port, TLS and
  // QUIC settings, hands it with the SDK's app key and secret, the user's ecode and partner identity, the
  // SDK's installation id and the user's session id to the device-core entry's configMQTT, then adds itself
  // as a delegate of the MQTT channel. Signed out, or with no device-core entry registered: nothing.
  void registMQTT() override;
  // Hands the LAN service its keys through the device-core entry: not universal, the signed-in user's uid,
  // no config, broadcast or send key (the built-in shared keys).
  void registSocket() override;
  // Both answer whether a user is signed in and do nothing else.
  bool disconnect() override;
  bool reconnect() override;

  // The device-core entry in use: looked up through the router the first time one is needed and kept.
  std::shared_ptr<VanyxSmartDeviceCoreEntryProtocol> mqttEntry();

  // How the entry joins the MQTT channel's delegates. The channel installs this once it exists; until then
  // the default does nothing.
  using ChannelDelegateAttacher = std::function<void(std::shared_ptr<VanyxSmartMQTTChannelDelegate>)>;
  static void setChannelDelegateAttacher(ChannelDelegateAttacher attacher);

  // Forgets the kept device-core entry (tests).
  void resetForTesting();

  VanyxSmartChannelRegEntry() = default;

 private:
  void addAsMQTTChannelDelegate();

  std::mutex mutex_;
  std::shared_ptr<VanyxSmartDeviceCoreEntryProtocol> mqttEntry_;
};

}  // namespace vanyx
