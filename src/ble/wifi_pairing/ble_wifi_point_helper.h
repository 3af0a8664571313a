// VanyxSmartBLEWifiPointHelper: the points of one BLE-assisted Wi-Fi pairing for the app's analytics: a
// start, then at most one of success, failure and cancel. After a failure the host's analytics may be asked
// to upload at once, through a callback the host registers (none by default).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBLEWifiPointStart = "bc78b0af622a504d8d1d7dc12bf84f0c";
inline constexpr std::string_view kVanyxBLEWifiPointSuccess = "3c99d3ab3debaf41d896296b490d2a85";
inline constexpr std::string_view kVanyxBLEWifiPointFailure = "f22f53893cedc95aa34844b792f341ba";
inline constexpr std::string_view kVanyxBLEWifiPointCancel = "vanyx_1sjnsf1yol72dxmwj2xsveozqswhpxcs";
inline constexpr std::string_view kVanyxBLEWifiTrackEvent = "9bdc5e88ec8589fbe7fd49847ef5bc61";

class VanyxSmartBLEWifiPointHelper {
 public:
  // Opens a record and sends the start point. For the type "wifi_config_ble_wifi_2" the device's product
  // record is asked first and its "productId" added (the empty text when the query fails).
  void pairStartWithAttributes(const Value& attributes);
  // Each sends its point and closes the record, only while a record is open (one outcome per pairing).
  void pairSuccessWithAttributes(const Value& attributes);
  void pairFailWithAttributes(const Value& attributes);
  void pairCancelWithAttributes(const Value& attributes);
  void finishPoint();
  // True while the record holds only its start.
  bool pointEnable() const;
  // "is_compensate" = "true" when the attributes' "uuid" did not finish its BLE activation in this run.
  static Value updateAttr(Value attributes);

  // The host's forced upload after a failed pairing (called on the main queue); none: skipped.
  static void setForceUploadHandler(std::function<void()> handler);

 private:
  // The event ids sent for the pairing under way.
  std::vector<std::string> pointSteps_;
};

}  // namespace vanyx
