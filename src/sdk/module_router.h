// The module router: hands out the entry object registered under a protocol name, so that subsystems reach
// each other's entry points without linking against each other's classes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxSmartModuleProtocol;

// One registered class: the protocol name it answers and the factory that plays its `new`.
struct VanyxSmartModuleClass {
  using Factory = std::function<std::shared_ptr<VanyxSmartModuleProtocol>()>;
  std::string protocolName;
  Factory factory;

  // Answers what the factory answers (a new object, or the class's shared instance).
  std::shared_ptr<VanyxSmartModuleProtocol> create() const;
};

// Base of every object the router hands out. The router sets the weak back reference to the class record
// the object was made from.
class VanyxSmartModuleProtocol {
 public:
  virtual ~VanyxSmartModuleProtocol() = default;

  std::shared_ptr<const VanyxSmartModuleClass> moduleEntry() const { return moduleEntry_.lock(); }
  void setModuleEntry(std::weak_ptr<const VanyxSmartModuleClass> entry) { moduleEntry_ = std::move(entry); }

 private:
  std::weak_ptr<const VanyxSmartModuleClass> moduleEntry_;
};

class VanyxSmartModuleRouter {
 public:
  // The process-wide router.
  static VanyxSmartModuleRouter& router();

  // Registers `factory` under `protocolName`, replacing an earlier registration of the same name.
  void registerClass(std::string protocolName, VanyxSmartModuleClass::Factory factory);

  // Registers a class whose `new` answers its shared instance (`T::sharedInstance()`): every lookup yields that
  // same object. T derives from VanyxSmartModuleProtocol.
  template <typename T>
  void registerSharedClass(std::string protocolName) {
    registerClass(std::move(protocolName), [] {
      // Non-owning: the shared instance lives for the whole process.
      return std::shared_ptr<VanyxSmartModuleProtocol>(std::shared_ptr<VanyxSmartModuleProtocol>{},
                                                       &T::sharedInstance());
    });
  }

  // Registers a class of which every lookup makes a new object.
  template <typename T>
  void registerNewClass(std::string protocolName) {
    registerClass(std::move(protocolName), [] { return std::make_shared<T>(); });
  }

  // The class registered under the protocol name, or null when there is none.
  std::shared_ptr<const VanyxSmartModuleClass> classForProtocol(std::string_view protocolName) const;

  // A new instance of the class registered under the protocol name (or its shared instance, when that class's
  // factory answers one), with its module entry set; null when no class is registered under the name.
  std::shared_ptr<VanyxSmartModuleProtocol> entryForProtocol(std::string_view protocolName) const;

  // The same, cast to the type the caller expects; null when none is registered or it has another type.
  template <typename T>
  std::shared_ptr<T> entryForProtocolAs(std::string_view protocolName) const {
    return std::dynamic_pointer_cast<T>(entryForProtocol(protocolName));
  }

 private:
  friend class NeverDestroyed<VanyxSmartModuleRouter>;
  VanyxSmartModuleRouter() = default;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const VanyxSmartModuleClass>> classes_;
};

}  // namespace vanyx
