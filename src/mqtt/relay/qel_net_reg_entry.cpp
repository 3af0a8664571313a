#include "mqtt/relay/qel_net_reg_entry.h"

#include "mqtt/relay/qel_net_channel.h"
#include "mqtt/relay/qel_net_config.h"

namespace vanyx {

void VanyxSmartQelNetRegEntry::registerWithRouter() {
  VanyxSmartModuleRouter::router().registerNewClass<VanyxSmartQelNetRegEntry>(kVanyxSmartQelNetRegEntryProtocol);
}

VanyxSmartQelNetRegEntry::~VanyxSmartQelNetRegEntry() {
  channel().closeLocalService();
  channel().closeCloudService();  // on the main queue; at once when released there
  qelChannel_ = nullptr;
}

VanyxSmartQelNetChannel& VanyxSmartQelNetRegEntry::channel() {
  if (!qelChannel_) qelChannel_ = &VanyxSmartQelNetChannel::sharedInstance();
  return *qelChannel_;
}

void VanyxSmartQelNetRegEntry::registQelNetWithQelId(
    const std::string& qelId, const std::string& qelKey, const std::string& clientId,
    const std::shared_ptr<VanyxSmartQelNetChannelDelegate>& delegate) {
  channel().setupWithConfig(VanyxSmartQelNetConfig{qelId, qelKey, clientId});
  channel().addDelegate(delegate);
}

void VanyxSmartQelNetRegEntry::registerLocal() { channel().registerLocal(); }
void VanyxSmartQelNetRegEntry::registerCloud() { channel().registerCloud(); }

bool VanyxSmartQelNetRegEntry::hasQelLocalOnlineWithDevId(const std::string& devId) {
  return channel().hasQelLocalOnlineWithDevId(devId);
}

bool VanyxSmartQelNetRegEntry::hasQelCloudOnlineWithDevId(const std::string& devId) {
  return channel().hasQelCloudOnlineWithDevId(devId);
}

void VanyxSmartQelNetRegEntry::synchronousOnlineStatus() { channel().synchronousOnlineStatus(); }
void VanyxSmartQelNetRegEntry::synchronousDeviceOnlineStatus() { channel().synchronousDeviceOnlineStatus(); }

void VanyxSmartQelNetRegEntry::publishMessageWithDeviceId(const std::string& devId, const Value& data, bool isCloud,
                                                          VanyxSuccessHandler success, VanyxFailureError failure) {
  channel().publishMessageWithDeviceId(devId, data, isCloud, std::move(success), std::move(failure));
}

void VanyxSmartQelNetRegEntry::reportMessageWithDeviceId(const std::string& devId, const Value& data,
                                                         VanyxSuccessHandler success, VanyxFailureError failure) {
  channel().reportMessageWithDeviceId(devId, data, std::move(success), std::move(failure));
}

void VanyxSmartQelNetRegEntry::closeLocalService() { channel().closeLocalService(); }
void VanyxSmartQelNetRegEntry::closeCloudService() { channel().closeCloudService(); }

void VanyxSmartQelNetRegEntry::addDelegate(const std::shared_ptr<VanyxSmartQelNetChannelDelegate>& delegate) {
  channel().addDelegate(delegate);
}

void VanyxSmartQelNetRegEntry::removeDelegate(const VanyxSmartQelNetChannelDelegate* delegate) {
  channel().removeDelegate(delegate);
}

}  // namespace vanyx
