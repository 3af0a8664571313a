#include "pairing/activators/broadband_activator.h"

#include "pairing/activators/router_service.h"

namespace vanyx {

namespace {
double broadbandPhaseLimit(double timeout) {
  return timeout <= 0 ? VanyxSmartBroadbandActivator::kDefaultTimeout : timeout;
}
}  // namespace

VanyxSmartBroadbandActivator::VanyxSmartBroadbandActivator() = default;

VanyxSmartBroadbandActivator::~VanyxSmartBroadbandActivator() {
  // The service is the activator's: it must not keep sessions or checks alive after the activator.
  if (routerService_) routerService_->stopConfigRouter();
}

const std::shared_ptr<VanyxRouterService>& VanyxSmartBroadbandActivator::routerService() {
  if (!routerService_) routerService_ = std::make_shared<VanyxRouterService>();
  return routerService_;
}

void VanyxSmartBroadbandActivator::startDiscoverRouterWithTimeout(double timeout) {
  stopConfigRouter();
  routerService()->startDiscoverRouterWithActivator(shared_from_this(), broadbandPhaseLimit(timeout));
}

void VanyxSmartBroadbandActivator::connectToDevice(const std::string& devId) {
  routerService()->connectToInactiveDevice(devId);
}

void VanyxSmartBroadbandActivator::setupConnectWithDevId(const std::string& devId, const Value& connectInfo,
                                                         double timeout) {
  routerService()->setupConnectWithDevId(devId, connectInfo, broadbandPhaseLimit(timeout));
}

void VanyxSmartBroadbandActivator::stopConfigRouter() { routerService()->stopConfigRouter(); }

}  // namespace vanyx
