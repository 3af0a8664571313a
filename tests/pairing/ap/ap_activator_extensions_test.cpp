// The hotspot services' plug-in: each operation reaches its block, unset blocks are no-ops, and the
// security-level did-pass call fires once.
#include "pairing/ap/ap_activator_extensions.h"

#include <gtest/gtest.h>

namespace vanyx {
namespace {

TEST(APActivatorExtensionsTest, BlocksAreCalledAndDidPassFiresOnce) {
  std::vector<std::string> calls;
  VanyxAPActivatorExtensions extensions(
      [](const Value& in) { return Value{{"request", in}}; },
      [&](const Value& body, const Bytes& data, const std::string& lpv, int32_t type) {
        calls.push_back("update:" + body.dump() + ":" + std::to_string(data.size()) + ":" + lpv + ":" +
                        std::to_string(type));
      },
      [](const Value&) { return Value{{"schema", 1}}; }, [&] { calls.push_back("success"); },
      [&](const VanyxError& e) { calls.push_back("failure:" + std::to_string(e.code)); });
  extensions.addExtensionDidPassWiFiToSLDeviceBlock([&](const std::string& uuid) { calls.push_back("pass:" + uuid); });

  EXPECT_EQ(extensions.activatorExtensionsRequestWithData(2), (Value{{"request", 2}}));
  EXPECT_EQ(extensions.activatorExtensionsAssemblyWithData(Value()), (Value{{"schema", 1}}));
  extensions.activatorExtensionsUpdateWithData(Value{{"a", 1}}, Bytes{1, 2}, "3.5", 22);
  extensions.activatorExtensionsSuccess();
  extensions.activatorExtensionsFailureWithError(VanyxError("d", 1523, "hw"));
  extensions.activatorExtensionsDidPassWiFiToSLDevice("u1");
  extensions.activatorExtensionsDidPassWiFiToSLDevice("u1");
  EXPECT_TRUE(extensions.didPassed());
  EXPECT_EQ(calls, (std::vector<std::string>{"update:{\"a\":1}:2:3.5:22", "success", "failure:1523", "pass:u1"}));

  VanyxAPActivatorExtensions empty(nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(empty.activatorExtensionsRequestWithData(1), std::nullopt);
  EXPECT_EQ(empty.activatorExtensionsAssemblyWithData(1), std::nullopt);
  empty.activatorExtensionsSuccess();
  empty.activatorExtensionsFailureWithError(VanyxError());
  empty.activatorExtensionsDidPassWiFiToSLDevice("u1");
}

}  // namespace
}  // namespace vanyx
