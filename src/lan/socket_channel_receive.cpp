// The receiving half of the socket channel: cutting frames from the stream, decoding them with the
// connection's keys, matching responses to pending requests and telling the delegates.
#include "foundation/error_table.h"
#include "foundation/log.h"
#include "foundation/redact.h"
#include "lan/lan_crypto.h"
#include "lan/lan_protocol.h"
#include "lan/socket_channel.h"
#include "lan/socket_channel_connection.h"
#include "lan/socket_thread_tool.h"
#include "foundation/utf8_healing.h"
#include "platform/net/net_stream.h"

namespace vanyx {

using namespace lan;

namespace {

// The channel's rule for the payload of 3.4 and 3.5 frames once decrypted: an error text, a report's
// sequence numbers plus the entries of its "data" object, or the JSON itself.
void decodeNewEncryptionPayload(VanyxSmartSocketReadModel& model, const Bytes& plain) {
  if (model.code != 0) {
    model.error = vanyxCore_UTF8String(plain);
    VANYX_LOGE(kSocketLogModule, "v3.4 encrypted error : {}, type : {}", model.error, model.type);
    return;
  }
  if (model.type == kLanTypeDpReport) {
    if (plain.size() < 15) return;
    Value json = lanParseJson(plain.data() + 15, plain.size() - 15);
    Value body{{"s", readU32(plain.data(), 7)}, {"o", readU32(plain.data(), 11)}};
    if (json.is_object() && json.contains("data") && json["data"].is_object()) {
      for (auto& [k, v] : json["data"].items()) body[k] = v;
    }
    model.body = std::move(body);
    return;
  }
  Value json = lanParseJson(plain);
  model.body = json.is_discarded() ? Value() : std::move(json);
}

}  // namespace

void VanyxSmartSocketChannel::onStreamData(const std::string& devId, const std::shared_ptr<Connection>& connection,
                                           const Bytes& chunk) {
  {
    std::lock_guard lock(mutex_);
    auto it = tcpConnectedList_.find(devId);
    if (it == tcpConnectedList_.end() || it->second != connection) return;
  }
  VANYX_LOGI(kSocketLogModule, "recv data : {} bytes from {}", chunk.size(), devId);
  connection->cutter.append(chunk);
  while (auto frame = connection->cutter.next()) {
    // Keys are looked up per frame: a key agreement answer earlier in the same read changes them.
    const std::string lpv = infoString(devId, "lpv");
    const std::string localKey = infoString(devId, "localKey");
    Bytes keyBytes;
    if (isNewEncryptedWithLpv(lpv, localKey)) {
      keyBytes = realKeyForDevId(devId).value_or(bytesOf(localKey));
    } else if (lpvValue(lpv) > 3.4 && localKey.empty()) {
      if (auto init = HKDF(devId)) keyBytes = bytesOf(std::string_view(*init).substr(0, 16));
    }
    auto model = runOnCoderQueue<VanyxSmartSocketReadModel>(
        [frame = std::move(*frame), devId, lpv, localKey, keyBytes]() {
          return VanyxSmartSocketReadModel::tcpResponseWithFrame(frame, devId, lpv, localKey, keyBytes);
        });
    // A rejected frame is dropped alone. Each frame carries its own HMAC (or tag) and the cutter has already
    // found where it ends, so the frames after it in the same read are judged on their own: dropping them
    // would lose authentic reports whenever TCP happened to join them to a tampered one.
    if (model) handleReadModel(devId, std::move(*model));
  }
}

bool VanyxSmartSocketChannel::handleReadModel(const std::string& devId, VanyxSmartSocketReadModel model) {
  const std::string lpv = infoString(devId, "lpv");
  const std::string localKey = infoString(devId, "localKey");
  if (model.code == -1 && !model.error.empty()) {
    VANYX_LOGE(kSocketLogModule, "recv rsp err. {} {} {}", devId, model.error, lpv);
    return false;
  }
  if (model.type == kLanTypeKeyAgreementAnswer) {
    handleKeyAgreementAnswer(devId, model);
    return true;
  }
  if (isNewEncryptedWithLpv(lpv, localKey)) {
    auto realKey = realKeyForDevId(devId);
    if (!realKey) {
      VANYX_LOGE(kSocketLogModule, "v3.4 no real key");
      return false;
    }
    Bytes plain = model.data;
    if (!lpvIs35(lpvValue(lpv)) && !plain.empty()) {
      auto decrypted = aesEcbDecrypt(plain, *realKey);
      if (!decrypted) {
        VANYX_LOGE(kSocketLogModule, "recv rsp err. {} {} {}", devId, "payload does not decrypt", lpv);
        return false;
      }
      plain = std::move(*decrypted);
    }
    // The decrypted payload only fills the body and the error: `data` keeps the payload as it arrived, which
    // is what listeners of raw LAN messages are handed.
    if (!plain.empty()) decodeNewEncryptionPayload(model, plain);
  }
  VANYX_LOGI(kSocketLogModule, "tcp receiveResponse: {}, type = {}, body = {}, index = {}", devId, model.type,
             lanJsonText(vanyxsdk_redacted(model.body)), model.index);

  std::shared_ptr<VanyxSmartSocketWriteModel> matched;
  {
    std::lock_guard lock(mutex_);
    auto device = requestList_.find(devId);
    if (device != requestList_.end()) {
      auto& pending = device->second;
      if (lpvAtLeast(lpvValue(lpv), 3.4) || model.index == 0) {
        for (auto it = pending.begin(); it != pending.end(); ++it) {
          if (it->second->type == model.type) {
            matched = it->second;
            pending.erase(it);
            break;
          }
        }
      } else if (auto it = pending.find(model.index); it != pending.end()) {
        matched = it->second;
        pending.erase(it);
      }
    }
  }
  if (matched) {
    if (model.code == 0) {
      if (matched->successBlock) matched->successBlock(model.body);
    } else if (matched->failureErrorBlock || matched->failureBlock) {
      VANYX_LOGW(kSocketLogModule, "hardware response error: {}", model.error);
      if (matched->failureErrorBlock) {
        matched->failureErrorBlock(vanyxsdk_errorWithErrorCode(1523, "socket response code error"));
      }
      if (matched->failureBlock) matched->failureBlock();
    }
    // Any code other than 0 is the device refusing; a negative one fails the request too, so that it never
    // leaves the pending list without an answer.
  }
  notifyDelegates([&](Delegate& d) { d.socketDidReceiveTcpData(*this, model, 0, devId); });
  return true;
}

}  // namespace vanyx
