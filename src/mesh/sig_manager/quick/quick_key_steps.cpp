#include "mesh/sig_manager/quick/quick_key_steps.h"

#include <fmt/format.h>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/quick/quick_messages.h"
#include "mesh/sig_manager/quick/quick_record_marks.h"

namespace vanyx {

namespace {
constexpr std::string_view kQuickKeyLog = "VanyxSmartBLEMeshKit";
}  // namespace

// ---- step 2 ----

void QuickDestributeKeyState::begin() {
  diffTime_ = Clock::monotonicNow();
  auto h = host();
  if (!h) return;
  const auto keys = h->realMeshKeys();
  const auto parameters = quickDistributeKeysParameters(keys.netKey, keys.keyIndex, keys.flags, keys.ivIndex, keys.appKey);
  if (parameters) {
    // The keys themselves are never logged: the message carries them under keys every quick device knows.
    VANYX_LOGI(kQuickKeyLog, "[QUICK ACTIVATOR]:destribute netkey, ivindex {}, appkey", vanyxsdk_hexString(keys.ivIndex));
    h->sendQuickMessage(kQuickAllNodesAddress, kQuickOpDistributeKeys, *parameters);
  } else {
    // Without a whole set of keys no device can confirm; the next step fails them.
    VANYX_LOGE(kQuickKeyLog, "[QUICK ACTIVATOR]:the mesh has no complete key set to destribute");
  }
  stepToNext();
}

void QuickDestributeKeyState::stepToNext() {
  auto h = host();
  if (!h) return;
  const auto proceed = [](QuickStepState& step) {
    auto& self = static_cast<QuickDestributeKeyState&>(step);
    VANYX_LOGI(kQuickKeyLog, "[QUICK ACTIVATOR]:destribute key diffTime:{}",
               std::chrono::duration<double>(Clock::monotonicNow() - self.diffTime_).count());
    if (auto host = self.host()) host->comfirmReceiveProvisionData();
  };
  if (h->quickBatch().size() < 2) return proceed(*this);
  after(std::chrono::seconds(2), proceed);
}

void QuickDestributeKeyState::handleQuickMessage(const Bytes& message) {
  VANYX_LOGI(kQuickKeyLog, "[QUICK ACTIVATOR]:quick destribute key receive data:{}", vanyxsdk_hexString(message));
}

// ---- step 3 ----

void QuickConfirmReveiceKeyState::begin() {
  auto h = host();
  if (!h) return;
  repeatCount_ = kUnicastPasses;
  VANYX_LOGI(kQuickKeyLog, "[QUICK ACTIVATOR]:send comfirm data");
  h->sendQuickMessage(kQuickAllNodesAddress, kQuickOpConfirmReceiveKey, {});
  setTimer(kTimeout, quickStepCall(&QuickConfirmReveiceKeyState::handleActionTimeout));
}

void QuickConfirmReveiceKeyState::handleQuickMessage(const Bytes& message) {
  if (ended_) return;
  VANYX_LOGI(kQuickKeyLog, "[QUICK ACTIVATOR]:receiveData:{}", vanyxsdk_hexString(message));
  auto h = host();
  if (!h) return;
  // A short or foreign message is dropped: it neither uses up a pass nor marks a device.
  const auto status = parseQuickConfirmStatus(message);
  if (!status) {
    VANYX_LOGI(kQuickKeyLog, "opCode is not correct");
    return;
  }
  const QuickBatchMap batch = h->quickBatch();
  std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> record;
  for (const auto& [mac, r] : batch) {
    if (r && r->nodeId == status->nodeId) record = r;
  }
  if (record) {
    VANYX_LOGI(kQuickKeyLog, "[QUICK ACTIVATOR]: Confirm Receive Key now receive correct data,nodeId = {}", status->nodeId);
    if (!quickRecordHasMark(*record, kQuickNeedAddGroup) && !quickRecordHasMark(*record, kQuickComfirmReceiveKeySuccess)) {
      ++successCount_;
    }
    const auto result = status->recoverResult;
    if (result) VANYX_LOGI(kQuickKeyLog, "recover result ={}", *result);
    if (result == 2) {
      quickSetRecordMark(*record, kQuickComfirmReceiveKeySuccess, false);
      h->quickError(record->mac, VanyxQuickErrorRecoverFailed, quickRecoverFailedMessage(2));
    } else {
      if (result == 0) {
        if (const auto former = h->formerNodeIdOfMac(record->mac)) {
          record->nodeId = *former;
          quickSetRecordMark(*record, kQuickRecoverSuccess, true);
          quickSetRecordMark(*record, kQuickComfirmReceiveKeySuccess, true);
        }
      }
      if (quickRecordCategoryExt(*record) & kQuickCategoryGroupBit) {
        quickSetRecordMark(*record, kQuickNeedAddGroup, true);
      } else {
        quickSetRecordMark(*record, kQuickComfirmReceiveKeySuccess, true);
      }
    }
  }
  if (successCount_ >= batch.size()) jumpToNextStep();
}

void QuickConfirmReveiceKeyState::handleActionTimeout() {
  if (ended_) return;
  auto h = host();
  if (!h) return;
  deviceInfos_.clear();
  for (const auto& [mac, record] : h->quickBatch()) {
    if (record && !quickRecordHoldsYes(*record, kQuickComfirmReceiveKeySuccess)) deviceInfos_.push_back(record);
  }
  if (deviceInfos_.empty()) return jumpToNextStep();
  const int passes = repeatCount_--;
  if (passes > 0) {
    index_ = 0;
    setTimer(kTimeout, quickStepCall(&QuickConfirmReveiceKeyState::handleActionTimeout));
    return sendEachDevice();
  }
  std::vector<std::string> failed;
  for (const auto& record : deviceInfos_) {
    if (quickRecordHoldsYes(*record, kQuickNeedAddGroup)) continue;
    failed.push_back(record->mac);
    h->quickError(record->mac, VanyxQuickErrorConfirmKeyTimeout, std::string(kQuickErrorConfirmKeyTimeoutMessage));
  }
  VANYX_LOGI(kQuickKeyLog, "---3. comfirm receive key fail: {}", fmt::join(failed, ","));
  jumpToNextStep();
}

void QuickConfirmReveiceKeyState::sendEachDevice() {
  if (index_ >= deviceInfos_.size()) return;
  after(std::chrono::milliseconds(500), [](QuickStepState& step) {
    auto& self = static_cast<QuickConfirmReveiceKeyState&>(step);
    if (self.ended_ || self.index_ >= self.deviceInfos_.size()) return;
    const auto record = self.deviceInfos_[self.index_];
    if (auto h = self.host();
        h && !quickRecordHoldsYes(*record, kQuickComfirmReceiveKeySuccess) && !quickRecordHoldsYes(*record, kQuickNeedAddGroup)) {
      h->sendQuickMessage(record->nodeId, kQuickOpConfirmReceiveKey, {});
    }
    ++self.index_;
    self.sendEachDevice();
  });
}

void QuickConfirmReveiceKeyState::jumpToNextStep() {
  if (ended_) return;
  ended_ = true;
  cancelTimeoutHandler();
  if (auto h = host()) h->addGroupAddress();
}

}  // namespace vanyx
