// VanyxHomeDataBuildMonitor: a hook through which one outside provider may look at, and hold up, the stage
// data of a home build. The home build itself does not call it; it is offered to other components.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "foundation/value.h"

namespace vanyx {

// Both operations are optional: a provider that does not answer one lets the data pass at once.
class VanyxHouseInformationBuildProtocol {
 public:
  virtual ~VanyxHouseInformationBuildProtocol() = default;
  virtual bool dyesStage1() const { return false; }
  virtual bool dyesStage2() const { return false; }
  // The provider calls `result` when it is done with the data.
  virtual void dyeProcessStage1(const Value& /*data*/, int64_t /*homeId*/, std::function<void()> /*result*/) {}
  virtual void dyeProcessStage2(const Value& /*data*/, int64_t /*homeId*/, std::function<void()> /*result*/) {}
};

class VanyxHomeDataBuildMonitor {
 public:
  static VanyxHomeDataBuildMonitor& sharedInstance();

  void registerProvider(std::shared_ptr<VanyxHouseInformationBuildProtocol> provider);
  // Clears the provider, whatever the argument.
  void unRegisterProvider(const std::shared_ptr<VanyxHouseInformationBuildProtocol>& provider);

  // Hands the data to the provider when it answers the stage, else calls `result` at once (when given).
  void dyeProcessStage1(const Value& data, int64_t homeId, std::function<void()> result);
  void dyeProcessStage2(const Value& data, int64_t homeId, std::function<void()> result);

 private:
  std::shared_ptr<VanyxHouseInformationBuildProtocol> provider() const;
  mutable std::mutex mutex_;
  std::shared_ptr<VanyxHouseInformationBuildProtocol> provider_;
};

}  // namespace vanyx
