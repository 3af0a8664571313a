// The TLS half of the AP service: the device's frames (cut from the stream by their length, each handed
// out once), the local activation of AP-direct mode, the progress reports and the two queries.
#include <cmath>

#include "foundation/dispatch.h"
#include "foundation/error_table.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/redact.h"
#include "foundation/sdk_log_utils.h"
#include "lan/socket_read_model.h"
#include "lan/socket_write_model.h"
#include "pairing/ap/ap_activator_service.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/ap_pairing_query_task.h"
#include "pairing/ap/ap_report_parsing.h"
#include "pairing/ap/ap_security_level_flow.h"

namespace vanyx {

namespace {

constexpr double kAPServiceLogQuerySeconds = 10.0;
constexpr int64_t kAPServiceMinimumScanCount = 5;
constexpr double kAPServiceMinimumScanSeconds = 5.0;
constexpr int32_t kAPServiceHardwareErrorCode = 1;
constexpr int32_t kAPServiceHardwareErrorDomainCode = 1523;
// The analytics event that carries a device's pairing log.
constexpr std::string_view kAPServiceDeviceLogEvent = "wxtvt_t55cldvuezvl06ssvqakfkvls1idzx8y";

#define VANYX_AP_TLS_LOG(...) \
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "[PC]<VanyxAPActivatorService>: " __VA_ARGS__)

std::string apServiceTlsLogBody(const Value& body) {
  return vanyxsdk_JSONString(vanyxsdk_redacted(body)).value_or(body.is_null() ? "null" : "");
}

}  // namespace

std::vector<VanyxSmartSocketReadModel> VanyxAPActivatorService::decodeResponseData(const Bytes& data) {
  return responseReader_.append(data);
}

void VanyxAPActivatorService::mbedTLSDidEnding(VanyxSmartMbedTLS& /*tls*/) {
  // A partial frame of an ended session must not be joined with the next session's bytes.
  responseReader_.reset();
}

void VanyxAPActivatorService::mbedTLSDidReceiveData(VanyxSmartMbedTLS& tls, const Bytes& data) {
  if (data.empty()) return;
  for (const auto& model : decodeResponseData(data)) dispatchResponse(tls, model, data);
}

void VanyxAPActivatorService::handleHardwareError(VanyxSmartMbedTLS& tls, const std::string& deviceError,
                                                  const char* logPrefix) {
  const std::string message = "hardware response error: " + deviceError;
  VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "{}hardware error: {}", logPrefix, message);
  stopAPConfigure();
  tls.closeAllTcpClient();
  activatorExtensionsFailureWithError(vanyxsdk_errorWithErrorCode(kAPServiceHardwareErrorDomainCode, message));
}

void VanyxAPActivatorService::dispatchResponse(VanyxSmartMbedTLS& tls, const VanyxSmartSocketReadModel& model,
                                               const Bytes& received) {
  VANYX_AP_TLS_LOG("receive tls data: {} bytes, type: 0x{:x} body: {}", received.size(), model.type,
                   apServiceTlsLogBody(model.body));
  if (model.code == kAPServiceHardwareErrorCode) {
    handleHardwareError(tls, model.error, "[PC]<VanyxAPActivatorService>: ");
    return;
  }
  if (model.code != 0) return;
  switch (model.type) {
    case kVanyxAPTypeDeviceInfo:
      if (extensions) extensions->activatorExtensionsUpdateWithData(model.body, received, tls.lpv(), model.type);
      sendTLSFrame(tls, kVanyxAPTypeTime, Value{{"timeStamp", getTimeStamp()}, {"timeZone", getTimeZone()}});
      break;
    case kVanyxAPTypeTime: {
      std::optional<Value> schema;
      if (extensions) schema = extensions->activatorExtensionsAssemblyWithData(Value());
      sendTLSFrame(tls, kVanyxAPTypeSchema, schema.value_or(Value()));
      break;
    }
    case kVanyxAPTypeSchema:
      VANYX_AP_TLS_LOG("finish pubilsh schema");
      stopAPConfigure();
      tls.closeAllTcpClient();
      completeExtensionsActivator();
      break;
    case kVanyxAPTypeReport:
      handleReport(model.body);
      break;
    default:
      break;
  }
}

void VanyxAPActivatorService::sendTLSFrame(VanyxSmartMbedTLS& tls, int32_t type, const Value& body) {
  const auto frame = VanyxSmartSocketWriteModel::buildRequestUDPDataWithType(type, body, tls.lpv());
  const std::string logged = apServiceTlsLogBody(body);
  tls.sendTLSDataWithType(
      static_cast<uint32_t>(type), frame, [type, logged] { VANYX_AP_TLS_LOG("send tls type: 0x{:x} body: {}", type, logged); },
      nullptr);
}

void VanyxAPActivatorService::handleReport(const Value& body) {
  if (!body.is_object()) return;
  const std::string reqType = body.contains("reqType") && body["reqType"].is_string() ? body["reqType"].get<std::string>() : "";
  const Value data = body.contains("data") ? body["data"] : Value();
  if (reqType == "wifi_list_rpt") {
    handleQueryWiFiListResponse(data);
  } else if (reqType == "netcfg_stat_rpt") {
    handlePairingStateResponse(data);
  } else if (reqType == "dev_log_rpt") {
    handleQueryLogsResponse(data);
  }
}

void VanyxAPActivatorService::handlePairingStateResponse(const Value& data) {
  const auto report = vanyxsdk_apPairingStateFromReport(data);
  if (!report || !pairingDevice_) return;
  pairingDevice_->step = report->stage;
  pairingDevice_->state = report->status;
  const std::string stage = report->stageValue.dump();
  const std::string status = report->statusValue.dump();
  const bool securityLevel = (type_ & kVanyxAPConfigTypeSecurityLevel) && (type_ & kVanyxAPConfigTypeTLS);
  if (report->stage == 0 && report->status == 0) {
    VANYX_AP_TLS_LOG("did received config wifi successfully. stage:{} status:{}", stage, status);
  } else if (report->stage == 0) {
    readDeviceLogIfNeeded([](bool, const std::optional<VanyxError>&) {});
  } else if (report->stage == 2 && report->status == 0) {
    VANYX_AP_TLS_LOG("did connnect router success. stage:{} status:{}", stage, status);
    if (securityLevel) {
      std::weak_ptr<VanyxAPActivatorService> weak = weak_from_this();
      vanyxsdk_dispatch_async_on_main_thread([weak] {
        auto self = weak.lock();
        if (self && self->extensions && self->slFlower_) {
          self->extensions->activatorExtensionsDidPassWiFiToSLDevice(self->slFlower_->uuid());
        }
      });
    } else if ((type_ & kVanyxAPConfigTypeTLS) && didStartTokenPullingBlock) {
      didStartTokenPullingBlock();
    }
  } else if (report->stage == 2) {
    VANYX_AP_TLS_LOG("connect router failed to read device log. stage:{} status:{}", stage, status);
    std::weak_ptr<VanyxAPActivatorService> weak = weak_from_this();
    const std::string uuid = pairingDevice_->uuid;
    const Value stageValue = report->stageValue;
    const Value statusValue = report->statusValue;
    readDeviceLogIfNeeded([weak, uuid, stageValue, statusValue](bool, const std::optional<VanyxError>&) {
      vanyxsdk_dispatch_async_on_main_thread([weak, uuid, stageValue, statusValue] {
        auto self = weak.lock();
        if (self && self->didFailedToConnnectWiFiToDeviceBlock) {
          self->didFailedToConnnectWiFiToDeviceBlock(uuid, stageValue, statusValue);
        }
      });
    });
  } else if (report->stage == 3 && report->status != 0) {
    VANYX_AP_TLS_LOG("activate failed to read device log. stage:{} status:{}", stage, status);
    readDeviceLogIfNeeded([](bool, const std::optional<VanyxError>&) {});
  }
}

void VanyxAPActivatorService::readDeviceLogIfNeeded(LogReadCompletion completion) {
  auto refuse = [&completion](int64_t code, std::string_view message) {
    const VanyxError error = vanyxsdk_pcErrorWithCode(code, message);
    VANYX_AP_TLS_LOG("readDeviceLogIfNeeded error:{}", error.message);
    if (completion) completion(false, error);
  };
  if (isApDirect) return refuse(4, "Only non-direct ap TLS and psk3.0 are supported");
  if (!pairingDevice_ || !pairingDevice_->isQueryDeviceLogSupported()) {
    return refuse(6, "There is no flag indicating that the device supports the function of reading its log");
  }
  const std::string uuid = pairingDevice_->uuid;
  auto wrapper = [completion, uuid](const Value& response, const std::optional<VanyxError>& error) {
    if (error) {
      VANYX_AP_TLS_LOG("readDeviceLogIfNeeded error:{}", error->message);
      if (completion) completion(false, error);
      return;
    }
    VanyxSDKLogUtils::vanyxsdk_eventWithType(
        kAPServiceDeviceLogEvent, Value{{"logContent", vanyxsdk_JSONString(response).value_or("")}, {"uuid", uuid}});
    if (completion) completion(true, std::nullopt);
  };
  auto& table = pairingDevice_->queryTask();
  auto running = table.find(kVanyxAPPairingQueryDeviceLog);
  if (running != table.end() && running->second && running->second->isTaskRuning()) {
    running->second->addCallbackHandler(wrapper);
    return;
  }
  auto task = VanyxAPPairingQueryTask::taskWithDevice(pairingDevice_, tlsHelper());
  table[std::string(kVanyxAPPairingQueryDeviceLog)] = task;
  task->setQueryTimeoutInterval(kAPServiceLogQuerySeconds);
  task->setGetQueryBodyBlock([] { return Value{{"reqType", "dev_log_collect"}, {"data", Value::object()}}; });
  task->runWithCallback(wrapper);
}

void VanyxAPActivatorService::handleQueryLogsResponse(const Value& data) {
  const auto log = vanyxsdk_apDeviceLogFromReport(data);
  if (!log || !pairingDevice_) return;
  auto& table = pairingDevice_->queryTask();
  auto task = table.find(kVanyxAPPairingQueryDeviceLog);
  if (task != table.end() && task->second) task->second->callbackWithResponse(*log);
}

void VanyxAPActivatorService::scanConnectableWiFiList(
    VanyxSmartPairingScanWiFiListParam* param, std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> success,
    VanyxFailureError failure) {
  auto refuse = [&failure](int64_t code, std::string_view message) {
    const VanyxError error = vanyxsdk_pcErrorWithCode(code, message);
    VANYX_AP_TLS_LOG("scanConnectableWiFiList error:{}", error.message);
    if (failure) failure(error);
  };
  if (!param) return refuse(1, "Invalid param");
  if (isApDirect) return refuse(4, "Only non-direct ap TLS and psk3.0 are supported");
  if (!pairingDevice_ || !pairingDevice_->isQueryWiFiListSupported()) {
    return refuse(6, "There is no flag indicating that the device supports the function of querying the WiFi list");
  }
  param->timeInterval = std::max(param->timeInterval, kAPServiceMinimumScanSeconds);
  param->limit = std::max(param->limit, kAPServiceMinimumScanCount);
  auto callback = [success, failure](const Value& response, const std::optional<VanyxError>& error) {
    if (error) {
      VANYX_AP_TLS_LOG("scanConnectableWiFiList error:{}", error->message);
      if (failure) failure(*error);
      return;
    }
    std::vector<VanyxSmartPairingWiFiInfo> networks;
    if (response.is_array()) {
      for (const auto& element : response) networks.push_back(VanyxSmartPairingWiFiInfo::fromJson(element));
    }
    if (success) success(networks);
  };
  auto& table = pairingDevice_->queryTask();
  auto running = table.find(kVanyxAPPairingQueryWiFiList);
  if (running != table.end() && running->second && running->second->isTaskRuning()) {
    running->second->addCallbackHandler(callback);
    return;
  }
  auto task = VanyxAPPairingQueryTask::taskWithDevice(pairingDevice_, tlsHelper());
  table[std::string(kVanyxAPPairingQueryWiFiList)] = task;
  task->setQueryTimeoutInterval(param->timeInterval);
  const int64_t count = param->limit;
  task->setGetQueryBodyBlock([count] { return Value{{"reqType", "get_wifi_list"}, {"data", {{"cnt", count}}}}; });
  task->runWithCallback(callback);
}

void VanyxAPActivatorService::handleQueryWiFiListResponse(const Value& data) {
  const auto networks = vanyxsdk_apWiFiListFromReport(data);
  if (!networks || !pairingDevice_) return;
  auto& table = pairingDevice_->queryTask();
  auto task = table.find(kVanyxAPPairingQueryWiFiList);
  if (task == table.end() || !task->second) return;
  Value list = Value::array();
  for (const auto& network : *networks) list.push_back(network.toJson());
  task->second->callbackWithResponse(list);
}

void VanyxAPActivatorService::completeExtensionsActivator() {
  if (extensions) extensions->activatorExtensionsSuccess();
}

void VanyxAPActivatorService::activatorExtensionsFailureWithError(const VanyxError& error) {
  if (extensions) extensions->activatorExtensionsFailureWithError(error);
}

#undef VANYX_AP_TLS_LOG

}  // namespace vanyx
