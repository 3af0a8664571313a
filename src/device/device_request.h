// VanyxDeviceRequest: matches a device's answers to requests by transaction id ("tId"). Each registered
// request completes exactly once: with its answer, with an error (a failed publish), or with 1512 "timeout"
// when its time-out passes first; later completions of the same id are ignored. Time-outs run on the timer
// service (the manual clock in tests). Any thread; handlers run outside the store's lock.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/blocks.h"
#include "foundation/clock.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxDeviceRequest {
 public:
  // Exactly one of the two is present.
  using ResponseHandler = std::function<void(const std::optional<Value>& response, const std::optional<VanyxError>& error)>;

  static VanyxDeviceRequest& sharedInstance();

  // Registers `tId` for the answer of device `devId`, ending with a time-out after `timeoutSeconds`. An
  // empty handler registers nothing; an id already pending is replaced (its handler is dropped uncalled).
  void addRequestWithId(const std::string& tId, const std::string& devId, double timeoutSeconds,
                        ResponseHandler handler);
  // Completes `tId` with an answer that device `fromDevId` sent (an answer from another device is ignored),
  // or, with no device given, with whatever is passed (a publish error). False when nothing was completed.
  bool handleResponseWithId(const std::string& tId, const std::optional<std::string>& fromDevId,
                            const std::optional<Value>& response, const std::optional<VanyxError>& error);
  // Ends `tId` with 1512 "timeout" when it is still pending.
  void requestTimeoutWithTId(const std::string& tId);

  size_t pendingCount() const;
  // Drops every pending request without calling it (tests).
  void resetForTesting();

 private:
  struct Pending {
    std::string devId;
    ResponseHandler handler;
    TimerHandle timer;
  };
  // Removes and answers the entry of `tId`, or none.
  std::optional<Pending> take(const std::string& tId, const std::optional<std::string>& fromDevId);

  mutable std::mutex mutex_;
  std::map<std::string, Pending> requests_;
};

}  // namespace vanyx
