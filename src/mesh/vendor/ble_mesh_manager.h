// VanyxBLEMeshManager: the process-wide manager of the vendor mesh. It finds a node of the user's current
// mesh by its advertised name, connects to one node and logs in through the activator, rescans when the node
// drops, follows Bluetooth power, and carries the logged-in traffic: the paced command queue, direct frames,
// the dispatch of node notifications by opcode, raw node reports from the cloud, the local book of node
// addresses and the product name cache. The connection work runs on the main queue; commands may be queued
// from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ble/platform/agent.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/delayed_calls.h"
#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"
#include "mesh/vendor/activator/smart_ble_mesh_activator.h"
#include "mesh/vendor/channel/smart_ble_mesh_channel.h"
#include "mesh/vendor/command/ble_mesh_command.h"
#include "mesh/vendor/search/smart_ble_mesh_search.h"

namespace vanyx {

class VanyxBlueMeshService;
class VanyxBLEMeshManager;

inline constexpr std::string_view kNotificationBLEMeshActiveTips = "kNotificationBLEMeshActiveTips";
// Posted on the main queue when the cloud gives a pairing node no address or refuses its registration; the
// cloud's error is the notification's user-info object "error" (a VanyxError) and its object holds the
// error's "code", "domain" and "message".
inline constexpr std::string_view kNotificationPairMeshRequestError = "kNotificationPairMeshRequestError";
// The SDK setting that lets Bluetooth power changes drive the vendor mesh.
inline constexpr std::string_view kVanyxBLEMeshEnableKey = "bleMeshEnable";
inline constexpr std::string_view kVanyxBLEMeshCommandQueueLabel = "com.vanyx.blemeshmanager.commandqueue";
inline constexpr std::string_view kVanyxBLEMeshErrorDomain = "VanyxBLEMesh";
// The product category of a node that carries a gateway.
inline constexpr uint32_t kVanyxBLEMeshGatewayType = 0x0108;

// Node notification opcodes the manager dispatches.
inline constexpr uint8_t kVanyxBLEMeshOpcodeGroupResult = 0xD4;
inline constexpr uint8_t kVanyxBLEMeshOpcodeStatusReport = 0xDB;
inline constexpr uint8_t kVanyxBLEMeshOpcodeOnlineState = 0xDC;
inline constexpr uint8_t kVanyxBLEMeshOpcodeGroupQuery = 0xE1;
inline constexpr uint8_t kVanyxBLEMeshOpcodeDpReport = 0xEB;

// What the manager tells the app; every method is optional. Called on the main queue.
class VanyxBLEMeshManagerDelegate {
 public:
  virtual ~VanyxBLEMeshManagerDelegate() = default;
  // 5 when Bluetooth came on, 4 when it went off (only with the setting "bleMeshEnable").
  virtual void centralManagerStatusChange(int64_t /*state*/) {}
  virtual void bleMeshManagerDidScanedDevice(VanyxBLEMeshManager&, const VanyxBleMeshDeviceModelPtr&) {}
  virtual void didConnectMeshNodeAndLoginMesh() {}
  virtual void notifyLoginSuccessWithAddress(uint32_t /*address*/) {}
  virtual void notifyCentralManagerDidDisconnectPeripheral() {}
  virtual void deviceAddGroupAddress(uint8_t /*nodeId*/, const std::optional<VanyxError>& /*error*/) {}
  virtual void notifyQueryGroupAddress(uint16_t /*groupAddress*/, uint16_t /*nodeId*/) {}
  virtual void bleMeshManagerDidFailToActiveDevice(VanyxBLEMeshManager&, const VanyxBleMeshDeviceModelPtr&,
                                                   const VanyxError&) {}
  virtual void activeWifiDeviceWithName(const std::string& /*name*/, uint32_t /*address*/, uint32_t /*mac*/,
                                        const std::optional<VanyxError>& /*error*/) {}
  virtual void activeDeviceSuccessWithName(const std::string& /*name*/, const std::string& /*deviceId*/,
                                           const std::optional<VanyxError>& /*error*/) {}
  virtual void bleMeshManagerDidActiveSubDevice(VanyxBLEMeshManager&, const VanyxBleMeshDeviceModelPtr&,
                                                const std::string& /*devId*/, const std::optional<VanyxError>&) {}
  virtual void didFinishToActiveDevList() {}
  virtual void notifyFirmwareWithVersion(const std::string& /*version*/) {}
};

class VanyxBLEMeshManager : public VanyxSmartBleMeshSearchDelegate,
                            public VanyxSmartBleMeshActivatorDelegate,
                            public VanyxSmartBleMeshChannelDelegate,
                            public VanyxBLEAgentDelegate,
                            public std::enable_shared_from_this<VanyxBLEMeshManager> {
 public:
  // Made once; observes "kNotificationLogout" (logoutAction) and "kNotificationMeshDeviceRawData".
  static VanyxBLEMeshManager& sharedInstance();
  ~VanyxBLEMeshManager() override;

  std::shared_ptr<VanyxBLEMeshManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VanyxBLEMeshManagerDelegate> delegate) { delegate_ = std::move(delegate); }

  // None while the shared mesh object disables Bluetooth; else made on first use, with the manager as its
  // delegate and as a delegate of its agent.
  std::shared_ptr<VanyxSmartBleMeshSearch> search();
  // Made on first use; the manager is the delegate of it and of its channel.
  std::shared_ptr<VanyxSmartBleMeshActivator> activator();
  std::shared_ptr<VanyxBlueMeshService> meshService();

  bool isPoweredOn() const;
  bool isLogin() const { return isLogin_; }
  bool isActive() const { return isActive_; }
  // The end of the signed-in session (main queue, before sign-out answers): the running pairing ends, each
  // node of it not yet reported fails once with 1530 (`vanyxsdk_signedOutError()`), then the list's end; a
  // registration answered afterwards is dropped.
  void endPairingAtSessionEnd();
  // Sign-out's closing (sdk/session_end.h; main queue work, held until it ran): the run ends the same way,
  // and a node registration the cloud has not answered yet is waited for: the device it registered is
  // taken back (the node heard 1530), so the home keeps nothing of the run.
  void endPairingAtSignOut();
  bool isConnected() const;
  // The device cache holds a vendor mesh device (type 6) in the current mesh's home.
  bool hasMeshDeviceInCurrentHome() const;
  uint32_t wifiAddress() const { return wifiAddress_; }
  uint32_t otaAddress() const { return otaAddress_; }
  const std::string& currentMeshId() const { return currentMeshId_; }
  VanyxBleMeshDeviceModelPtr selectedPeripheral() const { return selectedPeripheral_; }
  // Identifier text to node, of the nodes the current scan accepted (a copy).
  std::map<std::string, VanyxBleMeshDeviceModelPtr> unActiveDic() const { return unActiveDic_; }
  std::map<std::string, VanyxBleMeshDeviceModelPtr> connectingDic() const { return connectingDic_; }
  // Called once with true when the update target has logged in, then cleared.
  void setIsConnectOTAAddress(std::function<void(bool)> block) { isConnectOTAAddress_ = std::move(block); }
  // The gateway's Wi-Fi credentials and pairing token, used when a gateway target logs in. Secrets.
  void setWifiCredentials(std::string ssid, std::string password, std::string token);

  // --- connection -----------------------------------------------------------------------------------
  // Starts a scan for `name`: pairing (active), gateway target (wifiAddress), update target (otaAddress) or
  // login. Returns silently when Bluetooth is off, a credential is empty, there is no search object, or a
  // login scan would run in a home without vendor mesh devices. Main queue.
  void startScanWithName(const std::string& name, const std::string& pwd, bool active, uint32_t wifiAddress,
                         uint32_t otaAddress);
  // Stops the search and the 10 s rescan (not the 120 s limit).
  void stopScan();
  void clearScanData() { unActiveDic_.clear(); }
  void startBackgroundScanMesh();
  void scanBleDeviceTimerHandle();
  void scanBleDeviceTimeout();
  void handleScanedDevice(const VanyxBleMeshDeviceModelPtr& device);
  void startConnect(const VanyxBleMeshDeviceModelPtr& device, uint64_t activatorType);
  // Forgets the selected node, closes the channel and resets the login state.
  void stopConnect();
  void stopActiveDevice() { stopConnect(); }
  // Disconnects every node still waiting to connect.
  void clearConnect();
  // At sign-out: stops scan and connection and clears the user's current mesh.
  void logoutAction();

  // --- traffic -------------------------------------------------------------------------------------
  // Queues one command for the connected node. Writes leave in order; after the first two following
  // creation each waits 320 ms on the SDK clock after the one before. A command for a node that is not
  // connected is lost without notice. Any thread.
  void sendCommand(const std::shared_ptr<VanyxBLEMeshCommand>& command);
  // Writes a ready frame at once, encrypted, outside the queue. Any thread.
  void sendCommand(const uint8_t* bytes, size_t length);
  static std::vector<std::string> changeCommandToArray(const uint8_t* bytes, size_t length);
  // Writes the bytes that the upper-case hex texts spell, encrypted, to the command characteristic.
  void cmdTimer(const std::vector<std::string>& hexBytes);
  static std::string logByte(const uint8_t* bytes, int64_t length);
  // Opens the node's notifications when connected (the byte 01, plain, to the notification characteristic).
  void setNotifyOpenPro();
  void getLightAllStatus() { setNotifyOpenPro(); }

  // A frame from the node: notifications are dispatched, command reports ignored.
  void pasterData(const Bytes& frame, bool isNotify);
  void sendDevNotify(const Bytes& frame);
  // The dispatch by the opcode at byte 7; reads only within the 20-byte frame (shorter frames are ignored).
  void passUsefulMessageWithBytes(const Bytes& frame);
  // Byte 10 of a frame (0 for a shorter one).
  static uint32_t analysisedAddressAfterSettingWithBytes(const Bytes& frame);
  // The cloud's raw report of a node: exactly 15 bytes after Base64, for the current mesh only.
  void deviceRawDataUpdate(const Notification& notification);
  // The report frame a raw report stands for: zeros, its first byte as the sender (byte 3) and its 15
  // bytes from byte 5. None unless the Base64 text decodes to exactly 15 bytes.
  static std::optional<Bytes> frameFromRawReport(std::string_view base64);

  // Where DP reports (0xDB, 0xEB and the raw cloud reports) and online states (0xDC) go instead of the
  // parse service (tests). Unset: the parse service.
  using VanyxBLEMeshFrameSink = std::function<void(const Bytes& frame)>;
  void setReportSinks(VanyxBLEMeshFrameSink reports, VanyxBLEMeshFrameSink onlineStates);

  // --- addresses and names -------------------------------------------------------------------------
  // The node ids of the vendor mesh devices in the current mesh's home, each once, in cache order.
  std::vector<int64_t> currentMeshAddressArray() const;
  // Mesh id to the node ids in use (made on first use for the current mesh).
  std::map<std::string, std::vector<int64_t>> meshAddressDic();
  // A random free node id (1-255) of the current mesh, never handed out twice; -1 when none is free or no
  // scan has set the mesh id yet.
  int64_t getMeshAddressFromLocal();
  static int64_t getDecimalByBinary(std::string_view binary);
  static std::string decimalToBinary(int64_t value, size_t length);
  std::map<std::string, std::string> productDic() const;
  // The cached name, else the cloud's; none on a cloud failure. The completion may run on the caller's thread.
  void getProductNameByProductId(const std::string& productId,
                                 std::function<void(const std::optional<std::string>&)> completion);

  // --- pairing and gateway Wi-Fi ----------------------------------------------------------------------
  // A node is a gateway when its type is 0x0108 or it carries a gateway.
  static bool isGatewayModel(const VanyxBleMeshDeviceModel& device);
  // Pairs one device of the pairing scan into the user's current mesh (type 1 for a gateway, else 0). A
  // missing device, or a user without a mesh id, is ignored. Main queue.
  void activeMeshDevice(const VanyxBleMeshDeviceModelPtr& device);
  // Pairs the first recorded gateway (true) or every recorded plain device (false). Ignored without
  // recorded devices or a mesh id. Main queue.
  void activeMeshDeviceIncludeGateway(bool includeGateway);
  bool isWifiDevice() const { return isWifiDevice_; }
  // The MAC value of the gateway to set up, set by the app; the gateway pairing targets it.
  uint32_t wifiMac() const { return wifiMac_; }
  void setWifiMac(uint32_t mac) { wifiMac_ = mac; }
  // The node id the last pairing gave (also the destination of the gateway's Wi-Fi frames).
  uint32_t newAddress() const { return newAddress_; }
  // The Wi-Fi message: its total length, then the SSID, the password and the token, each after its byte
  // length. None when the three are longer than 96 bytes together (the gateway's buffer holds 100).
  static std::optional<Bytes> wifiConfigMessage(std::string_view ssid, std::string_view password,
                                                std::string_view token);
  // The message in packets of 7 data bytes: index (0xFF for the packet holding the last byte), count, data,
  // the checksum of the bytes before it.
  static std::vector<Bytes> wifiConfigPackets(const Bytes& message);
  // The 20-byte frame of one packet for frame number `frameNumber` (counted from 0 since start-up).
  static Bytes wifiConfigFrame(uint64_t frameNumber, uint32_t newAddress, uint32_t nodeType, const Bytes& packet);
  // Sends the credentials to the node the phone is logged in to, one frame each 0.5 s on the SDK clock
  // (nothing waits on the calling thread). A message over the gateway's buffer is refused before any frame:
  // the delegate hears activeWifiDeviceWithName with the error 1501. Main queue.
  void startConfigWiFiWithSsid(const std::string& ssid, const std::string& pwd, const std::string& token);
  // Wraps one packet (at most 10 bytes) into a frame and writes it encrypted outside the command queue.
  void sendConfigCommon(const Bytes& packet);

  // --- firmware update --------------------------------------------------------------------------------
  // Sends an image to the node the phone is logged in to (address: node id x 256) in 16-byte packets with
  // their index and CRC-16, then the end packet; waits for the node to restart, logs in to it again and
  // compares its firmware revision with `version`. A lost link ends in a login scan of up to 10 s (its
  // outcome posted as an event) and the failure. Exactly one block is called, on the main queue; all the
  // waits are timers on the SDK clock. Main queue.
  void sendOTAPackWithAddress(int64_t address, const std::string& version, const Bytes& otaData,
                              VanyxSuccessHandler success, std::function<void()> failure);
  // Writes one firmware packet (plain, write type 3) and advances the packet index; only while logged in
  // with Bluetooth on.
  void sendSubPack(const Bytes& chunk);
  // CRC-16/MODBUS; 0xFFFF for a length of 0 or less.
  static uint16_t crc16(const uint8_t* bytes, int64_t length);
  // The packet: index (low 16 bits, little-endian), the chunk, the CRC-16 of both (little-endian).
  static Bytes firmwarePacket(int64_t index, const Bytes& chunk);
  // The first three characters of a revision read as text; none for a shorter one.
  static std::optional<std::string> firmwareVersionOfRevision(const Bytes& revision);
  // Reads the connected node's firmware revision (when logged in) into didReadFirmware.
  void readFirmwareFeature();
  void didReadFirmware(const Bytes& revision);
  int64_t otaPackIndex() const { return otaPackIndex_; }
  const std::string& otaVersion() const { return otaVersion_; }
  // Posts the reconnect event of an update whose link was lost (the seconds are not part of it).
  void otaReconnectEventAddress(int64_t address, double seconds, const std::string& result,
                                const std::optional<std::string>& errorMsg);

  // --- delegate roles ------------------------------------------------------------------------------
  void didDiscoverDevice(const VanyxBleMeshDeviceModelPtr& device) override;
  // The node address from the cloud; on "NO_AVAILABLE_NODE_ID" from the local book.
  void registCustomCodeForFetchNodeIdWithCompletion(VanyxBLEMeshNodeIdCompletion completion) override;
  void activatorDidReciveMessage(VanyxSmartBleMeshActivator&, int64_t message) override;
  void activatorDidActiveDevice(VanyxSmartBleMeshActivator&, const VanyxBleMeshDeviceModelPtr&) override;
  void activatorDidFailedToActiveDevice(VanyxSmartBleMeshActivator&, const VanyxBleMeshDeviceModelPtr&,
                                        const VanyxError&) override;
  void didFinishToActiveDevList(VanyxSmartBleMeshActivator&) override;
  bool answersActiveSubDeviceFinale() const override { return true; }
  // Registers a paired plain device with the cloud through the user's mesh object (node id "%02x").
  void registCustomCodeForActiveSubDeviceFinaleWithDeviceModel(const VanyxBleMeshDeviceModelPtr& device,
                                                               const std::string& authKey,
                                                               VanyxBLEMeshErrorCompletion completion) override;
  void channelDidConnectTargetPeripheral(VanyxSmartBleMeshChannel&, const VanyxBleMeshDeviceModelPtr&) override;
  void channelDidFailToConnectTargetPeripheral(VanyxSmartBleMeshChannel&, const VanyxBleMeshDeviceModelPtr&,
                                               const VanyxError&) override;
  void channelDidDisconnectTargetPeripheral(VanyxSmartBleMeshChannel&, const VanyxBleMeshDeviceModelPtr&) override;
  void channelDidReciveData(VanyxSmartBleMeshChannel&, const Bytes& frame, const std::optional<VanyxError>&) override;
  void onCentralDidUpdateState(bool poweredOn) override;

  // Back to the state after creation: no scan, no link, no timers, empty books, no delegate (tests).
  void resetForTesting();

  VanyxBLEMeshManager();

 private:
  void initData();
  // The pairing's end with 1530 for every node not yet reported, then the list's end (main queue).
  void endRunWithSignedOutError();
  void otaStep();
  void otaAwaitReady();
  void otaReadyToSend();
  // A link lost while packets are still going out ends the transfer: a later login would resume it with a
  // gap the node may never notice.
  void otaLinkLost();
  void otaAfterTransfer();
  void otaWaitForTarget(double waited);
  void otaDecide();
  void handleOTAFailure(int64_t address);
  void otaRecoveryWait(int64_t address, double waited);
  void otaFinish(bool success);
  void nodeDropped(const VanyxBleMeshDeviceModelPtr& device);
  void markMeshOffline() const;
  bool isGatewayTarget(const VanyxBleMeshDeviceModelPtr& device) const;
  void postPairRequestError(const VanyxError& error) const;
  void reportWifiDeviceFailure(const VanyxError& error);
  void sendNextWifiPacket(std::shared_ptr<std::vector<Bytes>> packets, size_t index);
  void pumpCommands();
  std::shared_ptr<VanyxSmartBleMeshChannel> channel();

  // Connection state: main queue only.
  bool isLogin_ = false;
  bool isActive_ = false;
  uint32_t wifiAddress_ = 0;
  uint32_t otaAddress_ = 0;
  std::string ssid_, password_, token_;
  // Pairing: main queue only. The gateway's uuid, product, version and auth key are kept for the app.
  bool isWifiDevice_ = false;
  uint32_t newAddress_ = 0;
  uint32_t wifiMac_ = 0;
  std::string uuid_, productId_, version_, authKey_;
  std::string userName_, userPassword_;
  std::string currentMeshId_;
  VanyxBleMeshDeviceModelPtr selectedPeripheral_;
  std::map<std::string, VanyxBleMeshDeviceModelPtr> unActiveDic_;
  std::map<std::string, VanyxBleMeshDeviceModelPtr> connectingDic_;
  std::function<void(bool)> isConnectOTAAddress_;
  bool globalScanArmed_ = false;
  std::shared_ptr<VanyxSmartBleMeshSearch> search_;
  std::mutex activatorMutex_;  // guards activator_
  std::shared_ptr<VanyxSmartBleMeshActivator> activator_;
  uint64_t sessionEndToken_ = 0;  // its action in the session end's list (sdk/session_end.h)
  // Node registrations the cloud has not answered (main queue).
  struct PendingJoin;
  std::vector<std::shared_ptr<PendingJoin>> pendingJoins_;
  std::weak_ptr<VanyxBLEMeshManagerDelegate> delegate_;
  DelayedCalls timers_;

  // The command queue: commands wait here; the one free pass of the pacing is used by the first write.
  std::shared_ptr<DispatchQueue> commandQueue_;
  std::mutex commandMutex_;
  std::deque<std::shared_ptr<VanyxBLEMeshCommand>> pendingCommands_;
  bool freePass_ = true;
  bool pausing_ = false;
  TimerHandle pauseTimer_;
  std::mutex writeMutex_;  // direct frames do not interleave

  mutable std::mutex booksMutex_;
  std::map<std::string, std::vector<int64_t>> meshAddressDic_;
  bool meshAddressDicMade_ = false;
  std::map<std::string, std::string> productDic_;
  std::shared_ptr<VanyxBlueMeshService> meshService_;
  VanyxBLEMeshFrameSink reportSink_, onlineSink_;

  // Firmware update: main queue only.
  int64_t otaPackIndex_ = 0;
  int upgradeType_ = 0;
  bool otaAwaitingReady_ = false;
  int64_t otaLocation_ = 0;
  int64_t otaNumber_ = 0;
  int64_t otaUpdateAddress_ = 0;
  std::string otaExpectedVersion_;
  Bytes otaData_;
  std::string otaVersion_;
  VanyxSuccessHandler otaSuccess_;
  std::function<void()> otaFailure_;

  ObserverToken logoutObserver_;
  ObserverToken rawDataObserver_;
};

}  // namespace vanyx
