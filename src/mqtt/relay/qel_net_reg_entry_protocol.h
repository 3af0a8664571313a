// The relay channel's module-router entry, as the relay facade sees it: the facade finds it through the
// router under kVanyxSmartQelNetRegEntryProtocol and never includes the channel itself. An entry may leave
// operations out (respondsTo answers false); the facade calls only those it answers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/blocks.h"
#include "foundation/value.h"
#include "mqtt/relay/qel_net_channel_delegate.h"
#include "sdk/module_router.h"

namespace vanyx {

inline constexpr const char* kVanyxSmartQelNetRegEntryProtocol = "VanyxSmartQelNetRegEntry";

class VanyxSmartQelNetRegEntryProtocol : public VanyxSmartModuleProtocol {
 public:
  // The operations, in declared order; their names are those the facade logs when one is missing.
  enum class Operation {
    registQelNet,
    registerLocal,
    registerCloud,
    hasQelLocalOnline,
    hasQelCloudOnline,
    synchronousOnlineStatus,
    synchronousDeviceOnlineStatus,
    publishMessage,
    reportMessage,
    closeLocalService,
    closeCloudService,
    getCurrentVersion,
    addDelegate,
    removeDelegate,
  };
  static const char* operationName(Operation operation);

  // Whether the entry answers the operation. The relay channel's entry answers all of them.
  virtual bool respondsTo(Operation /*operation*/) const { return true; }

  // Stores the registration with the channel, then adds the delegate to it.
  virtual void registQelNetWithQelId(const std::string& qelId, const std::string& qelKey,
                                     const std::string& clientId,
                                     const std::shared_ptr<VanyxSmartQelNetChannelDelegate>& delegate) = 0;
  virtual void registerLocal() = 0;
  virtual void registerCloud() = 0;
  virtual bool hasQelLocalOnlineWithDevId(const std::string& devId) = 0;
  virtual bool hasQelCloudOnlineWithDevId(const std::string& devId) = 0;
  virtual void synchronousOnlineStatus() = 0;
  virtual void synchronousDeviceOnlineStatus() = 0;
  virtual void publishMessageWithDeviceId(const std::string& devId, const Value& data, bool isCloud,
                                          VanyxSuccessHandler success, VanyxFailureError failure) = 0;
  virtual void reportMessageWithDeviceId(const std::string& devId, const Value& data, VanyxSuccessHandler success,
                                         VanyxFailureError failure) = 0;
  virtual void closeLocalService() = 0;
  virtual void closeCloudService() = 0;
  virtual int64_t getCurrentVersion() = 0;
  virtual void addDelegate(const std::shared_ptr<VanyxSmartQelNetChannelDelegate>& delegate) = 0;
  virtual void removeDelegate(const VanyxSmartQelNetChannelDelegate* delegate) = 0;
};

inline const char* VanyxSmartQelNetRegEntryProtocol::operationName(Operation operation) {
  switch (operation) {
    case Operation::registQelNet: return "registQelNetWithQelId:qelKey:clientId:delegate:";
    case Operation::registerLocal: return "registerLocal";
    case Operation::registerCloud: return "registerCloud";
    case Operation::hasQelLocalOnline: return "hasQelLocalOnlineWithDevId:";
    case Operation::hasQelCloudOnline: return "hasQelCloudOnlineWithDevId:";
    case Operation::synchronousOnlineStatus: return "synchronousOnlineStatus";
    case Operation::synchronousDeviceOnlineStatus: return "synchronousDeviceOnlineStatus";
    case Operation::publishMessage: return "publishMessageWithDeviceId:data:isCloud:success:failure:";
    case Operation::reportMessage: return "reportMessageWithDeviceId:data:success:failure:";
    case Operation::closeLocalService: return "closeLocalService";
    case Operation::closeCloudService: return "closeCloudService";
    case Operation::getCurrentVersion: return "getCurrentVersion";
    case Operation::addDelegate: return "addDelegate:";
    case Operation::removeDelegate: return "removeDelegate:";
  }
  return "";
}

}  // namespace vanyx
