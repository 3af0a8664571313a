// VanyxBLESecretDualModeNewActive: pairs a Security-generation device that joins the home Wi-Fi after being
// reached over BLE. It pre-activates the device over BLE (the dual-mode BLE half), then sends it the Wi-Fi
// credentials and the pairing token (as a config-33 command, or as transparent data with the security-level
// key information); the device then joins Wi-Fi and registers itself. When the device drops its BLE link
// to switch, a reconnect rule brings the link back once so that it can report how its configuration went.
// It also answers the app's state query and Wi-Fi list scan (secret_dual_mode_new_active_query.cpp).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/session/pairing/dual_base_new_active.h"
#include "foundation/bytes.h"
#include "foundation/notification_center.h"

namespace vanyx {

class VanyxBLESecretDualModeNewActive : public VanyxBLEDualBaseNewActive {
 public:
  static std::shared_ptr<VanyxBLESecretDualModeNewActive> create();

  // Pre-activation, then the credentials; arms the reconnect rule. A device without a wired link (kind 9 or
  // capability bit 9) needs a Wi-Fi name and a token, else 119 before any BLE activity. The success block
  // gets null once the device took the credentials (its 00, or no answer within 1.5 s), or the cloud's bind
  // refusal; the failure block gets the pre-activation's error, 107, 141 or 142, always on the main thread.
  void startActiveWithDeviceSsid(const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd,
                                 const std::string& token, std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                                 VanyxSuccessID success, VanyxFailureError failure) override;
  // The same for one device of several: no reconnect rule, and only kind 9 counts as wired.
  void multiActiveWithDevice(const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd,
                             const std::string& token, std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                             VanyxSuccessID success, VanyxFailureError failure) override;
  // The BLE half alone: 110 without a session; waits for room among connected devices first.
  void startPreActiveWithDevice(const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                                VanyxFailureError failure) override;
  void sendConfigWifiInfoWithSsid(const std::string& ssid, const std::string& passwd, const std::string& token) override;
  // `device` is used only when this manager has no session yet.
  void sendConfigWifiInfoWithSsidDevice(const std::string& ssid, const std::string& passwd, const std::string& token,
                                        const VanyxBLEDevicePtr& device);
  void pairWithToken(const std::string& token, const std::string& ssid, const std::string& pwd) override;
  void pairWithTokenWithDevice(const VanyxBLEDevicePtr& device, const std::string& token, const std::string& ssid,
                               const std::string& pwd) override;
  // Forgets the device the reconnect rule watches when `uuid` is its uuid.
  void cleanReconnectDevice(const std::string& uuid) override;

  // The state query and Wi-Fi list scan: pre-activates the device unless it already said it may scan, asks
  // for its configuration state and then for the networks it sees. Results go to the pairing delegate (the
  // network list, or the reason of a failed configuration); the blocks get the bind refusal (success) or
  // 207221 / 207207 (failure).
  void queryStateWithDevice(const VanyxBLEDevicePtr& device, std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                            VanyxSuccessID success, VanyxFailureError failure) override;

  // The caller's pairing id, sent with the analytics of the state query ("" when unset).
  void setMiniPairId(std::string pairId);
  std::string miniPairId() const;

  // ---- state, for tests ----
  bool reconnectFlag() const;
  bool pairstate() const;
  bool isPairAck() const;
  VanyxBLEDevicePtr reconnectDeviceInfo() const;
  // For tests: the device's 00 leaves the 1.5 s rule pending, as when the rule fell due in the same turn as
  // the answer, so that only the rule's own check keeps the send from completing a second time.
  void setKeepsPairAckRuleAfterAnswerForTesting(bool keep) { keepPairAckRuleForTesting_.store(keep); }

 protected:
  VanyxBLESecretDualModeNewActive() = default;
  void willUseEncryptionKey() override;

 private:
  void startWithDevice(bool multi, const VanyxBLEDevicePtr& device, const std::string& ssid, const std::string& passwd,
                       const std::string& token, std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                       VanyxSuccessID success, VanyxFailureError failure);
  void observeReconnect(bool observe);
  void sendWifiInfo(const Bytes& payload, const VanyxBLEDevicePtr& device, VanyxSuccessID success,
                    VanyxFailureError failure);
  void reconnectDualModuleDevice(const Notification& notification);
  void reconnectAfterPause(const std::string& uuid);
  static bool isBindRefusal(const Value& result);
  static void postActiveDeviceUpdateState(const std::string& uuid);

  // ---- state query and Wi-Fi list (secret_dual_mode_new_active_query.cpp) ----
  void activeDevice(const VanyxBLEDevicePtr& device, std::weak_ptr<VanyxSmartBLEActiveDelegate> handlerDelegate,
                    VanyxSuccessID success, VanyxFailureError failure);
  void queryDeviceState();
  void scanWifiList();
  void configStateReport(const Notification& notification);
  void replyQueryWifiList(const Notification& notification);
  void deviceDisconnect(const Notification& notification);
  void queryDeviceStateTimeout();
  void postQueryEvent(std::string_view event, Value attributes) const;
  void observeDeviceDisconnect();

  mutable std::mutex secretDualMutex_;
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> reconnectDeviceInfo_;
  bool reconnectFlag_ = false;
  std::string token_;
  VanyxSuccessID successBlock_;
  VanyxFailureError failureBlock_;
  bool pairstate_ = false;
  bool isPairAck_ = false;
  std::atomic<bool> keepPairAckRuleForTesting_{false};
  std::string miniPairId_;
  ObserverToken reconnectObserver_;
  ObserverToken deviceDisconnectObserver_;
  ObserverToken configStateObserver_;
  ObserverToken wifiListObserver_;
  // The 3 s pause of the reconnect rule (not one of the waits a failure cancels).
  DelayedCalls reconnectPause_;
};

}  // namespace vanyx
