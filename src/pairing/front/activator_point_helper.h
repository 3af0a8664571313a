// VanyxActivatorPointHelper: the analytics points of one pairing run, owned by one activator: the start,
// then at most one result (success, failure or cancel); multi-device runs may record several successes.
// Every event carries the owner's extendParams and a "token" attribute cut to the 8-character token. Used
// on its owner's queue (the main queue); no lock.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

class VanyxActivatorPointHelper {
 public:
  VanyxActivatorPointHelper() = default;

  // The host's analytics flush after a failure point (the host app installs it when it wants failures
  // uploaded at once; none by default). Process-wide; set it before pairing starts.
  static void setFailureFlushHandler(std::function<void()> handler);

  // The start event; afterwards only the start id is recorded.
  void pairStartWithAttributes(const Value& attributes);
  // Success, failure (then the flush) and cancel: only right after a start; each clears the record.
  void pairSuccessWithAttributes(const Value& attributes);
  void pairFailWithAttributes(const Value& attributes);
  void pairCancelWithAttributes(const Value& attributes);
  // Multi-device success: always recorded, appended. Multi-device failure: only right after a start, appended.
  void multiPairSuccessWithAttributes(const Value& attributes);
  void multiPairFailWithAttributes(const Value& attributes);
  // Clears the record.
  void finishPoint();
  // True when exactly the start id is recorded.
  bool pointEnable() const;

  // Extra attributes merged into every event (its values win on equal keys).
  const Value& extendParams() const { return extendParams_; }
  void setExtendParams(Value params) { extendParams_ = std::move(params); }
  const std::vector<std::string>& pointSteps() const { return pointSteps_; }

  // The attributes with extendParams merged (and "is_compensate" "true" for a uuid of the dual list) when
  // extendParams is not empty; otherwise unchanged. A "token" attribute is always cut to the token.
  Value updateAttr(const Value& attributes) const;

 private:
  void post(std::string_view event, const Value& attributes, std::string_view logTag);

  std::vector<std::string> pointSteps_;
  Value extendParams_;
};

}  // namespace vanyx
