#include "pairing/ap/ap_pairing_query_task.h"

#include "foundation/dispatch.h"
#include "pairing/ap/ap_pairing_device.h"
#include "pairing/ap/pairing_mbedtls_helper.h"
#include "pairing/pairing_models.h"

namespace vanyx {

namespace {
constexpr double kQueryTaskDefaultTimeout = 15.0;
constexpr double kQueryTaskReconnectAllowance = 5.0;
}  // namespace

std::shared_ptr<VanyxAPPairingQueryTask> VanyxAPPairingQueryTask::taskWithDevice(
    const std::shared_ptr<VanyxAPPairingDevice>& device, const std::shared_ptr<VanyxPairingMbedTLSHelper>& helper) {
  if (!device || !helper) return nullptr;
  auto task = std::shared_ptr<VanyxAPPairingQueryTask>(new VanyxAPPairingQueryTask());
  task->pairingDevice_ = device;
  task->tlsHelper_ = helper;
  return task;
}

VanyxAPPairingQueryTask::~VanyxAPPairingQueryTask() { timer_.cancel(); }

void VanyxAPPairingQueryTask::runWithCallback(Handler callback) {
  isTaskRuning_ = true;
  addCallbackHandler(std::move(callback));
  if (queryTimeoutInterval_ <= 0) queryTimeoutInterval_ = kQueryTaskDefaultTimeout;
  auto helper = tlsHelper_.lock();
  if (helper && helper->mbedtls().hasTcpConnection()) {
    scheduleTimerWitTimeInterval(queryTimeoutInterval_);
    sendQueryCommand();
  } else {
    resumeTLSIfNeeded();
  }
}

void VanyxAPPairingQueryTask::addCallbackHandler(Handler handler) {
  if (!handler) return;
  std::lock_guard lock(queryLock_);
  handlers_.push_back(std::move(handler));
}

void VanyxAPPairingQueryTask::sendQueryCommand() {
  auto helper = tlsHelper_.lock();
  if (!helper) return;  // the owner is gone; the time-out ends the task
  const Value body = getQueryBodyBlock_ ? getQueryBodyBlock_() : Value();
  std::weak_ptr<VanyxAPPairingQueryTask> weak = weak_from_this();
  helper->sendTLSDataWithType(kVanyxAPPairingQueryType, body, nullptr, [weak](const VanyxError& error) {
    if (auto self = weak.lock()) self->callbackWithError(error);
  });
}

void VanyxAPPairingQueryTask::resumeTLSIfNeeded() {
  auto device = pairingDevice_.lock();
  auto helper = tlsHelper_.lock();
  if (!device || !helper || device->ip.empty() || device->lpv.empty()) {
    callbackWithError(
        vanyxsdk_pcErrorWithCode(7, "Missing ip and lpv, unable to re-establish tcp connection with device"));
    return;
  }
  std::weak_ptr<VanyxAPPairingQueryTask> weak = weak_from_this();
  helper->addTLSHandshakeCallbackBlock([weak] {
    if (auto self = weak.lock()) self->sendQueryCommand();
  });
  helper->useTLSWithHost(device->ip, device->lpv);
  scheduleTimerWitTimeInterval(queryTimeoutInterval_ + kQueryTaskReconnectAllowance);
}

void VanyxAPPairingQueryTask::scheduleTimerWitTimeInterval(double seconds) {
  timer_.cancel();
  std::weak_ptr<VanyxAPPairingQueryTask> weak = weak_from_this();
  timer_ = mainQueue()->after(secondsToDuration(seconds), [weak] {
    if (auto self = weak.lock()) self->callbackWithError(vanyxsdk_pcErrorWithCode(9, "Query response timed out"));
  });
}

void VanyxAPPairingQueryTask::callbackWithResponse(const Value& response) { finish(response, std::nullopt); }

void VanyxAPPairingQueryTask::callbackWithError(const VanyxError& error) { finish(Value(), error); }

void VanyxAPPairingQueryTask::finish(const Value& response, const std::optional<VanyxError>& error) {
  timer_.cancel();
  isTaskRuning_ = false;
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(queryLock_);
    handlers.swap(handlers_);
  }
  for (auto& handler : handlers) {
    vanyxsdk_dispatch_async_on_main_thread([handler, response, error] { handler(response, error); });
  }
}

}  // namespace vanyx
