#include "testbed/demo/demo_ez_plug.h"

#include "foundation/hex.h"
#include "foundation/random.h"

namespace vanyx::testbed {
namespace {

// A register string: the region (2 characters), the token (8) and its secret (4).
constexpr size_t kRegisterStringLength = 14;

}  // namespace

DemoEzPlug::DemoEzPlug(WorldPairing& pairing, WorldHomes& homes, std::string productId, std::string ssid,
                       std::string password, std::function<void(const std::string&)> noteSecret)
    : pairing_(pairing),
      homes_(homes),
      productId_(std::move(productId)),
      ssid_(std::move(ssid)),
      password_(std::move(password)),
      noteSecret_(std::move(noteSecret)) {}

void DemoEzPlug::watch(const std::function<void(const std::string&)>& note) {
  if (registered_ && !pairing_.hasDevice(kDevId)) {
    registered_ = false;
    note(std::string("the cloud removed ") + kDevId + " at the app's request; reset, it listens for a smart link again");
  }
  auto heard = listener_.poll();
  if (!heard || registered_) return;
  hear(*heard, note);
}

void DemoEzPlug::hear(const SmartLinkCredentials& heard, const std::function<void(const std::string&)>& note) {
  if (heard.ssid != ssid_ || heard.password != password_ || heard.token.size() != kRegisterStringLength) {
    note(std::string(kDevId) + " heard a smart link that is not for network " + ssid_ +
         " with its password; it keeps listening");
    return;
  }
  const std::string token = heard.token.substr(2, 8);
  const auto homeId = pairing_.tokenHome(token);
  if (!homeId) {
    note(std::string(kDevId) + " heard a token the cloud never issued; it keeps listening");
    return;
  }
  for (const auto& issued : pairing_.issuedTokens()) {
    if (issued.token != token) continue;
    noteSecret_(issued.token);
    noteSecret_(issued.secret);
  }
  Value plug = WorldHomes::sampleDevice(kDevId, productId_);
  plug["name"] = "EZ plug";
  plug["uuid"] = "uuid-demo-ez-plug";
  plug["localKey"] = vanyxsdk_hexString(vanyxsdk_randomBytes(8));
  plug["communication"]["communicationModes"] = {{{"type", 1}, {"pv", 2.2}}};
  noteSecret_(plug["localKey"].get<std::string>());
  // Registered under a home's token, the plug is that home's: the cloud sets its owner and files it there.
  plug["ownerId"] = "owner-" + std::to_string(*homeId);
  pairing_.registerDevice(token, plug);
  homes_.addDevice(*homeId, plug);
  registered_ = true;
  note(std::string(kDevId) + " heard the smart link, joined " + ssid_ +
       " and registered with the cloud under the token it heard");
  note("the cloud bound " + std::string(kDevId) + " into home " + std::to_string(*homeId) + ", the home of its token");
}

}  // namespace vanyx::testbed
