// FakePairingDriver: a scriptable stand-in for the Wi-Fi pairing drivers. Installed in the pairing
// manager's mode table for the modes a test needs, it talks to the front's handler delegate as the drivers
// do: a cloud search every 2 s through pollingDeviceWithToken (the single-device search: step 1, device
// check, stop, step 2 one second later, a failed device at step 3; or the multi-device search: every online
// device once at steps 1 and 2 with its record update, failed devices at step 3), plus the AP and AP+ events
// a test triggers by hand. Runs on the main queue; delays go through the SDK clock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "pairing/pairing_manager.h"
#include "pairing/pairing_protocol.h"

namespace vanyx::testbed {

// Which search the driver runs: the single-device one (EZ, QR, AP) or the multi-device one.
enum class FakePairingSearch { Single, Multi };

struct FakePairingScript {
  FakePairingSearch search = FakePairingSearch::Single;
  // The first cloud search follows the start after this long.
  Duration firstSearchDelay = std::chrono::seconds(2);
  // Answer reuseTCPConnection with true (as an AP+ driver with an open connection does).
  bool reuseConnection = false;
};

class FakePairingDriver : public VanyxPairingProtocol, public std::enable_shared_from_this<FakePairingDriver> {
 public:
  using Search = FakePairingSearch;
  using Script = FakePairingScript;

  // The drivers made for the installed modes; puts back the drivers it replaced when destroyed.
  class Installation {
   public:
    Installation(std::vector<uint64_t> modes, Script script);
    ~Installation();
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;
    std::vector<std::shared_ptr<FakePairingDriver>> drivers() const;
    std::shared_ptr<FakePairingDriver> last() const;

   private:
    struct Made;
    std::vector<uint64_t> modes_;
    std::vector<VanyxPairingDriverFactory> replaced_;
    std::shared_ptr<Made> made_;
  };
  static std::unique_ptr<Installation> install(std::vector<uint64_t> modes, Script script = {});

  explicit FakePairingDriver(Script script);

  // VanyxPairingProtocol.
  void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) override;
  void stopPairing() override;
  bool isRunning() const override { return isRunning_; }
  std::string registerString() const override { return registerString_; }
  std::string token() const override { return token_; }
  std::string step() const override { return step_; }
  Value dataExt() const override { return dataExt_; }
  void setDelegate(std::weak_ptr<VanyxSmartPairingHandlerDelegate> delegate) override { delegate_ = std::move(delegate); }
  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack() const override { return logTrack_; }
  void setMiniPairId(std::string miniPairId) override { miniPairId_ = std::move(miniPairId); }
  bool respondsTo(VanyxPairingDriverOp op) const override;
  void searchDevice() override;
  void deviceActive(const std::string& token) override;
  void deviceStatusCheck(const std::string& devId) override;
  bool reuseTCPConnection() const override { return script_.reuseConnection; }
  // An AP+ resume: kept for the test to read; the fake reports nothing of its own.
  void resumeWithConfiguration(const VanyxSmartPairConfiguration& config) override;

  // AP and AP+ events, sent to the delegate when it answers them (call on the main queue).
  void sendDeviceReady();
  void sendDeviceStateError(const VanyxError& error);
  void sendFailedToConnect(const std::string& ssid, const std::string& uuid, const VanyxError& error);
  void sendPassWiFiToSecurityLevel(const std::string& uuid);
  void sendResult(const Value& result, const std::optional<VanyxError>& error, uint64_t step);
  void setStep(std::string step) { step_ = std::move(step); }
  void setDataExt(Value ext) { dataExt_ = std::move(ext); }

  // What the test looks at.
  const VanyxSmartPairConfiguration& config() const { return config_; }
  const std::string& miniPairId() const { return miniPairId_; }
  size_t searchCount() const { return searchCount_; }
  size_t stopCount() const { return stopCount_; }
  const std::vector<VanyxSmartPairConfiguration>& resumes() const { return resumes_; }

 private:
  std::shared_ptr<VanyxSmartPairingHandlerDelegate> delegateFor(VanyxPairingHandlerOp op) const;
  void foundSingle(const VanyxSmartPairSuccessDevice& device);
  void foundMulti(const VanyxSmartPairSuccessDevice& device);
  void failed(const VanyxSmartPairErrorDevice& device);
  // The step-2 report one second after step 1; not cancelled by a stop.
  void reportStepTwoLater(const Value& device);

  Script script_;
  bool isRunning_ = false;
  std::string registerString_;
  std::string token_;
  std::string step_;
  Value dataExt_;
  std::string miniPairId_;
  VanyxSmartPairConfiguration config_;
  std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack_;
  std::weak_ptr<VanyxSmartPairingHandlerDelegate> delegate_;
  std::set<std::string> devSet_;
  size_t searchCount_ = 0;
  size_t stopCount_ = 0;
  std::vector<VanyxSmartPairConfiguration> resumes_;
  DelayedCalls delayed_;
};

}  // namespace vanyx::testbed
