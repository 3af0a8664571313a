// WorldPairing: the test cloud's pairing side. Installs the pairing APIs on a TestCloud (tokens, the
// new-device list of a token, gateway state, binds, resets, sub-device bind results, product information,
// initial keys, security configurations, token renewal, QR parse, the removal of a device) and the device
// reads that pairing uses
// (device record, sub-device record and list, location update); a mesh gateway's token
// ("vanyx.m.device.token.create" 1.0 with the node's options). Tokens are 8 random letters and digits,
// secrets 4. A test registers devices under a token (online or not) or as failed; binds put the device into
// the WorldHomes home. Any API can be made to fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_homes.h"

namespace vanyx::testbed {

class WorldPairing {
 public:
  struct Token {
    std::string token;   // 8 characters
    std::string secret;  // 4 characters
  };

  // The handlers share the store with this object and stay valid after it is gone. Binds add devices to
  // `homes`, which must outlive the cloud's calls.
  WorldPairing(TestCloud& cloud, WorldHomes& homes);

  // A fresh token for a home, as the token APIs issue them.
  Token issueToken(int64_t homeId);
  std::vector<Token> issuedTokens() const;

  // A device record ({"devId", "productId", "localKey", "pv", "isOnline", "uuid", ...}) that registered with
  // `token`: the token's device list carries it (under "id") among "successDevices"; "s.m.gw.get" and
  // "vanyx.m.device.get" answer it.
  void registerDevice(const std::string& token, Value record);
  // An entry of the token's "errorDevices" ({"id", "errorCode", "errorMsg", ...}).
  void registerFailedDevice(const std::string& token, Value entry);
  // Merges `patch` into a registered device's record ("isOnline", "isShare", "ownerId", ...).
  void updateDevice(const std::string& devId, const Value& patch);
  // Whether the cloud knows the device (registered, or known, and not removed since).
  bool hasDevice(const std::string& devId) const;
  // The home a token was issued for; none for a token it never issued (0: issued for no home).
  std::optional<int64_t> tokenHome(const std::string& token) const;
  // The cloud no longer knows the device (it was removed): no token lists it, no read answers it, no home of
  // the WorldHomes holds it.
  void removeDevice(const std::string& devId);
  // A device the cloud knows without a token (gateways a test pairs sub-devices through).
  void addKnownDevice(Value record);
  // A gateway's sub-device record ({"devId", "nodeId", "parentId", "productId", ...}).
  void addSubDevice(const std::string& gwId, Value record);

  // Device ids of every removal ("vanyx.m.device.reset" 3.0) so far. A removal takes the device out of the
  // token lists, the reads and the homes (a world whose later peers answer the removal themselves calls
  // removeDevice for it).
  std::vector<std::string> removals() const;
  // (home id, device id) of every bind so far.
  std::vector<std::pair<int64_t, std::string>> bindings() const;

  // Answers of the single-purpose APIs.
  void setSubBindResult(Value answer);                 // "vanyx.m.device.sub.bind.result"
  void setQrTokenResultError(std::string code, std::string message);  // inside a successful QR-token answer
  void setInitKey(const std::string& uuid, std::string initKey);
  void setProductInfo(Value answer);
  void setSecurityConfig(Value answer);                // "vanyx.m.device.security.config"
  void setSecurityConfigs(Value answer);               // "vanyx.m.device.security.config.all"
  void setQrParseAnswer(Value answer);

  // Makes every later call of the API (SDK or wire name) fail with `code` until restored.
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  void restoreApi(const std::string& apiName);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
