#include "ble/frame/acked_transfer.h"

#include <atomic>

#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

std::atomic<uint32_t> gAckedTransferRestartLimit{kVanyxBLEDefaultAckedRestartLimit};

class AckedTransferRun : public std::enable_shared_from_this<AckedTransferRun> {
 public:
  AckedTransferRun(VanyxBLEAckedTransferPlan plan, std::shared_ptr<VanyxSecTrsmitrContext> context,
                   VanyxBLEAckedTransferDone done)
      : plan_(std::move(plan)), context_(std::move(context)), done_(std::move(done)) {}

  void start() {
    sec_trsmitr_init(context_.get());
    sendNext();
  }

 private:
  void sendNext() {
    const uint32_t result =
        sec_trsmitr_send_pkg_encode(context_.get(), plan_.version, plan_.data, plan_.packageSize);
    if (result != VanyxFrameResultDone && result != VanyxFrameResultContinue) {
      finish({VanyxBLEAckedTransferEnd::EncoderError, std::nullopt});
      return;
    }
    const bool more = result == VanyxFrameResultContinue;
    Bytes payload = plan_.head;
    payload.insert(payload.end(), context_->subpkg, context_->subpkg + context_->subpkg_len);
    // Sub-packets may carry secrets (Wi-Fi credentials, pairing tokens): numbers only.
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "{} send sub package {}, all package {} bytes", plan_.logTag,
               context_->subpkg_num, plan_.data.size());
    auto self = shared_from_this();
    plan_.config->publishCommandWithDeviceInfo(
        plan_.device, plan_.type, payload, kVanyxBLEAckedAnswerSeconds, true,
        [self, more](const Bytes& answer) { self->onAnswer(answer, more); },
        [self](const VanyxError& error) { self->finish({VanyxBLEAckedTransferEnd::Failed, error}); });
  }

  void onAnswer(const Bytes& answer, bool more) {
    if (answer.size() <= plan_.statusAt) {
      finish({VanyxBLEAckedTransferEnd::Failed, std::nullopt});
      return;
    }
    const uint8_t status = answer[plan_.statusAt];
    VANYX_LOGI(kVanyxSmartBLECoreKitLogModule, "{} receive sub package result {}", plan_.logTag, status);
    switch (status) {
      case kVanyxBLEAckedStatusComplete:
        finish({VanyxBLEAckedTransferEnd::Complete, std::nullopt});
        return;
      case kVanyxBLEAckedStatusNext:
        if (more) {
          sendNext();
        } else {
          finish({VanyxBLEAckedTransferEnd::EndedUnconfirmed, std::nullopt});
        }
        return;
      case kVanyxBLEAckedStatusRestart:
        if (restarts_ >= vanyxBLEAckedTransferRestartLimit()) {
          finish({VanyxBLEAckedTransferEnd::RestartsExhausted, std::nullopt});
          return;
        }
        ++restarts_;
        start();
        return;
      default:
        finish({VanyxBLEAckedTransferEnd::Failed, std::nullopt});
        return;
    }
  }

  void finish(const VanyxBLEAckedTransferOutcome& outcome) {
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(outcome);
  }

  VanyxBLEAckedTransferPlan plan_;
  std::shared_ptr<VanyxSecTrsmitrContext> context_;
  VanyxBLEAckedTransferDone done_;
  uint32_t restarts_ = 0;
};

}  // namespace

uint32_t vanyxBLEAckedTransferRestartLimit() { return gAckedTransferRestartLimit.load(); }
void vanyxBLESetAckedTransferRestartLimit(uint32_t restarts) { gAckedTransferRestartLimit = restarts; }

void vanyxBLERunAckedTransfer(VanyxBLEAckedTransferPlan plan, std::shared_ptr<VanyxSecTrsmitrContext> context,
                              VanyxBLEAckedTransferDone done) {
  if (!plan.config || !context) {
    if (done) done({VanyxBLEAckedTransferEnd::Failed, std::nullopt});
    return;
  }
  std::make_shared<AckedTransferRun>(std::move(plan), std::move(context), std::move(done))->start();
}

std::optional<VanyxBLEAckedTransferPlan> vanyxBLEActiveInfoTransferPlan(const VanyxBLEDevicePtr& device, const Bytes& data,
                                                                        uint64_t type, int64_t packageMaxSize,
                                                                        uint32_t defaultSize, std::string logTag) {
  auto config = device ? device->configManager() : nullptr;
  if (!config) return std::nullopt;
  VanyxBLEAckedTransferPlan plan;
  plan.device = device;
  plan.config = std::move(config);
  plan.type = type;
  plan.data = data;
  plan.packageSize = packageMaxSize > 0 ? static_cast<uint32_t>(packageMaxSize) : defaultSize;
  plan.version = static_cast<uint8_t>(device->fields().bleProtocolV);
  plan.logTag = std::move(logTag);
  return plan;
}

}  // namespace vanyx
