#include "home/build/home_data_build_monitor.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

VanyxHomeDataBuildMonitor& VanyxHomeDataBuildMonitor::sharedInstance() {
  static NeverDestroyed<VanyxHomeDataBuildMonitor> instance;
  return *instance;
}

void VanyxHomeDataBuildMonitor::registerProvider(std::shared_ptr<VanyxHouseInformationBuildProtocol> provider) {
  std::lock_guard lock(mutex_);
  provider_ = std::move(provider);
}

void VanyxHomeDataBuildMonitor::unRegisterProvider(const std::shared_ptr<VanyxHouseInformationBuildProtocol>&) {
  std::lock_guard lock(mutex_);
  provider_.reset();
}

std::shared_ptr<VanyxHouseInformationBuildProtocol> VanyxHomeDataBuildMonitor::provider() const {
  std::lock_guard lock(mutex_);
  return provider_;
}

void VanyxHomeDataBuildMonitor::dyeProcessStage1(const Value& data, int64_t homeId, std::function<void()> result) {
  auto p = provider();
  if (p && p->dyesStage1()) {
    p->dyeProcessStage1(data, homeId, [result] {
      if (result) result();
    });
  } else if (result) {
    result();
  }
}

void VanyxHomeDataBuildMonitor::dyeProcessStage2(const Value& data, int64_t homeId, std::function<void()> result) {
  auto p = provider();
  if (p && p->dyesStage2()) {
    p->dyeProcessStage2(data, homeId, [result] {
      if (result) result();
    });
  } else if (result) {
    result();
  }
}

}  // namespace vanyx
