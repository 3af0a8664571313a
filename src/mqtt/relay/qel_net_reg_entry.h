// VanyxSmartQelNetRegEntry: the relay channel's module-router entry. It forwards every operation to the
// channel singleton; the relay facade reaches the channel only through it. Every router lookup makes a new
// entry; releasing one closes the channel's local and then its cloud side.
#pragma once

#include "mqtt/relay/qel_net_reg_entry_protocol.h"

namespace vanyx {

class VanyxSmartQelNetChannel;

class VanyxSmartQelNetRegEntry : public VanyxSmartQelNetRegEntryProtocol {
 public:
  // Registers the class with the module router under "VanyxSmartQelNetRegEntry".
  static void registerWithRouter();

  VanyxSmartQelNetRegEntry() = default;
  ~VanyxSmartQelNetRegEntry() override;
  VanyxSmartQelNetRegEntry(const VanyxSmartQelNetRegEntry&) = delete;
  VanyxSmartQelNetRegEntry& operator=(const VanyxSmartQelNetRegEntry&) = delete;

  void registQelNetWithQelId(const std::string& qelId, const std::string& qelKey, const std::string& clientId,
                             const std::shared_ptr<VanyxSmartQelNetChannelDelegate>& delegate) override;
  void registerLocal() override;
  void registerCloud() override;
  bool hasQelLocalOnlineWithDevId(const std::string& devId) override;
  bool hasQelCloudOnlineWithDevId(const std::string& devId) override;
  void synchronousOnlineStatus() override;
  void synchronousDeviceOnlineStatus() override;
  void publishMessageWithDeviceId(const std::string& devId, const Value& data, bool isCloud,
                                  VanyxSuccessHandler success, VanyxFailureError failure) override;
  void reportMessageWithDeviceId(const std::string& devId, const Value& data, VanyxSuccessHandler success,
                                 VanyxFailureError failure) override;
  void closeLocalService() override;
  void closeCloudService() override;
  // Always 0.
  int64_t getCurrentVersion() override { return 0; }
  void addDelegate(const std::shared_ptr<VanyxSmartQelNetChannelDelegate>& delegate) override;
  void removeDelegate(const VanyxSmartQelNetChannelDelegate* delegate) override;

 private:
  // The channel singleton, taken on first use.
  VanyxSmartQelNetChannel& channel();

  VanyxSmartQelNetChannel* qelChannel_ = nullptr;
};

}  // namespace vanyx
