#include "mesh/sig_manager/quick/quick_group_steps.h"

#include <cmath>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/quick/quick_messages.h"
#include "mesh/sig_manager/quick/quick_record_marks.h"

namespace vanyx {

namespace {

constexpr std::string_view kQuickGroupLog = "VanyxSmartBLEMeshKit";
constexpr Duration kQuickGroupStagger = std::chrono::milliseconds(400);

// A local id whose group address fits the 16-bit address space; none otherwise.
std::optional<uint16_t> quickGroupAddressOf(int64_t localId) {
  if (localId < 0 || localId + kQuickGroupAddressBase > 0xFFFF) return std::nullopt;
  return static_cast<uint16_t>(localId + kQuickGroupAddressBase);
}

}  // namespace

// ---- group addresses ----

void QuickAddGroupAddressState::begin() {
  auto h = host();
  if (!h) return;
  size_t position = 0;
  for (const auto& [mac, record] : h->quickBatch()) {
    const size_t i = position++;
    if (!record || !quickRecordHoldsYes(*record, kQuickNeedAddGroup) || quickRecordHoldsYes(*record, kQuickRecoverSuccess)) {
      continue;
    }
    deviceList_.push_back(record);
    // Captured through a named copy: clang 14 refuses to capture a structured binding.
    auto held = record;
    after(kQuickGroupStagger * static_cast<int64_t>(i), [held](QuickStepState& step) {
      static_cast<QuickAddGroupAddressState&>(step).addGroupAddress(held);
    });
  }
  if (deviceList_.empty()) {
    ended_ = true;
    return h->sendDelayUpdateTime();
  }
  const auto seconds = static_cast<int64_t>(std::trunc(0.4 * static_cast<double>(deviceList_.size()) + 2));
  setTimer(std::chrono::seconds(seconds), quickStepCall(&QuickAddGroupAddressState::handleActionTimeout));
}

void QuickAddGroupAddressState::addGroupAddress(const std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo>& record) {
  auto h = host();
  if (!h || ended_) return;
  std::weak_ptr<VanyxSIGMeshProxyState> weak = weak_from_this();
  h->requestGroupLocalId([weak, record](std::optional<int64_t> localId) {
    auto self = std::static_pointer_cast<QuickAddGroupAddressState>(weak.lock());
    if (!self || self->ended_) return;
    if (localId && quickGroupAddressOf(*localId)) {
      quickSetRecordMark(*record, kQuickLocalId, *localId);
      return self->sendGroupAddress(record->nodeId, *localId);
    }
    quickSetRecordMark(*record, kQuickComfirmReceiveKeySuccess, false);
    if (auto h = self->host()) {
      h->quickError(record->mac, VanyxQuickErrorGroupIdRequest, std::string(kQuickErrorGroupIdRequestMessage));
    }
    self->settleOne();
  });
}

void QuickAddGroupAddressState::sendGroupAddress(const std::string& nodeId, int64_t localId) {
  auto h = host();
  const auto address = quickGroupAddressOf(localId);
  if (!h || !address) return;
  const Bytes parameters = quickSetGroupAddressParameters(*address);
  VANYX_LOGI(kQuickGroupLog, "send auto group publish data {} for dest {}", vanyxsdk_hexString(parameters), nodeId);
  h->sendQuickMessage(nodeId, kQuickOpSetGroupAddress, parameters);
}

void QuickAddGroupAddressState::handleQuickMessage(const Bytes& message) {
  if (ended_) return;
  VANYX_LOGI(kQuickGroupLog, "[QUICK ACTIVATOR]:addGroupReceiveData:{}", vanyxsdk_hexString(message));
  auto h = host();
  if (!h) return;
  const auto status = parseQuickGroupAddressStatus(message);
  if (!status) return;
  for (const auto& record : deviceList_) {
    if (record->nodeId != status->nodeId) continue;
    const bool first = !quickRecordHasMark(*record, kQuickComfirmReceiveKeySuccess);
    quickSetRecordMark(*record, kQuickComfirmReceiveKeySuccess, status->success());
    VANYX_LOGI(kQuickGroupLog, "[QUICK ACTIVATOR]:add group result: {}", status->success() ? "success" : "fail");
    if (!status->success()) h->quickError(record->mac, VanyxQuickErrorGroupAddress, quickGroupRefusedMessage(status->result));
    if (first) settleOne();
    return;
  }
}

void QuickAddGroupAddressState::settleOne() {
  ++successCount_;
  if (successCount_ >= deviceList_.size()) finish();
}

void QuickAddGroupAddressState::handleActionTimeout() {
  if (ended_) return;
  auto h = host();
  if (!h) return;
  if (repeatCount_ > 1) {
    for (const auto& record : deviceList_) {
      if (quickRecordHasMark(*record, kQuickComfirmReceiveKeySuccess)) continue;
      h->quickError(record->mac, VanyxQuickErrorGroupAddress, std::string(kQuickErrorGroupNoResponseMessage));
    }
    return finish();
  }
  ++repeatCount_;
  for (const auto& record : deviceList_) {
    if (quickRecordHasMark(*record, kQuickComfirmReceiveKeySuccess)) continue;
    // A device whose group id has not come from the cloud yet is sent nothing: it gets its address when the
    // cloud answers (a missing id would read as 0, that is 0x4000, a unicast address).
    const Value localId = quickRecordMark(*record, kQuickLocalId);
    if (localId.is_number_integer()) sendGroupAddress(record->nodeId, localId.get<int64_t>());
  }
  setTimer(kRetryTimeout, quickStepCall(&QuickAddGroupAddressState::handleActionTimeout));
}

void QuickAddGroupAddressState::finish() {
  if (ended_) return;
  ended_ = true;
  cancelTimeoutHandler();
  if (auto h = host()) h->sendDelayUpdateTime();
}

// ---- delay update time ----

void QuickDelayUpdateTimeState::begin() {
  auto h = host();
  if (!h) return;
  count_ = 1;
  int64_t succeeded = 0;
  for (const auto& [mac, record] : h->quickBatch()) {
    if (record && quickRecordHoldsYes(*record, kQuickComfirmReceiveKeySuccess)) ++succeeded;
  }
  VANYX_LOGI(kQuickGroupLog, "[QUICK ACTIVATOR]:success number = {}", succeeded);
  sendDelayUpdateTime();
}

void QuickDelayUpdateTimeState::sendDelayUpdateTime() {
  auto h = host();
  if (!h) return;
  const size_t batchSize = h->quickBatch().size();
  VANYX_LOGI(kQuickGroupLog, "[QUICK ACTIVATOR]: sendDelayUpdateTime");
  h->sendQuickMessage(kQuickAllNodesAddress, kQuickOpDelayUpdateTime, quickDelayUpdateTimeParameters(batchSize));
  if (batchSize >= 2 && count_ > 0) {
    --count_;
    VANYX_LOGI(kQuickGroupLog, "[QUICK ACTIVATOR]: repeat");
    return after(std::chrono::seconds(1), quickStepCall(&QuickDelayUpdateTimeState::sendDelayUpdateTime));
  }
  after(batchSize < 2 ? Duration(std::chrono::milliseconds(500)) : Duration(std::chrono::seconds(1)),
        [](QuickStepState& step) {
          if (auto host = static_cast<QuickDelayUpdateTimeState&>(step).host()) host->quickNodeSuccess();
        });
}

}  // namespace vanyx
