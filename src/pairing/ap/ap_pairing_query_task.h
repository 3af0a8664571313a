// VanyxAPPairingQueryTask: one query to the device over the pairing TLS session (type 30). Callers join a
// running query; the session is re-established when it is down; the query ends once, by the device's
// answer (handed in by the owning service), a send failure or a time-out on the SDK clock, and every caller
// gets that one result on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/clock.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxAPPairingDevice;
class VanyxPairingMbedTLSHelper;

inline constexpr int32_t kVanyxAPPairingQueryType = 30;

class VanyxAPPairingQueryTask : public std::enable_shared_from_this<VanyxAPPairingQueryTask> {
 public:
  using Handler = std::function<void(const Value& response, const std::optional<VanyxError>& error)>;

  // A task holding the device and the helper weakly; none when either is missing.
  static std::shared_ptr<VanyxAPPairingQueryTask> taskWithDevice(
      const std::shared_ptr<VanyxAPPairingDevice>& device, const std::shared_ptr<VanyxPairingMbedTLSHelper>& helper);
  ~VanyxAPPairingQueryTask();

  // Seconds; 0 or less becomes 15 when the task runs.
  void setQueryTimeoutInterval(double seconds) { queryTimeoutInterval_ = seconds; }
  double queryTimeoutInterval() const { return queryTimeoutInterval_; }
  // Builds the body at the moment the query is sent.
  void setGetQueryBodyBlock(std::function<Value()> block) { getQueryBodyBlock_ = std::move(block); }

  bool isTaskRuning() const { return isTaskRuning_; }
  // Starts the query (main thread).
  void runWithCallback(Handler callback);
  // Joins a running query; null is ignored.
  void addCallbackHandler(Handler handler);
  // End the query; a second end reaches nobody.
  void callbackWithResponse(const Value& response);
  void callbackWithError(const VanyxError& error);

 private:
  VanyxAPPairingQueryTask() = default;
  void sendQueryCommand();
  void resumeTLSIfNeeded();
  void scheduleTimerWitTimeInterval(double seconds);
  void finish(const Value& response, const std::optional<VanyxError>& error);

  std::weak_ptr<VanyxAPPairingDevice> pairingDevice_;
  std::weak_ptr<VanyxPairingMbedTLSHelper> tlsHelper_;
  std::function<Value()> getQueryBodyBlock_;
  double queryTimeoutInterval_ = 0;
  bool isTaskRuning_ = false;
  TimerHandle timer_;
  std::mutex queryLock_;  // guards handlers_
  std::vector<Handler> handlers_;
};

}  // namespace vanyx
