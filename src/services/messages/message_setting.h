// VanyxSmartMessageSetting: the do-not-disturb rules that silence device-alarm notifications (repeating rules
// through the older "1.0" APIs, one-time rules through the newer "3.0" ones), the master do-not-disturb
// switch, and the user's two privacy authorisations. Everything lives in the cloud.
//
// All calls of one object share one request object, made on first use, so cancelRequest() cancels them all at
// once. Blocks run on the main queue, exactly one per call; either may be empty. Rule times and patterns are
// sent as given (validLoops() is offered to the app, not applied).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/blocks.h"
#include "foundation/value.h"
#include "services/messages/message_setting_models.h"

namespace vanyx {

class VanyxSmartRequest;

class VanyxSmartMessageSetting {
 public:
  using DNDListSuccess = std::function<void(const std::optional<VanyxSmartMessageDNDListEntity>&)>;
  using AuthorizationSuccess = std::function<void(const VanyxSmartMessageAuthorizationModel&)>;

  VanyxSmartMessageSetting() = default;
  VanyxSmartMessageSetting(const VanyxSmartMessageSetting&) = delete;
  VanyxSmartMessageSetting& operator=(const VanyxSmartMessageSetting&) = delete;

  // The shared request object, made on first use.
  std::shared_ptr<VanyxSmartRequest> request();
  // Cancels every call of this object still in flight (each ends with its failure block).
  void cancelRequest();

  // Whether `loops` is exactly seven characters, each "0" or "1".
  static bool validLoops(std::string_view loops);

  void setDeviceDNDSettingStatus(bool open, VanyxSuccessID success, VanyxFailureError failure);
  // The master switch: the result read as a truth value (no result is false).
  void getDeviceDNDSettingstatusSuccess(VanyxSuccessBOOL success, VanyxFailureError failure);
  void getDNDListSuccess(VanyxSuccessID success, VanyxFailureError failure);
  void getDNDDeviceListSuccess(VanyxSuccessID success, VanyxFailureError failure);
  void addDNDWithDNDRequestModel(const VanyxSmartMessageSettingDNDRequestModel& request, VanyxSuccessID success,
                                 VanyxFailureError failure);
  void modifyDNDWithTimerID(int64_t timerId, const VanyxSmartMessageSettingDNDRequestModel& request,
                            VanyxSuccessID success, VanyxFailureError failure);
  void removeDNDWithTimerID(int64_t timerId, VanyxSuccessID success, VanyxFailureError failure);
  // Both kinds of rules; no entity (std::nullopt) when the cloud's result is not a list.
  void getAllDNDListWithSuccess(DNDListSuccess success, VanyxFailureError failure);
  void addOnceDNDWithRequestModel(const VanyxSmartMessageOnceDNDRequestModel& request, VanyxSuccessID success,
                                  VanyxFailureError failure);
  void modifyOnceDNDWithTimerID(int64_t timerId, const VanyxSmartMessageOnceDNDRequestModel& request,
                                VanyxSuccessID success, VanyxFailureError failure);
  void getPrivacyAuthorizationStatusSuccess(AuthorizationSuccess success, VanyxFailureError failure);
  void updatePrivacyAuthorizationStatusWithModel(const VanyxSmartMessageAuthorizationRequestModel& model,
                                                 VanyxSuccessID success, VanyxFailureError failure);

  // The authorisation state a "vanyx.m.user.properties.get" result gives. With no data-authorisation entry
  // in the list the cloud's convention is that data authorisation is granted.
  static VanyxSmartMessageAuthorizationModel configAuthorizeManagementModelWithResult(const Value& result);
  // The post data of "vanyx.m.user.property.setting".
  static Value configReportAuthorizeManagementWithModel(const VanyxSmartMessageAuthorizationRequestModel& model);
  // The split of a full rule list; none when `result` is not an array.
  static std::optional<VanyxSmartMessageDNDListEntity> splitDNDList(const Value& result);
  // The device list text of a rule: JSON text of {"devIds": [...], "allDevIds": bool}; "devIds" is left out
  // when `keepEmptyIds` is false and there are no ids.
  static std::string deviceListText(const std::vector<std::string>& devIds, bool allDevIds, bool keepEmptyIds);

 private:
  void send(std::string_view apiName, std::string_view version, Value postData, VanyxSuccessID success,
            VanyxFailureError failure);

  std::mutex mutex_;
  std::shared_ptr<VanyxSmartRequest> request_;
};

}  // namespace vanyx
