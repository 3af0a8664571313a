// VanyxMeshSecurityOTAService: updates one SIG mesh node that offers the secure update service FD50. It
// runs the command sequence over the encrypted frames: device information (which yields the node's
// `srand`), start, file information, resume offset, the image in packets each acknowledged by the node,
// and end. One object serves one transfer; success and failure are reported once, without arguments.
//
// Answers are handled on the notify service's queue; the data phase runs on the service's own serial
// queue "sss" as a loop driven by each acknowledgement (the next packet goes out when the node
// acknowledged the last, a 5 s timer on the SDK clock ends a wait that nothing answers). Response
// time-outs and the first command run on the main queue. Nothing blocks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"
#include "mesh/sig_manager/ota/sig_mesh_write_service.h"

namespace vanyx {

class VanyxBLEAgent;
class VanyxBLECharacteristic;
class VanyxBLEPeripheral;

// The commands of the secure update, and the names their response time-outs go by.
enum VanyxMeshSecureOTACommand : uint32_t {
  VanyxMeshSecureOTADevInfo = 0,
  VanyxMeshSecureOTAStart = 12,
  VanyxMeshSecureOTAFileInfo = 13,
  VanyxMeshSecureOTAOffset = 14,
  VanyxMeshSecureOTAData = 15,
  VanyxMeshSecureOTAEnd = 16,
};
inline constexpr std::string_view kVanyxSecQueryDevInfoTimeout = "SEC_FRM_QRY_DEV_INFO_REQ";
inline constexpr std::string_view kVanyxSecOTAStartTimeout = "SEC_OTA_START_REQ";
inline constexpr std::string_view kVanyxSecOTAInfoTimeout = "SEC_OTA_INFO_REQ";
inline constexpr std::string_view kVanyxSecOTAOffsetTimeout = "SEC_OTA_OFFSET_REQ";
inline constexpr std::string_view kVanyxSecOTAEndTimeout = "SEC_OTA_END_REQ";

// The file information of command 13: 00, the product id, FF FF FF FF, the image's MD5, its length and its
// CRC-32 (big-endian).
Bytes vanyxsdk_meshSecureOTAFileInfo(const Bytes& image, const std::string& pid);
// One firmware packet of command 15: 00, the index, the chunk length, the chunk's CRC-16 (0xFFFF when
// empty; big-endian each) and the chunk.
Bytes vanyxsdk_meshSecureOTAPacket(uint16_t index, const Bytes& chunk);

class VanyxMeshSecurityOTAService : public VanyxSIGMeshSecurityNotifyServiceDelegate,
                                    public std::enable_shared_from_this<VanyxMeshSecurityOTAService> {
 public:
  static constexpr Duration kResponseTimeout = std::chrono::seconds(5);
  static constexpr Duration kFirstCommandDelay = std::chrono::seconds(1);
  static constexpr uint32_t kDefaultPacketSize = 50;

  // Keeps the peripheral and the agent weakly, the device key (hex), the product id and the image. Watches
  // the app's background transitions unless the host declares "bluetooth-central".
  static std::shared_ptr<VanyxMeshSecurityOTAService> initWithPeripheral(
      const std::shared_ptr<VanyxBLEPeripheral>& peripheral, const std::shared_ptr<VanyxBLEAgent>& agent,
      std::string targetNodeDevKey, std::string pid, Bytes otaData);
  ~VanyxMeshSecurityOTAService() override;

  // Finds the write characteristic of FD50 and subscribes to the notify characteristic (connected only).
  void prepare();
  // Starts the sequence: the device information request goes out a second later on the main queue. Not
  // connected, or without the write characteristic: failure. Exactly one of the blocks is called.
  void startOtaWithSuccess(std::function<void()> success, std::function<void()> failure);

  // One whole frame from the node (notify queue): opened and handed to recevicedData.
  void didNotifyData(const Bytes& frame) override;
  // The answer handler, by the mapped type of the frame's command code.
  void recevicedData(const Bytes& data, uint32_t type);

  std::string otaTargetNodeId() const;
  void setOtaTargetNodeId(std::string nodeId);
  bool isDisconnect() const { return isDisconnect_.load(); }
  void setIsDisconnect(bool v) { isDisconnect_ = v; }
  bool backgroudMode() const { return backgroudMode_.load(); }
  void setBackgroudMode(bool v) { backgroudMode_ = v; }
  uint32_t sn() const;
  uint32_t packetSize() const;
  int64_t dataOffset() const;
  int64_t deviceDataOffset() const;
  std::string md5HexStr() const;
  const std::shared_ptr<VanyxSIGMeshWriteService>& writeService() const { return writeService_; }
  const std::shared_ptr<VanyxSIGMeshSecurityNotifyService>& notifyService() const { return notifyService_; }
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

 private:
  VanyxMeshSecurityOTAService(const std::shared_ptr<VanyxBLEPeripheral>& peripheral,
                              const std::shared_ptr<VanyxBLEAgent>& agent, std::string devKey, std::string pid,
                              Bytes otaData);
  std::shared_ptr<VanyxBLEPeripheral> peripheral() const { return peripheral_.lock(); }
  bool peripheralConnected() const;
  Bytes deviceKeyBytes() const;
  Bytes devKeyAndSRand() const;

  void publishCommand(uint32_t code, const Bytes& data, uint8_t secretType);
  void sendGetDevInfo();
  void otaStart();
  void sendOtaFileInfoData();
  void sendOtaOffset();
  void sendOtaPackData(const Bytes& packet);
  void sendOtaEnd();
  void setTimeoutHandler(std::string_view name);
  void cancelTimeoutHandler(std::string_view name);
  void handleActionTimeout(const std::string& name);

  void getSecurityDevInfo(const Bytes& data);
  void startAnswer(const Bytes& data);
  void fileInfoAnswer(const Bytes& data);
  void offsetAnswer(const Bytes& data);
  void endAnswer(const Bytes& data);
  void startSendOtaData();
  void sendNextPacket();
  void dataAcknowledged(bool good);
  std::optional<Bytes> getSubPack();
  void postProgress(double progress);

  void succeed();
  void otaFailed();
  void stopOTA();

  const std::weak_ptr<VanyxBLEPeripheral> peripheral_;
  const std::weak_ptr<VanyxBLEAgent> agent_;
  const std::shared_ptr<VanyxSIGMeshWriteService> writeService_;
  const std::shared_ptr<VanyxSIGMeshSecurityNotifyService> notifyService_;
  const std::shared_ptr<DispatchQueue> queue_;  // "sss": the data phase
  DelayedCalls timeouts_;                       // the response time-outs, on the main queue
  ObserverToken enterBackground_;
  ObserverToken enterForeground_;
  std::atomic<bool> isDisconnect_{false};
  std::atomic<bool> backgroudMode_{false};

  mutable std::mutex mutex_;
  const std::string devKey_;
  const std::string pid_;
  const Bytes image_;   // the whole image
  Bytes otaData_;       // the whole image, then the part from dataOffset on
  size_t imageLength_;  // of the whole image
  bool stopped_ = false;  // the outcome is out: later answers are not the transfer's
  std::string otaTargetNodeId_;
  std::shared_ptr<VanyxBLECharacteristic> writeCharacteristic_;
  uint32_t sn_ = 0;
  uint32_t ack_ = 0;
  Bytes srand_;
  Bytes authKey_;
  std::string md5HexStr_;
  int64_t dataOffset_ = 0;
  int64_t deviceDataOffset_ = 0;
  uint32_t packetSize_ = kDefaultPacketSize;
  uint32_t number_ = 0;    // packets of the part still to send
  uint32_t location_ = 0;  // index of the next packet
  uint64_t p_ = 0;         // packets of the whole image out so far (for progress)
  uint64_t total_ = 0;     // packets of the whole image
  double lastProgress_ = 0;
  bool sending_ = false;   // in the data phase
  uint64_t ackRound_ = 0;  // one per packet sent: a late acknowledgement timer finds it moved on
  TimerHandle ackTimer_;
  std::function<void()> success_;
  std::function<void()> failure_;
};

}  // namespace vanyx
