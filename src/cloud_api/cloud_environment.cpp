#include "cloud_api/cloud_environment.h"

#include <mutex>

#include "foundation/never_destroyed.h"
#include "foundation/dispatch.h"

namespace vanyx {

struct VanyxCloudEnvironment::Impl {
  mutable std::mutex mutex;
  std::string apiHost;
  std::string httpDnsHost;
  std::string installationId;
  std::string sessionId;
  std::string language = "en";
  std::string deviceCoreVersion;
  std::string osName = "Linux";
  SessionInvalidHook hook;
  bool sessionEventSent = false;
};

VanyxCloudEnvironment& VanyxCloudEnvironment::shared() {
  static NeverDestroyed<VanyxCloudEnvironment> environment;
  return *environment;
}

VanyxCloudEnvironment::VanyxCloudEnvironment() : impl_(std::make_unique<Impl>()) {}

#define VANYX_ENV_FIELD(getter, setter, field)               \
  std::string VanyxCloudEnvironment::getter() const {        \
    std::lock_guard lock(impl_->mutex);                      \
    return impl_->field;                                     \
  }                                                          \
  void VanyxCloudEnvironment::setter(std::string value) {    \
    std::lock_guard lock(impl_->mutex);                      \
    impl_->field = std::move(value);                         \
  }

VANYX_ENV_FIELD(apiHost, setApiHost, apiHost)
VANYX_ENV_FIELD(httpDnsHost, setHttpDnsHost, httpDnsHost)
VANYX_ENV_FIELD(installationId, setInstallationId, installationId)
VANYX_ENV_FIELD(language, setLanguage, language)
VANYX_ENV_FIELD(deviceCoreVersion, setDeviceCoreVersion, deviceCoreVersion)
VANYX_ENV_FIELD(osName, setOsName, osName)

#undef VANYX_ENV_FIELD

std::string VanyxCloudEnvironment::sessionId() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sessionId;
}

void VanyxCloudEnvironment::setSessionId(std::string sid) {
  std::lock_guard lock(impl_->mutex);
  if (sid != impl_->sessionId) impl_->sessionEventSent = false;
  impl_->sessionId = std::move(sid);
}

void VanyxCloudEnvironment::setSessionInvalidHook(SessionInvalidHook hook) {
  std::lock_guard lock(impl_->mutex);
  impl_->hook = std::move(hook);
}

void VanyxCloudEnvironment::reportSessionInvalid(const VanyxError& error) {
  SessionInvalidHook hook;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->sessionEventSent) return;
    impl_->sessionEventSent = true;
    hook = impl_->hook;
  }
  if (hook) vanyxsdk_dispatch_async_on_main_thread([hook, error] { hook(error); });
}

void VanyxCloudEnvironment::reset() {
  std::lock_guard lock(impl_->mutex);
  impl_->apiHost.clear();
  impl_->httpDnsHost.clear();
  impl_->installationId.clear();
  impl_->sessionId.clear();
  impl_->language = "en";
  impl_->deviceCoreVersion.clear();
  impl_->osName = "Linux";
  impl_->hook = nullptr;
  impl_->sessionEventSent = false;
}

}  // namespace vanyx
