#include "mesh/sig_manager/quick/quick_address_steps.h"

#include <fmt/format.h>

#include "foundation/hex.h"
#include "foundation/log.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/provisioned_mesh_node.h"
#include "mesh/sig_manager/quick/quick_messages.h"
#include "mesh/sig_manager/quick/quick_record_marks.h"

namespace vanyx {

namespace {

constexpr std::string_view kQuickAddressLog = "VanyxSmartBLEMeshKit";

std::optional<uint16_t> quickAddressNumber(std::string_view hex) {
  if (hex.size() != 4) return std::nullopt;
  const Bytes bytes = vanyxsdk_dataFromHexString(hex);
  if (bytes.size() != 2) return std::nullopt;
  return static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
}

}  // namespace

// ---- step 0 ----

void QuickLocalAddressState::begin() {
  auto h = host();
  if (!h) return;
  h->sendQuickMessage(kQuickAllNodesAddress, kQuickOpFetchLocalAddress, quickFetchLocalAddressParameters());
  setTimer(kTimeout, quickStepCall(&QuickLocalAddressState::nextStep));
}

void QuickLocalAddressState::handleQuickMessage(const Bytes& message) {
  if (ended_) return;
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]:quick local address state receiveData:{}", vanyxsdk_hexString(message));
  auto h = host();
  if (!h) return;
  const auto answer = parseQuickLocalAddressAnswer(message);
  if (!answer) {
    // Names no device: reported without a MAC, and the running time-out still ends the step.
    h->quickError("", VanyxQuickErrorLocalAddressEmpty, std::string(kQuickErrorLocalAddressEmptyMessage));
    return;
  }
  cancelTimeoutHandler();
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]:quick local address localAddress:{}", answer->localAddress);
  h->receiveDeviceAddress(answer->localAddress, answer->mac);
  ++localAddressSuccessCount_;
  setTimer(kTimeout, quickStepCall(&QuickLocalAddressState::nextStep));
  if (localAddressSuccessCount_ == h->unactivatedCount()) {
    cancelTimeoutHandler();
    nextStep();
  }
}

void QuickLocalAddressState::nextStep() {
  if (ended_) return;
  ended_ = true;
  cancelTimeoutHandler();
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR] nextStep and local address successCount = {}", localAddressSuccessCount_);
  if (auto h = host()) h->sendNodeIds();
}

// ---- step 1 ----

void QuickDestributeAddressState::begin() {
  auto h = host();
  if (!h) return;
  for (const auto& [mac, record] : h->quickBatch()) macs_.push_back(mac);
  index_ = 0;
  stateArr_.assign(macs_.size(), 0);
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]: now has macs.count = {}", macs_.size());
  sendSingleMsg();
}

void QuickDestributeAddressState::sendSingleMsg() {
  if (ended_) return;
  auto h = host();
  if (!h) return;
  if (index_ >= macs_.size()) return passOver();
  const QuickBatchMap batch = h->quickBatch();
  const auto found = batch.find(macs_[index_]);
  const auto number = found == batch.end() || !found->second ? std::nullopt : quickAddressNumber(found->second->nodeId);
  const auto parameters = number ? quickDistributeAddressParameters(found->first, *number) : std::nullopt;
  if (!parameters) {
    // A record without a usable MAC or node id cannot be sent its address: the pass moves on.
    VANYX_LOGW(kQuickAddressLog, "[QUICK ACTIVATOR]: no address to send for {}", macs_[index_]);
    ++index_;
    return sendSingleMsg();
  }
  const auto& record = *found->second;
  const Value local = quickRecordMark(record, kQuickLocalAddress);
  const std::string destination = local.is_string() && quickAddressNumber(local.get<std::string>())
                                      ? local.get<std::string>()
                                      : std::string(kQuickAllNodesAddress);
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]:now sendData = {}", vanyxsdk_hexString(*parameters));
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]:send local address = {}", destination);
  h->sendQuickMessage(destination, kQuickOpDistributeAddress, *parameters);
  setTimer(kTimeout, quickStepCall(&QuickDestributeAddressState::handleActionTimeout));
}

void QuickDestributeAddressState::handleActionTimeout() {
  if (index_ < stateArr_.size()) {
    if (stateArr_[index_] >= kSendsPerDevice - 1) {
      ++index_;
    } else {
      ++stateArr_[index_];
    }
  }
  sendSingleMsg();
}

void QuickDestributeAddressState::handleQuickMessage(const Bytes& message) {
  if (ended_) return;
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]:quick destribute address state receiveData:{}", vanyxsdk_hexString(message));
  auto h = host();
  if (!h) return;
  const auto ack = parseQuickAddressAck(message);
  if (!ack) {
    VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]:ignore receive {}", vanyxsdk_hexString(message));
    return;
  }
  std::shared_ptr<VanyxSmartSIGMeshDiscoverDeviceInfo> record;
  for (const auto& [mac, r] : h->quickBatch()) {
    if (r && r->nodeId == ack->nodeId) record = r;
  }
  // An unknown node id, or a device that has answered before, changes nothing.
  if (!record || quickRecordHasMark(*record, kQuickIsFK)) return;
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]: now receive correct data,nodeId = {}", ack->nodeId);
  cancelTimeoutHandler();
  quickSetRecordMark(*record, kQuickVersion, ack->versionHex);
  quickSetRecordMark(*record, kQuickIsFK, static_cast<int64_t>(ack->method));
  quickSetRecordMark(*record, kQuickDestributeAddressSuccess, true);
  const std::string category = ack->categoryHex();
  if (ack->categoryExt) handleRecoverDevice(category, *record);
  quickSetRecordMark(*record, kQuickMeshCategoryExt, category);
  record->firmwareVersion = ack->firmwareVersion;
  ++index_;
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]:nodeId = {},method = {},productId = {},version = {} meshCategoryExt = {}",
             ack->nodeId, ack->method, ack->productId, ack->firmwareVersion, category);
  after(std::chrono::seconds(1), quickStepCall(&QuickDestributeAddressState::sendSingleMsg));
}

void QuickDestributeAddressState::handleRecoverDevice(const std::string& category,
                                                      VanyxSmartSIGMeshDiscoverDeviceInfo& record) {
  const auto bits = quickAddressNumber(category);
  if (!bits || !(*bits & kQuickCategoryRecoverBit)) return;
  auto h = host();
  if (!h) return;
  const auto former = h->formerNodeIdOfMac(record.mac);
  const auto formerNumber = former ? quickAddressNumber(*former) : std::nullopt;
  if (!formerNumber || !quickAddressNumber(record.nodeId)) return;
  const Bytes parameters = quickRecoverParameters(h->currentNid(), *formerNumber);
  VANYX_LOGI(kQuickAddressLog, "send recover nodeId {}", vanyxsdk_hexString(parameters));
  h->sendQuickMessage(record.nodeId, kQuickOpRecover, parameters);
}

void QuickDestributeAddressState::passOver() {
  VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]:round is over!");
  index_ = 0;
  auto h = host();
  if (!h) return;
  macs_.clear();
  for (const auto& [mac, record] : h->quickBatch()) {
    if (!record || !quickRecordHoldsYes(*record, kQuickDestributeAddressSuccess)) macs_.push_back(mac);
  }
  cancelTimeoutHandler();
  if (!macs_.empty()) {
    VANYX_LOGI(kQuickAddressLog, "[QUICK ACTIVATOR]:fail QuickDestributeAddress macs:{}", fmt::join(macs_, ","));
    for (const auto& mac : macs_) h->quickError(mac, VanyxQuickErrorAddressTimeout, std::string(kQuickErrorAddressTimeoutMessage));
  }
  nextStep();
}

void QuickDestributeAddressState::nextStep() {
  if (ended_) return;
  ended_ = true;
  cancelTimeoutHandler();
  auto h = host();
  if (!h) return;
  const QuickBatchMap batch = h->quickBatch();
  size_t failed = 0;
  for (const auto& [mac, record] : batch) {
    if (!record || !quickRecordHoldsYes(*record, kQuickDestributeAddressSuccess)) ++failed;
  }
  if (failed == batch.size()) return h->quickNodeSuccess();
  std::weak_ptr<QuickStepHost> weakHost = h;
  mainQueue()->after(std::chrono::seconds(1), [weakHost] {
    if (auto host = weakHost.lock()) host->destributeKeyData();
  });
}

}  // namespace vanyx
