// VanyxPairingProtocol: the face of a pairing driver (one per activator mode) as the pairing manager uses
// it. A driver runs on the main queue, holds the front's handler delegate weakly and asks it for all that
// needs the cloud or the app.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "pairing/pairing_delegates.h"
#include "pairing/pairing_models.h"

namespace vanyx {

// The optional operations of a driver, for respondsTo().
enum class VanyxPairingDriverOp {
  searchDevice,
  deviceActive,
  deviceStatusCheck,
  continueConfigSecurityLevelDevice,
  resumeConfigWiFi,
  resumeWithConfiguration,
  scanConnectableWiFiList,
  resetDevice,
  reuseTCPConnection,
};

class VanyxPairingProtocol {
 public:
  virtual ~VanyxPairingProtocol() = default;

  // Starts the run; `logTrack` may be null.
  virtual void pairingWithConfiguration(const VanyxSmartPairConfiguration& config,
                                        std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack) = 0;
  // Ends the run: later search and poll calls are ignored.
  virtual void stopPairing() = 0;

  virtual bool isRunning() const = 0;
  // The 14-character register string of the run and the 8-character token cut from it, or empty.
  virtual std::string registerString() const = 0;
  virtual std::string token() const = 0;
  // The stage the run has reached, for analytics.
  virtual std::string step() const = 0;
  // Extra result data for the front's analytics (a dictionary or null).
  virtual Value dataExt() const = 0;
  virtual void setDelegate(std::weak_ptr<VanyxSmartPairingHandlerDelegate> delegate) = 0;
  virtual std::shared_ptr<VanyxSmartLogTrackConfiguration> logTrack() const = 0;
  virtual void setMiniPairId(std::string miniPairId) = 0;

  // Optional operations: a driver answers respondsTo() with true for those it has.
  virtual bool respondsTo(VanyxPairingDriverOp /*op*/) const { return false; }
  virtual void searchDevice() {}
  virtual void deviceActive(const std::string& /*token*/) {}
  virtual void deviceStatusCheck(const std::string& /*devId*/) {}
  virtual void continueConfigSecurityLevelDevice() {}
  // 0 on success; otherwise a code with the error in `error`.
  virtual int32_t resumeConfigWiFi(const VanyxSmartPairingResumeConfigWiFiParam& /*param*/,
                                   std::optional<VanyxError>* /*error*/) {
    return 0;
  }
  virtual void resumeWithConfiguration(const VanyxSmartPairConfiguration& /*config*/) {}
  virtual void scanConnectableWiFiList(const VanyxSmartPairingScanWiFiListParam& /*param*/,
                                       std::function<void(const std::vector<VanyxSmartPairingWiFiInfo>&)> /*success*/,
                                       VanyxFailureError /*failure*/) {}
  virtual void resetDevice() {}
  virtual bool reuseTCPConnection() const { return false; }
};

}  // namespace vanyx
