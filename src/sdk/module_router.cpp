#include "sdk/module_router.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

std::shared_ptr<VanyxSmartModuleProtocol> VanyxSmartModuleClass::create() const {
  return factory ? factory() : nullptr;
}

VanyxSmartModuleRouter& VanyxSmartModuleRouter::router() {
  static NeverDestroyed<VanyxSmartModuleRouter> instance;
  return *instance;
}

void VanyxSmartModuleRouter::registerClass(std::string protocolName, VanyxSmartModuleClass::Factory factory) {
  auto record = std::make_shared<VanyxSmartModuleClass>(VanyxSmartModuleClass{protocolName, std::move(factory)});
  std::lock_guard lock(mutex_);
  classes_[std::move(protocolName)] = std::move(record);
}

std::shared_ptr<const VanyxSmartModuleClass> VanyxSmartModuleRouter::classForProtocol(
    std::string_view protocolName) const {
  std::lock_guard lock(mutex_);
  auto it = classes_.find(std::string(protocolName));
  return it == classes_.end() ? nullptr : it->second;
}

std::shared_ptr<VanyxSmartModuleProtocol> VanyxSmartModuleRouter::entryForProtocol(
    std::string_view protocolName) const {
  auto cls = classForProtocol(protocolName);
  if (!cls) return nullptr;
  // The factory runs outside the lock: a shared instance built on first use may itself ask the router.
  auto entry = cls->create();
  if (entry) entry->setModuleEntry(cls);
  return entry;
}

}  // namespace vanyx
