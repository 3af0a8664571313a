// The Security session's report entries: DP reports of the device and its accessories with their
// acknowledgements, timed reports, and the IoT and app transparent data the device pushes.
#include "ble/frame/ble_dp_kvl_service.h"
#include "ble/frame/cryptology_protocol.h"
#include "ble/frame/data_manager.h"
#include "ble/core/active_protocols.h"
#include "ble/session/secret_new_config.h"
#include "ble/session/secret_timed_report.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"

namespace vanyx {

namespace {

// Payloads pushed by the device end up in up to three places: decoded DP values go to the handler
// delegate, transparent data is posted as notifications, and answers are published back to the
// device. Both DP paths read a flag from ackData, decode against a schema, queue an
// acknowledgement where one is due, and only then report. Timed reports are split into time and DP
// data first and then re-enter handleDpData. IoT data also stores the package size that the
// sending side later uses for its own IoT transfers. App data is either handled whole or passed to
// the shared data manager, which calls back with the message.
constexpr uint32_t kSecretReportWirePlainDps = 0x0003;
constexpr uint32_t kSecretReportWireFittingQuery = 0x8020;
constexpr uint64_t kSecretReportIoTAckType = 8019;
constexpr uint64_t kSecretReportAppTransparentType = 0x801C;
// Report type of a timed report handed over without its header.
constexpr uint64_t kSecretReportTypeWithoutHeader = 17;
constexpr uint8_t kSecretReportNoAckBit = 0x80;
constexpr uint8_t kSecretReportTypeBits = 0x0F;
constexpr size_t kSecretReportTimedFlagAt = 5;
const Bytes kSecretReportSubpackageHead{0x00, 0x03};
constexpr std::string_view kSecretReportTransparentEvent = "vanyx_0a93u96flzoye2tgy0aoo1h4gwgk2hxd";

// The defaults are also the answer for a missing flag: report type 0 with acknowledgement
// supported, so an absent flag byte never suppresses an answer.
struct SecretReportFlag {
  uint64_t reportType = 0;
  bool notSupportAck = false;
};

// The low four bits are the report type and the top bit declines the acknowledgement: 0x83 gives
// type 3 with notSupportAck true, 0x03 gives type 3 with it false. Bits 4 to 6 are ignored.
SecretReportFlag secretReportFlagOf(const std::optional<uint8_t>& flag) {
  if (!flag) return {};
  return {static_cast<uint64_t>(*flag & kSecretReportTypeBits), (*flag & kSecretReportNoAckBit) != 0};
}

// The flag byte of the device's own reports (0x8006/0x8007 at byte 5, 0x8008/0x8009 second from the end).
SecretReportFlag secretReportDeviceFlag(const Bytes& ackData, uint64_t type) {
  if (type == 0x8006 || type == 0x8007) {
    // Empty ackData is kept apart from ackData that is merely short: empty gives type 17, while
    // one to five bytes have no index 5 and fall back to type 0.
    if (ackData.empty()) return {kSecretReportTypeWithoutHeader, false};
    return secretReportFlagOf(ackData.size() > kSecretReportTimedFlagAt
                                  ? std::optional<uint8_t>(ackData[kSecretReportTimedFlagAt])
                                  : std::nullopt);
  }
  if (type == 0x8008 || type == 0x8009) {
    // The size check keeps the unsigned subtraction from wrapping. With ackData ending in 82 00
    // the flag is 0x82, so type 2 and no acknowledgement.
    return secretReportFlagOf(ackData.size() >= 2 ? std::optional<uint8_t>(ackData[ackData.size() - 2])
                                                  : std::nullopt);
  }
  return {};
}

// On the accessory path a flag is read only for 0x8008 and 0x8009. Other types, the timed ones
// included, get the defaults.
SecretReportFlag secretReportFittingFlag(const Bytes& ackData, uint64_t type) {
  if (type == 0x8008 || type == 0x8009) return secretReportDeviceFlag(ackData, type);
  return {};
}

// Reads the high byte first, so 01 2C gives 300. Nothing is bounds-checked here: the caller must
// make sure at + 1 lies inside data.
uint16_t secretReportBig16(const Bytes& data, size_t at) {
  return static_cast<uint16_t>((data[at] << 8) | data[at + 1]);
}

// The presence of subcmd alone decides the outcome; std::nullopt turns the event into a failure.
void secretReportTransparentEvent(bool subpackage, std::optional<uint16_t> subcmd) {
  Value attributes{{"cmd", "801C"}, {"isSubpackage", subpackage ? "true" : "false"}};
  if (subcmd) {
    attributes["result"] = "success";
    attributes["subcmd"] = *subcmd;
  } else {
    attributes["result"] = "failure";
    attributes["errorcode"] = "-1";
    attributes["errormsg"] = "subpackage receive error";
  }
  VanyxSDKLogUtils::vanyxsdk_eventWithType(kSecretReportTransparentEvent, attributes);
}

// The message must hold at least two bytes, because they are read as the type. They are not
// stripped: the posted data still begins with them.
void secretReportPostTransparent(const std::string& devId, const Bytes& message) {
  VanyxSDKNotification::vanyxsdk_postNotificationName(
      "kNotificationReceiveBLETransparentData",
      Value{{"devId", devId}, {"type", secretReportBig16(message, 0)}, {"data", Value::binary(message)}});
}

}  // namespace

// Echoes ackData with one zero byte added, so 00 07 becomes 00 07 00. The bool has no effect on
// the result.
Bytes VanyxBLESecretNewConfig::ackdataAppendWithStatedata(const Bytes& ackData, bool) {
  Bytes ack = ackData;
  ack.push_back(0x00);
  return ack;
}

// Report data is the user's: logged by type and size only.
void VanyxBLESecretNewConfig::handleDpData(const Bytes& klv, const Bytes& ackData, uint64_t type,
                                           const std::string& dpsTime, uint64_t reportMode) {
  handleDpData(klv, ackData, type, dpsTime, reportMode, std::nullopt);
}

void VanyxBLESecretNewConfig::handleDpData(const Bytes& klv, const Bytes& ackData, uint64_t type,
                                           const std::string& dpsTime, uint64_t reportMode,
                                           const std::optional<std::string>& fittingDevId) {
  auto device = deviceInfo();
  if (!device) return;
  const auto fields = device->fields();
  const SecretReportFlag flag = secretReportDeviceFlag(ackData, type);
  if (type == 0x8006 || type == 0x8007) {
    VANYX_LOGD(kVanyxSmartBLECoreKitLogModule, "VanyxSDKBLEReportType bit {}, enum {}", flag.notSupportAck,
               flag.reportType);
  }
  // An accessory id switches the schema here and the reported id below, while the flag is still
  // read by the device's rules. The local copy of the fields holds the smart pointer, so the raw
  // pointer stays valid during decoding.
  const auto* schema = fittingDevId ? fields.fittingSchemaDict.get() : fields.schemaDict.get();
  const auto dps = VanyxBLEDpKvlService::sec_kvlList_2_Dps(klv, schema, fields.bleProtocolV >= 4 ? 1 : 0);
  const bool ackWanted = type != kSecretReportWirePlainDps && type != kSecretReportWireFittingQuery;
  const bool decoded = dps && !dps->empty();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> didNotify report {:#06x} of {} bytes, {} dps, not_support_ack {}",
             type, klv.size(), decoded ? dps->size() : 0, flag.notSupportAck);
  // The no-acknowledgement bit counts only once the report has decoded. A 0x8008 report with flag
  // 0x82 gets no answer if it yields DPs but is answered if it yields none; 0x0003 and 0x8020 are
  // not answered in either case.
  if (ackWanted && (!decoded || !flag.notSupportAck)) {
    auto codec = cryptologyManager();
    const uint64_t ackType = codec ? codec->protocolType2ConfigType(static_cast<uint32_t>(type)) : type;
    // The acknowledgement bytes are built now but sent later on the main queue. The session is
    // held weakly, so a queued answer neither prolongs its life nor runs after it is gone.
    std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = weak_from_this();
    vanyxsdk_dispatch_async_on_main_thread([weakSelf, device, ackType, ack = ackdataAppendWithStatedata(ackData, true)] {
      if (auto self = weakSelf.lock()) self->publishCommandWithDeviceInfo(device, ackType, ack, 0, false, nullptr, nullptr);
    });
  }
  // This check has to stay below the acknowledgement, otherwise a report without usable DPs would
  // go unanswered.
  if (!decoded) return;
  auto handler = handlerDelegate();
  if (!handler) return;
  handler->reportDps(*dps, fittingDevId ? *fittingDevId : fields.devId, dpsTime, reportMode, flag.reportType);
  // A device without an id is reported a second time under its MAC, since the call above carried
  // only an empty id.
  if (fields.devId.empty()) handler->reportDpsWithMac(*dps, fields.mac, dpsTime, reportMode, flag.reportType);
}

// Differs from handleDpData in that it uses the accessory schema unconditionally, reads the flag
// by the accessory rules and has no second report by MAC.
void VanyxBLESecretNewConfig::handleDpDataFittingDevId(const Bytes& klv, const std::string& fittingDevId,
                                                       const Bytes& ackData, uint64_t type, const std::string& dpsTime,
                                                       uint64_t reportMode) {
  auto device = deviceInfo();
  if (!device) return;
  const auto fields = device->fields();
  const SecretReportFlag flag = secretReportFittingFlag(ackData, type);
  const auto dps =
      VanyxBLEDpKvlService::sec_kvlList_2_Dps(klv, fields.fittingSchemaDict.get(), fields.bleProtocolV >= 4 ? 1 : 0);
  const bool ackWanted = type != kSecretReportWirePlainDps && type != kSecretReportWireFittingQuery;
  const bool decoded = dps && !dps->empty();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> accessory report {:#06x} of {} bytes, {} dps",
             type, klv.size(), decoded ? dps->size() : 0);
  if (ackWanted && (!decoded || !flag.notSupportAck)) {
    auto codec = cryptologyManager();
    const uint64_t ackType = codec ? codec->protocolType2ConfigType(static_cast<uint32_t>(type)) : type;
    std::weak_ptr<VanyxBLEBaseNewConfig> weakSelf = weak_from_this();
    vanyxsdk_dispatch_async_on_main_thread([weakSelf, device, ackType, ack = ackdataAppendWithStatedata(ackData, true)] {
      if (auto self = weakSelf.lock()) self->publishCommandWithDeviceInfo(device, ackType, ack, 0, false, nullptr, nullptr);
    });
  }
  if (!decoded) return;
  if (auto handler = handlerDelegate()) handler->reportDps(*dps, fittingDevId, dpsTime, reportMode, flag.reportType);
}

// The time argument is unused: the reported time comes from the split of the data itself.
void VanyxBLESecretNewConfig::handleDpWithTimeData(const Bytes& data, const std::optional<std::string>& fittingDevId,
                                                   const Bytes& ackData, uint64_t type, const std::string&,
                                                   uint64_t reportMode) {
  const VanyxBLETimedSplit split = vanyxBLESplitTimedDpData(data, static_cast<uint32_t>(type));
  // A dropped report ends here, without an acknowledgement or a report to the delegate.
  if (split.dropped) {
    VANYX_LOGW(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> timed report {:#06x} dropped", type);
    return;
  }
  if (!split.data) {
    // Passing an empty list still runs the acknowledgement logic in handleDpData, which treats a
    // result without DPs as undecoded.
    handleDpData(Bytes{}, ackData, type, "", reportMode, fittingDevId);
    return;
  }
  handleDpData(split.data->dpData, ackData, type, split.data->dpsTime, reportMode, fittingDevId);
}

void VanyxBLESecretNewConfig::handleIoTTransparentDataAck(const Bytes& decryptData,
                                                          const std::optional<Bytes>& errorData) {
  // The device matches the answer by bytes 2-3 and 4 of its data (bytes 14-16 of the frame).
  Bytes ack = decryptData.size() >= 16 ? Bytes(decryptData.begin() + 14, decryptData.begin() + 16) : Bytes();
  ack.reserve(6 + (errorData ? errorData->size() : 0));
  // The echoed prefix shrinks with the frame: 17 bytes or more give three bytes, exactly 16 give
  // two, fewer give none.
  if (decryptData.size() >= 17) ack.push_back(decryptData[16]);
  const Bytes error = errorData.value_or(Bytes{});
  // The length covers the status byte as well as the error bytes. Success ends in 00 01 00; a
  // two-byte error ends in 00 03 01 and those two bytes.
  const size_t length = 1 + error.size();
  ack.push_back(static_cast<uint8_t>(length >> 8));
  ack.push_back(static_cast<uint8_t>(length));
  ack.push_back(errorData ? 0x01 : 0x00);
  vanyxsdk_appendBytes(ack, error);
  publishCommandWithDeviceInfo(deviceInfo(), kSecretReportIoTAckType, ack, 0, false, nullptr, nullptr);
}

void VanyxBLESecretNewConfig::handleIoTTransparentData(const Bytes& decryptData, const Bytes& businessData) {
  auto device = deviceInfo();
  const std::string devId = device ? device->fields().devId : std::string();
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> IoT transparent data of {} bytes",
             businessData.size());
  // The lambda captures locals and arguments by reference, which holds only because the dispatch
  // waits for it to finish. An asynchronous dispatch would leave those references dangling.
  vanyxsdk_dispatch_sync_on_main_thread([&] {
    VanyxSDKNotification::vanyxsdk_postNotificationName(
        "kNotificationBLEReceiveIoTData", Value{{"devId", devId}, {"data", Value::binary(businessData)}});
    // The first two bytes, high byte first, become the package size for later IoT sends: 00 F4
    // gives 244. Shorter data stores 0, which publishIoTTransparentDataWithDeviceInfo replaces
    // with its default of 20.
    setPackageMaxSize(businessData.size() >= 2 ? secretReportBig16(businessData, 0) : 0);
    handleIoTTransparentDataAck(decryptData, std::nullopt);
  });
}

void VanyxBLESecretNewConfig::handleTransparentData(const Bytes& data) {
  auto device = deviceInfo();
  if (!device) return;
  const std::string devId = device->fields().devId;
  VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "VanyxBLESecretNewConfig ==> app transparent data of {} bytes",
             data.size());
  if (data.size() < 2) return;
  // A head of 00 03 marks a sub-package; any other head is treated as a whole message.
  if (data[0] == kSecretReportSubpackageHead[0] && data[1] == kSecretReportSubpackageHead[1]) {
    VanyxBLEDataManager::sharedInstance().handleNotifyData(
        Bytes(data.begin() + 2, data.end()), device, kSecretReportAppTransparentType, kSecretReportSubpackageHead,
        [devId](const std::optional<Bytes>& message) {
          // A missing message or one under two bytes is logged as a failure and not posted, since
          // the subcommand could not be read from it.
          if (!message || message->size() < 2) {
            secretReportTransparentEvent(true, std::nullopt);
            return;
          }
          secretReportTransparentEvent(true, secretReportBig16(*message, 0));
          secretReportPostTransparent(devId, *message);
        });
    return;
  }
  // Two head bytes and a two-byte subcommand are the minimum. For 00 00 12 34 AA the message is 12
  // 34 AA and the subcommand 0x1234.
  if (data.size() < 4) return;
  const Bytes message(data.begin() + 2, data.end());
  secretReportTransparentEvent(false, secretReportBig16(message, 0));
  secretReportPostTransparent(devId, message);
}

}  // namespace vanyx
