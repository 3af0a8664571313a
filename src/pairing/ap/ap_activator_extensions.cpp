#include "pairing/ap/ap_activator_extensions.h"

#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

VanyxAPActivatorExtensions::VanyxAPActivatorExtensions(RequestBlock block, UpdateBlock updateBlock,
                                                       AssemblyBlock assemblyBlock, SuccessBlock success,
                                                       FailureBlock failure)
    : block_(std::move(block)),
      updateBlock_(std::move(updateBlock)),
      assemblyBlock_(std::move(assemblyBlock)),
      successBlock_(std::move(success)),
      failureBlock_(std::move(failure)) {}

VanyxAPActivatorExtensions::~VanyxAPActivatorExtensions() {
  VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, "VanyxAPActivatorExtensions dealloc");
}

std::optional<Value> VanyxAPActivatorExtensions::activatorExtensionsRequestWithData(const Value& data) {
  if (!block_) return std::nullopt;
  return block_(data);
}

std::optional<Value> VanyxAPActivatorExtensions::activatorExtensionsAssemblyWithData(const Value& data) {
  if (!assemblyBlock_) return std::nullopt;
  return assemblyBlock_(data);
}

void VanyxAPActivatorExtensions::activatorExtensionsUpdateWithData(const Value& body, const Bytes& data,
                                                                   const std::string& lpv, int32_t type) {
  if (updateBlock_) updateBlock_(body, data, lpv, type);
}

void VanyxAPActivatorExtensions::activatorExtensionsSuccess() {
  if (successBlock_) successBlock_();
}

void VanyxAPActivatorExtensions::activatorExtensionsFailureWithError(const VanyxError& error) {
  if (failureBlock_) failureBlock_(error);
}

void VanyxAPActivatorExtensions::activatorExtensionsDidPassWiFiToSLDevice(const std::string& uuid) {
  if (didPassed_) return;
  didPassed_ = true;
  if (didPassWiFiBlock_) didPassWiFiBlock_(uuid);
}

}  // namespace vanyx
