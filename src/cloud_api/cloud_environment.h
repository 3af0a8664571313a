// What the cloud request layer needs from the SDK entry: the region's hosts, the values of the common request
// parameters and the hook for session events. The SDK entry fills it at start-up and at sign-in/out; the
// request layer only reads it. Process-wide and safe to use from any thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "foundation/error.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxCloudEnvironment {
 public:
  // Called once when the cloud reports the signed-in session as invalid or lost (codes 1510 and 1509). The
  // SDK entry forwards it to its event handler's `didReceivedSessionInvalidEvent`.
  using SessionInvalidHook = std::function<void(const VanyxError& error)>;

  static VanyxCloudEnvironment& shared();

  // The region's API host with an optional port ("a1.example.com" or "api.test.vanyx.example:8443"); requests
  // go to "https://<apiHost>/api.json". Empty until the SDK entry sets it.
  std::string apiHost() const;
  void setApiHost(std::string host);
  // The region's HTTP DNS service host (with optional port). Empty: HTTP DNS has no source.
  std::string httpDnsHost() const;
  void setHttpDnsHost(std::string host);

  // Common parameter values.
  std::string installationId() const;  // the SDK's `uuid`
  void setInstallationId(std::string id);
  // The signed-in user's session id; empty when signed out. Setting a new one re-arms the session hook.
  std::string sessionId() const;
  void setSessionId(std::string sid);
  std::string language() const;  // e.g. "en"
  void setLanguage(std::string language);
  std::string deviceCoreVersion() const;  // the SDK setting "deviceCoreVersion"
  void setDeviceCoreVersion(std::string version);
  std::string osName() const;  // "Linux" unless set
  void setOsName(std::string name);

  void setSessionInvalidHook(SessionInvalidHook hook);
  // Runs the hook for a session error unless it already ran for the current session id: many calls failing
  // together with the same dead session make one event, not one per call.
  void reportSessionInvalid(const VanyxError& error);

  // Back to the start-up state (tests).
  void reset();

  struct Impl;

 private:
  friend class NeverDestroyed<VanyxCloudEnvironment>;
  VanyxCloudEnvironment();
  std::unique_ptr<Impl> impl_;
};

}  // namespace vanyx
