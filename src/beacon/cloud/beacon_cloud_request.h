// VanyxBeaconCloudRequest: the cloud calls of beacon pairing, of the binding check of version 1 adverts
// and of beacon groups. Each operation checks its arguments, sends one request, checks the answer's shape
// and calls its result block exactly once (when one is given), on the main queue for cloud answers.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxBLEAdvModel;
class VanyxSmartDeviceModel;
class VanyxSmartRequest;

inline constexpr std::string_view VanyxBDeviceQueryExpre = "vanyx.m.product.query.expre";
inline constexpr std::string_view VanyxBDeviceActive = "vanyx.m.device.beacon.active";
inline constexpr std::string_view VanyxBDeviceQueryBindingStatus = "vanyx.m.device.bind.status.get";
inline constexpr std::string_view VanyxBDeviceGroupCommonAdd = "vanyx.m.device.group.common.add";
inline constexpr std::string_view VanyxBDeviceRelationAdd = "vanyx.m.device.relation.add";
inline constexpr std::string_view VanyxBDeviceRelationDelete = "vanyx.m.device.relation.delete";
inline constexpr std::string_view VanyxBDeviceGroupDismiss = "vanyx.m.device.group.dismiss";
inline constexpr std::string_view VanyxBDeviceLocalGroupValidate = "vanyx.m.device.local.group.validate";
inline constexpr std::string_view kVanyxBDeviceQueryBindingStatusVersion = "2.0";
inline constexpr std::string_view kVanyxBCloudVersion1 = "1.0";

// The brand and product-expression texts of the two product queries: settings of the host app, empty by
// default.
struct VanyxBeaconProductQuerySettings {
  std::string brand;
  std::string customExpre;
};
void vanyxbSetProductQuerySettings(VanyxBeaconProductQuerySettings settings);
VanyxBeaconProductQuerySettings vanyxbProductQuerySettings();

class VanyxBeaconCloudRequest {
 public:
  // (request succeeded, the cloud's answer, the request's error or none).
  using BindingStatusResult = std::function<void(bool success, bool isBound, const std::optional<VanyxError>& error)>;
  using TextResult = std::function<void(bool success, const std::optional<std::string>& text,
                                        const std::optional<VanyxError>& error)>;
  using ValueResult = std::function<void(bool success, const Value& answer, const std::optional<VanyxError>& error)>;
  using DeviceResult = std::function<void(bool success, const std::shared_ptr<VanyxSmartDeviceModel>& device,
                                          const std::optional<VanyxError>& error)>;
  using PlainResult = std::function<void(bool success, const std::optional<VanyxError>& error)>;

  // The product id of the configured brand and expression (error 9 for an answer that is no dictionary).
  static std::shared_ptr<VanyxSmartRequest> queryBeaconDeviceProductId(TextResult result);
  // The same query with the brand only (error 10 for an answer that is no dictionary).
  static std::shared_ptr<VanyxSmartRequest> queryBeaconSessionKey(TextResult result);
  // Registers a version 1 device from its collected activation adverts (query "gid"). A dictionary answer
  // with a non-empty "errorCode" is the cloud's refusal (through the error table); another dictionary
  // succeeds; any other answer is error 2. Returns the request so that a stop can cancel it; none (and
  // error 1) for a missing model.
  static std::shared_ptr<VanyxSmartRequest> activateBeacon(const std::shared_ptr<VanyxBLEAdvModel>& model,
                                                           int64_t homeId, ValueResult result);
  // Fetches the device's record with "gid", stamps the home id and caches it (error 1 without an id).
  static void queryDeviceInfo(const std::optional<std::string>& deviceId, int64_t homeId, DeviceResult result);
  static void createGroupWithName(const std::optional<std::string>& name, const std::optional<std::string>& productId,
                                  int64_t homeId, const std::optional<std::string>& pcc, int64_t groupType,
                                  ValueResult result);
  // Group type 4.
  static void createGroupWithName(const std::optional<std::string>& name, const std::optional<std::string>& productId,
                                  int64_t homeId, const std::optional<std::string>& pcc, ValueResult result);
  static void createRelationWithGroupId(const std::optional<std::string>& groupId,
                                        const std::optional<std::string>& deviceId, PlainResult result);
  static void removeDevice(const std::optional<std::string>& deviceId, const std::optional<std::string>& groupId,
                           PlainResult result);
  static void removeGroup(const std::optional<std::string>& groupId, PlainResult result);
  // A list answer is passed on; any other answer succeeds with an empty list.
  static void correctGroupWithList(const std::optional<Value>& groupList, const std::optional<std::string>& deviceId,
                                   uint64_t groupType, ValueResult result);

  // Asks whether the device is bound: post data with the given ones of "uuid", "mac" and "encryptValue".
  // A number (or boolean) answer gives (true, its truth, none); any other answer (true, false, none); a
  // failed request (false, false, its error).
  static void queryDeviceBindingStatus(const std::optional<std::string>& uuid, const std::optional<std::string>& mac,
                                       const std::optional<std::string>& encryptValue, BindingStatusResult result);
};

}  // namespace vanyx
