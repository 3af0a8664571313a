// Feeds relay message bodies, read as JSON, to the relay channel's receive path past the frame coder: the
// replay windows, announcements, reports, heartbeats, responses, re-syncs and commands, and the device
// side's reading of what they carry ("dps" as text or object, "dpsTime"). The channel is registered under
// a fixed id on an MQTT channel that is not connected (every publish fails at once), with a delegate that
// takes every device as a relay device and hands items to the device side's own readers. Input: the body's
// JSON text. Any crash or sanitizer report is a finding.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/dispatch.h"
#include "foundation/json.h"
#include "foundation/sdk_paths.h"
#include "foundation/user_default.h"
#include "mqtt/relay/interconnection_net_service.h"
#include "mqtt/relay/qel_net_channel.h"
#include "mqtt/relay/qel_net_coder.h"

using namespace vanyx;

namespace {

class RelayFuzzDelegate : public VanyxSmartQelNetChannelDelegate {
 public:
  bool isQelNetDevice(const std::string& devId) override { return !devId.empty(); }
  void syncDevicStatusWithData(const Value& entry) override {
    if (entry.is_object()) VanyxInterconnectionNetService::dpsFormaterWithString(entry.value("dps", Value()));
  }
  std::optional<Value> requireDirectlyConnectedDevice() override {
    return Value::array({{{"devId", "fuzz-dev"}, {"dps", {{"1", true}}}, {"online", true}}});
  }
  bool entryDidReceivePublishData(VanyxSmartQelNetChannel& channel, const Value& item) override {
    return VanyxInterconnectionNetService::sharedInstance().entryDidReceivePublishData(channel, item);
  }
  void entryDidReceiveReportData(VanyxSmartQelNetChannel& channel, const Value& item) override {
    VanyxInterconnectionNetService::sharedInstance().entryDidReceiveReportData(channel, item);
  }
};

void relayFuzzSetUp() {
  static bool done = [] {
    // The channel keeps its replay windows in the data directory under a keychain secret: both in a
    // folder of the run's own, never the user's.
    static char folder[] = "/tmp/vanyx-relay-fuzz-XXXXXX";
    if (::mkdtemp(folder) != nullptr) {
      VanyxSDKPaths::setDataDirectory(std::filesystem::path(folder) / "data");
      VanyxSDKPaths::setKeyDirectory(std::filesystem::path(folder) / "keys");
      // At exit the records' writer is let finish first (a write still running while the process tears
      // down its statics crashes it), then the folder goes.
      std::atexit([] {
        VanyxSDKUserDefault::vanyxsdk_setRecord(Value(), "relayFuzzFlush");
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
      });
    }
    static auto delegate = std::make_shared<RelayFuzzDelegate>();
    vanyxsdk_dispatch_sync_on_main_thread([] {
      auto& channel = VanyxSmartQelNetChannel::sharedInstance();
      channel.addDelegate(delegate);
      channel.setupWithConfig({"fuzzhome", "0123456789abcdef", "iOS_me"});
      channel.registerCloud();
    });
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  relayFuzzSetUp();
  auto body = vanyxsdk_objectFromJSONData(std::span<const uint8_t>(data, size));
  if (!body) return 0;
  const VanyxQelNetMessageModel message = VanyxQelNetCoder::messageFromBody(*body);
  vanyxsdk_dispatch_sync_on_main_thread([&] {
    VanyxSmartQelNetChannel::sharedInstance().handlerReceiveResponse(message);
  });
  return 0;
}
