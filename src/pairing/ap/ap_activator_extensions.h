// VanyxAPActivatorExtensions: the plug-in through which the hotspot services tell their driver what the
// device did (its information, local activation done, a failure, the security-level device on the router)
// and ask it for the data they send (the request data, the schema). The class form holds one block per
// operation; an unset block makes its operation a no-op.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/bytes.h"
#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxAPActivatorExtensionsProtocol {
 public:
  virtual ~VanyxAPActivatorExtensionsProtocol() = default;
  // The request data the AP+ service sends to the device.
  virtual std::optional<Value> activatorExtensionsRequestWithData(const Value& data) = 0;
  // The schema data to publish to the device.
  virtual std::optional<Value> activatorExtensionsAssemblyWithData(const Value& data) = 0;
  // The device's information as it arrived.
  virtual void activatorExtensionsUpdateWithData(const Value& body, const Bytes& data, const std::string& lpv,
                                                 int32_t type) = 0;
  virtual void activatorExtensionsSuccess() = 0;
  virtual void activatorExtensionsFailureWithError(const VanyxError& error) = 0;
  // The security-level device has the router credentials and joined the router.
  virtual void activatorExtensionsDidPassWiFiToSLDevice(const std::string& uuid) = 0;
};

class VanyxAPActivatorExtensions : public VanyxAPActivatorExtensionsProtocol {
 public:
  using RequestBlock = std::function<Value(const Value&)>;
  using UpdateBlock = std::function<void(const Value& body, const Bytes& data, const std::string& lpv, int32_t type)>;
  using AssemblyBlock = std::function<Value(const Value&)>;
  using SuccessBlock = std::function<void()>;
  using FailureBlock = std::function<void(const VanyxError&)>;
  using DidPassWiFiBlock = std::function<void(const std::string& uuid)>;

  VanyxAPActivatorExtensions(RequestBlock block, UpdateBlock updateBlock, AssemblyBlock assemblyBlock,
                             SuccessBlock success, FailureBlock failure);
  ~VanyxAPActivatorExtensions() override;

  // Replaces any earlier did-pass block.
  void addExtensionDidPassWiFiToSLDeviceBlock(DidPassWiFiBlock block) { didPassWiFiBlock_ = std::move(block); }
  bool didPassed() const { return didPassed_; }

  std::optional<Value> activatorExtensionsRequestWithData(const Value& data) override;
  std::optional<Value> activatorExtensionsAssemblyWithData(const Value& data) override;
  void activatorExtensionsUpdateWithData(const Value& body, const Bytes& data, const std::string& lpv,
                                         int32_t type) override;
  void activatorExtensionsSuccess() override;
  void activatorExtensionsFailureWithError(const VanyxError& error) override;
  // Fires at most once in the object's life.
  void activatorExtensionsDidPassWiFiToSLDevice(const std::string& uuid) override;

 private:
  RequestBlock block_;
  UpdateBlock updateBlock_;
  AssemblyBlock assemblyBlock_;
  SuccessBlock successBlock_;
  FailureBlock failureBlock_;
  DidPassWiFiBlock didPassWiFiBlock_;
  bool didPassed_ = false;
};

}  // namespace vanyx
