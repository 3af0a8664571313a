// VanyxBLEUpdateOTAService: the standard firmware-update generation of Classic devices whose request answer
// states OTA version 3 or more. It sends the file information (13, or 14/15 by the device's encryption
// settings), checks the device's echo of it and decides the resume point, negotiates the offset (16), cuts
// the rest of the image into packets carrying their CRC-32, writes them itself through the plain sub-packet
// transmitter on a serial queue of its own, and turns the device's end answer into
// "kNotificationBLEDeviceOTAStatus". One process-wide instance; one update at a time. The session key, the
// encrypted file information and the image bytes are never logged.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/extras/firmware/ota_response.h"
#include "ble/extras/firmware/security_update_ota_service.h"
#include "ble/frame/transmitter.h"
#include "foundation/bytes.h"
#include "foundation/blocks.h"
#include "foundation/dispatch.h"
#include "foundation/notification_center.h"

namespace vanyx {

class VanyxBLECharacteristic;

// The notification handed to a packet's success block (the session judges the acknowledgement).
using VanyxBLEOTANotifySuccess = std::function<void(const Bytes& notification)>;

class VanyxBLEUpdateOTAService {
 public:
  static VanyxBLEUpdateOTAService& sharedInstance();

  // The device's session key as hex, set by the Classic session before each update (never logged).
  void setSessionKeyHex(std::string keyHex);

  // Sends the file information to the device of `uuid`, checks the answer and negotiates the offset. Success
  // with the device's verdict on the offset; failure with 201 (file information refused or its echo not
  // whole), 202 (offset command failed), 207 (no product id), or with no error when the file-information
  // command failed or got no answer within 20 s. Queued writes of an earlier update are dropped.
  void startOTAWithUUID(const std::string& uuid, const std::string& pid, const Bytes& otaData,
                        const VanyxBLEOTAReqModel& reqModel, VanyxBLEOTABoolSuccess success,
                        VanyxBLEOTAOptionalFailure failure);
  // Prepares the image from the granted offset; answers the packet count of the whole image.
  int32_t startOTA(const Bytes& otaData);
  // The next packet of the remaining image (index and length little-endian, CRC-32, chunk), none once all
  // are taken.
  std::optional<Bytes> getSubPack();
  // Whole packets the device already holds; 0 when the granted offset or the packet size is 0.
  int32_t getStorageLength();
  // Forgets the image, the counters and the offset, turns notifications off on the notify characteristic
  // and forgets it.
  void stopOTA();
  // After the session's end command: notifications are end answers.
  void setIsEndingOTA(bool ending);
  bool isEndingOTA() const;

  // Queues one packet for writing with frame type `type` to `writeCharacteristic`. Notifications of
  // `notifyCharacteristic` (the last one handed in when null) reach `success` while the update is not ending.
  void handleWriteWithData(const Bytes& data, uint8_t type, const std::shared_ptr<VanyxBLECharacteristic>& writeCharacteristic,
                           const std::shared_ptr<VanyxBLECharacteristic>& notifyCharacteristic,
                           VanyxBLEOTANotifySuccess success, VanyxFailureError failure);

  // Posts "kNotificationBLEDeviceOTAStatusEnd" (uuid and notify characteristic, each only when known), then
  // stopOTA.
  void stopOTAWithError();
  // The app went to the background without the host declaring "bluetooth-central": posts the same
  // notification and forgets the notify characteristic; calls neither block.
  void stopOTAWithEnterBackground();

  // The file information: info length (hex digits, little-endian), info CRC-32 (little-endian), then the info
  // block (product id cut to 8 characters, FF FF FF FF, MD5, length and CRC-32 little-endian, 16 zero bytes).
  static Bytes getOtaFileInfoData(const Bytes& otaData, const std::string& pid);
  // Whether the device's echo is whole; sets the proposed offset from the stored prefix. False without an
  // answer model.
  bool verifyUpdateFileInfo(const Bytes& otaData);
  // The device's end answer read as success ("0001F..." or "00" from the seventh hex digit on).
  static bool endAnswerIsSuccess(const Bytes& notification);

  int64_t deviceDataOffset() const;
  int64_t dataOffset() const;
  int32_t packetSize() const;
  std::string uuid() const;
  // Requests waiting on the write queue (for tests).
  size_t queuedWrites();
  // Back to the state after construction (the queue and the observer stay).
  void resetForTesting();

  // The serial queue the packets are cut and written on.
  std::shared_ptr<DispatchQueue> writeQueue() const { return writeQueue_; }

 private:
  struct WriteRequest {
    std::string uuid;
    uint8_t type = 0;
    Bytes data;
    std::shared_ptr<VanyxBLECharacteristic> characteristic;
    double time = 0;
  };

  VanyxBLEUpdateOTAService();
  template <typename T>
  friend class NeverDestroyed;
  void takeFileInfoAnswer(const Bytes& answer, const Bytes& otaData, const VanyxBLEOTABoolSuccess& success,
                          const VanyxBLEOTAOptionalFailure& failure);
  void sendOTATransformOffsetWithUUID(const std::string& uuid, VanyxBLEOTABoolSuccess success,
                                      VanyxBLEOTAOptionalFailure failure);
  void onNotification(const std::shared_ptr<VanyxBLECharacteristic>& from, const Bytes& value);
  void addRequest(WriteRequest request);
  void handleWriteRequest();
  // Forgets every write not yet taken by the link, the one waiting for room too.
  void dropWrites();
  void postStatusEnd(const std::string& uuid, const std::shared_ptr<VanyxBLECharacteristic>& notify);

  mutable std::mutex mutex_;
  int32_t number_ = 0;
  int32_t location_ = 0;
  int32_t packetSize_ = 0;
  bool isEndingOTA_ = false;
  std::string sessionKeyHex_;
  std::shared_ptr<VanyxBLECharacteristic> notifyCharacteristic_;
  std::shared_ptr<VanyxBLECharacteristic> holdingNotifyCharacteristic_;
  Bytes otaData_;  // the image from the granted offset
  std::string md5HexStr_;
  VanyxBLEOTAReqModel reqModel_;
  std::optional<VanyxBLEOTAFileInfoAckModel> infoModel_;
  int64_t deviceDataOffset_ = 0;
  int64_t dataOffset_ = 0;
  std::string uuid_;
  VanyxBLEOTANotifySuccess ackSuccess_;  // the latest packet's success block
  uint64_t generation_ = 0;              // bumped by each start: answers of an earlier update are dropped

  // Write queue only.
  std::deque<WriteRequest> queueList_;
  std::optional<WriteRequest> writing_;  // the request being cut, until its last sub-packet was taken
  std::optional<Bytes> refused_;         // its sub-packet that the link refused, written again once it has room
  bool refusedIsLast_ = false;
  uint64_t writeEpoch_ = 0;              // bumped when writes are dropped
  std::unique_ptr<VanyxTrsmitrContext> writeTrsmitrProc_;
  std::string queueName_;
  std::shared_ptr<DispatchQueue> writeQueue_;
  ObserverToken backgroundObserver_;
};

}  // namespace vanyx
