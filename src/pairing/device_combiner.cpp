#include "pairing/device_combiner.h"

#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/value_convert.h"
#include "lan/socket_channel.h"
#include "lan/socket_write_model.h"

namespace vanyx {

namespace {

// An old device without "version" is connected with the empty version: the channel's oldest frames.
constexpr std::string_view kCombinerOldDeviceLpv = "";

Value combinerRecord(const std::string& devId) {
  if (devId.empty()) return Value();
  const Value table = VanyxSmartSocketChannel::sharedInstance().inactiveDevices();
  auto it = table.find(devId);
  return it == table.end() ? Value() : *it;
}

std::string combinerText(const Value& record, const char* key) {
  if (!record.is_object()) return {};
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool combinerNeedsToken(const Value& record) {
  if (!record.is_object()) return false;
  auto it = record.find("token");
  return it != record.end() && vanyxsdk_toBool(*it);
}

template <typename Match>
std::optional<std::string> combinerFirst(Match match) {
  const Value table = VanyxSmartSocketChannel::sharedInstance().inactiveDevices();
  for (auto it = table.begin(); it != table.end(); ++it) {
    if (!it.key().empty() && match(*it)) return it.key();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> VanyxDeviceCombiner::getInactiveDevice() const {
  return combinerFirst([](const Value& record) { return !combinerNeedsToken(record); });
}

std::optional<std::string> VanyxDeviceCombiner::getZigbeeInactiveDevice() const {
  return combinerFirst([](const Value& record) { return combinerNeedsToken(record); });
}

std::optional<std::string> VanyxDeviceCombiner::getZigbeeInactiveDeviceWithDevice(const std::string& devId) const {
  if (combinerNeedsToken(combinerRecord(devId))) return devId;
  return getZigbeeInactiveDevice();
}

std::optional<std::string> VanyxDeviceCombiner::getInactiveDeviceWithProductId(const std::string& productId) const {
  if (productId.empty()) return std::nullopt;
  return combinerFirst([&productId](const Value& record) {
    return combinerText(record, "productKey") == productId && combinerNeedsToken(record);
  });
}

std::optional<std::string> VanyxDeviceCombiner::getInactiveDeviceWithDevice(const std::string& devId,
                                                                            const std::string& productId) const {
  if (productId.empty()) return std::nullopt;
  if (devId.empty()) return getInactiveDeviceWithProductId(productId);
  const Value record = combinerRecord(devId);
  if (combinerText(record, "productKey") != productId || !combinerNeedsToken(record)) return std::nullopt;
  const std::string gwId = combinerText(record, "gwId");
  return gwId.empty() ? std::nullopt : std::optional<std::string>(gwId);
}

bool VanyxDeviceCombiner::isOldInactiveDevice(const std::string& devId) const {
  return !devId.empty() && combinerText(combinerRecord(devId), "version").empty();
}

bool VanyxDeviceCombiner::isNeedTokenInactiveDevice(const std::string& devId) const {
  return combinerNeedsToken(combinerRecord(devId));
}

std::optional<std::string> VanyxDeviceCombiner::getLpvFromGwId(const std::string& devId) const {
  const Value record = combinerRecord(devId);
  if (!record.is_object() || !record.contains("version") || !record["version"].is_string()) return std::nullopt;
  std::string version = record["version"].get<std::string>();
  if (!version.empty() && (version[0] == 'v' || version[0] == 'V')) version.erase(0, 1);
  return version;
}

std::optional<Value> VanyxDeviceCombiner::getSLFromGwId(const std::string& devId) const {
  const Value record = combinerRecord(devId);
  if (!record.is_object() || !record.contains("sl")) return std::nullopt;
  return record["sl"];
}

void VanyxDeviceCombiner::connectToInactiveDevice(const std::string& devId) const {
  const Value record = combinerRecord(devId);
  if (record.is_object()) startTcpConnecting(record);
}

void VanyxDeviceCombiner::startTcpConnecting(const Value& record) const {
  const std::string ip = combinerText(record, "ip");
  const std::string gwId = combinerText(record, "gwId");
  if (ip.empty() || gwId.empty()) return;
  const Value stored = combinerRecord(gwId);
  const bool encrypt = stored.is_object() && stored.contains("encrypt") && vanyxsdk_toBool(stored["encrypt"]);
  const Value devInfo = {{"gwId", gwId},
                         {"productKey", combinerText(record, "productKey")},
                         {"localKey", ""},
                         {"lpv", getLpvFromGwId(gwId).value_or(std::string(kCombinerOldDeviceLpv))},
                         {"encrypt", encrypt}};
  VanyxSmartSocketChannel::sharedInstance().initTcpClientWithHost(ip, devInfo);
}

void VanyxDeviceCombiner::configureDevice(const std::string& devId, const std::string& ssid,
                                          const std::string& password, VanyxSuccessDict success,
                                          VanyxFailureError failure) const {
  tcpRequest(devId, kVanyxLanPairingConfigWifi, Value{{"ssid", ssid}, {"passwd", password}}, "", std::move(success),
             std::move(failure));
}

void VanyxDeviceCombiner::activeSubDeviceWithGwId(const std::string& devId, VanyxSuccessDict success,
                                                  VanyxFailureError failure) const {
  tcpRequest(devId, kVanyxLanPairingActivateSubDevice, Value{{"type", 0}, {"time", 100}}, "", std::move(success),
             std::move(failure));
}

void VanyxDeviceCombiner::tcpRequest(const std::string& devId, int32_t type, const Value& body,
                                     const std::string& localKey, VanyxSuccessDict success,
                                     VanyxFailureError failure) const {
  sendRequest(devId, type, body, &localKey, nullptr, std::move(success), std::move(failure));
}

void VanyxDeviceCombiner::tcpRequestWithKeyData(const std::string& devId, int32_t type, const Value& body,
                                                const Bytes& localKeyData, VanyxSuccessDict success,
                                                VanyxFailureError failure) const {
  sendRequest(devId, type, body, nullptr, &localKeyData, std::move(success), std::move(failure));
}

void VanyxDeviceCombiner::sendRequest(const std::string& devId, int32_t type, const Value& body,
                                      const std::string* localKey, const Bytes* localKeyData,
                                      VanyxSuccessDict success, VanyxFailureError failure) const {
  VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, "publish dp use tcp gwId : {} body : {}, type : {}", devId,
             vanyxsdk_redacted(body).dump(), type);
  const Value record = combinerRecord(devId);
  VanyxSmartSocketWriteModel request;
  request.gwId = devId;
  request.type = type;
  request.body = body;
  request.encrypt = record.is_object() && record.contains("encrypt") && vanyxsdk_toBool(record["encrypt"]);
  request.lpv = getLpvFromGwId(devId).value_or("");
  if (localKey) request.localKey = *localKey;
  if (localKeyData) request.localKeyData = *localKeyData;
  request.successBlock = success;
  request.failureErrorBlock = failure;
  VanyxSmartSocketChannel::sharedInstance().sendTcpWithRequest(std::move(request), std::move(success),
                                                               std::move(failure));
}

}  // namespace vanyx
