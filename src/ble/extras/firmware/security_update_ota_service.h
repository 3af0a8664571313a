// VanyxBLESecurityUpdateOTAService: the security firmware-update generation of Secret devices whose request
// answer states OTA version 3. It sends the file information (command 13), decides the resume point from the
// CRC-32 of the prefix the device holds, negotiates the offset (command 16) and cuts the rest of the image
// into packets protected by CRC-16. VanyxBLEFittingSecurityOTAService does the same for an accessory behind
// such a device: the accessory's node information goes in front of every command and packet (129, 130).
// The session makes one service per update and sends the packets itself (17 or 131).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ble/extras/firmware/ota_response.h"
#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/notification_center.h"

namespace vanyx {

using VanyxBLEOTABoolSuccess = std::function<void(bool)>;
// The failure of a service step: an error, or none when the command itself got no answer.
using VanyxBLEOTAOptionalFailure = std::function<void(const std::optional<VanyxError>&)>;

// The driving interface of the security and accessory services.
class VanyxBLSecurityOTAProtocol {
 public:
  virtual ~VanyxBLSecurityOTAProtocol() = default;
  // Sends the file information and the offset; success with the device's verdict on the offset.
  virtual void startOTAWithUUID(const std::string& uuid, const std::string& pid, const Bytes& otaData,
                                uint32_t otaType, const std::string& otaVersion, const VanyxBLEOTAReqModel& reqModel,
                                const std::optional<Bytes>& nodeInfoData, VanyxBLEOTABoolSuccess success,
                                VanyxBLEOTAOptionalFailure failure) = 0;
  // Prepares the image from the granted offset; answers the packet count of the whole image.
  virtual int32_t startOTA(const Bytes& otaData) = 0;
  // Whole packets the device already holds (granted offset / packet size; 0 when either is 0).
  virtual int32_t getStorageLength() = 0;
  // The next packet, none once all are taken.
  virtual std::optional<Bytes> getSubPack() = 0;
  // Forgets the image, the counters and the offset.
  virtual void stopOTA() = 0;
  virtual bool isOTA() const = 0;
  virtual void setIsOTA(bool isOTA) = 0;
};

class VanyxBLESecurityUpdateOTAService : public VanyxBLSecurityOTAProtocol,
                                         public std::enable_shared_from_this<VanyxBLESecurityUpdateOTAService> {
 public:
  // Observes the app entering the background unless the host declares Bluetooth background use.
  static std::shared_ptr<VanyxBLESecurityUpdateOTAService> create();
  ~VanyxBLESecurityUpdateOTAService() override;

  // Fails with 207 without a product id, 201 when the device refuses the file information, 202 when the
  // offset command fails; with no error when the file-information command fails or gets no answer within
  // 20 s, or the version cannot be encoded.
  void startOTAWithUUID(const std::string& uuid, const std::string& pid, const Bytes& otaData, uint32_t otaType,
                        const std::string& otaVersion, const VanyxBLEOTAReqModel& reqModel,
                        const std::optional<Bytes>& nodeInfoData, VanyxBLEOTABoolSuccess success,
                        VanyxBLEOTAOptionalFailure failure) override;
  int32_t startOTA(const Bytes& otaData) override;
  int32_t getStorageLength() override;
  std::optional<Bytes> getSubPack() override;
  void stopOTA() override;
  bool isOTA() const override;
  void setIsOTA(bool isOTA) override;

  // Posts the end notification, then stopOTA.
  void stopOTAWithError();
  // Posts the end notification; a running update's failure gets 201; then stopOTA.
  void cancelOTAWithEnterBackground();

  // The file information of the security generation (without node information); none when the version
  // cannot be encoded.
  static std::optional<Bytes> getOtaFileInfoData(const Bytes& otaData, const std::string& pid, uint32_t otaType,
                                                 const std::string& otaVersion);
  // Sets the proposed offset from the stored prefix the device reported; false without an answer model.
  bool verifyUpdateFileInfo(const Bytes& otaData);

  int64_t deviceDataOffset() const;
  int64_t dataOffset() const;
  int32_t packetSize() const;
  std::string md5HexStr() const;

 protected:
  VanyxBLESecurityUpdateOTAService() = default;
  virtual bool isFitting() const { return false; }
  virtual uint64_t fileInfoCommand() const { return 13; }
  virtual uint64_t offsetCommand() const { return 16; }
  // What goes in front of commands and packets (the accessory's node information).
  virtual Bytes commandPrefix() const { return {}; }
  virtual void keepNodeInfo(const std::optional<Bytes>&) {}
  void sendOTATransformOffsetWithUUID(const std::string& uuid, VanyxBLEOTABoolSuccess success,
                                      VanyxBLEOTAOptionalFailure failure);

 protected:
  void observeBackground();

 private:
  void sendCommand(uint64_t type, const Bytes& payload, std::function<void(const Bytes&)> answer,
                   std::function<void()> failed);
  void takeFileInfoAnswer(const Bytes& answer, const Bytes& otaData, const VanyxBLEOTABoolSuccess& success,
                          const VanyxBLEOTAOptionalFailure& failure);

  mutable std::mutex mutex_;
  int32_t number_ = 0;
  int32_t location_ = 0;
  int32_t packetSize_ = 0;
  bool isOTA_ = false;
  Bytes otaData_;  // the image from the granted offset
  std::string md5HexStr_;
  VanyxBLEOTAReqModel reqModel_;
  std::optional<VanyxBLEOTAFileInfoAckModel> infoModel_;
  int64_t deviceDataOffset_ = 0;
  int64_t dataOffset_ = 0;
  std::string devUUID_;
  uint32_t otaType_ = 0;
  std::string otaVersion_;
  VanyxBLEOTAOptionalFailure otaFailure_;
  ObserverToken backgroundObserver_;
};

class VanyxBLEFittingSecurityOTAService : public VanyxBLESecurityUpdateOTAService {
 public:
  static std::shared_ptr<VanyxBLEFittingSecurityOTAService> create();
  std::optional<Bytes> getSubPack() override;
  Bytes nodeInfoData() const;

 protected:
  VanyxBLEFittingSecurityOTAService() = default;
  bool isFitting() const override { return true; }
  uint64_t fileInfoCommand() const override { return 129; }
  uint64_t offsetCommand() const override { return 130; }
  Bytes commandPrefix() const override { return nodeInfoData(); }
  void keepNodeInfo(const std::optional<Bytes>& nodeInfo) override;

 private:
  mutable std::mutex nodeMutex_;
  Bytes nodeInfoData_;
};

}  // namespace vanyx
