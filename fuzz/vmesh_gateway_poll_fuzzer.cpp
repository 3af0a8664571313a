// Feeds arbitrary bytes, read as JSON text, to the gateway pairing's readers of cloud answers: byte 0 picks
// the token poll's answer ("successDevices", "errorDevices"; with a device id already handled) or the
// token answer of a mesh node (the register string made of it). Any crash or sanitizer report is a finding;
// so is a handled id planned again, or a register string holding more than the region, token and secret.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "mesh/vendor/ble_mesh_multi_activator_service.h"
#include "pairing/register_string.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  Value answer = Value::parse(text, nullptr, false);
  if (answer.is_discarded()) return 0;
  if (data[0] & 1) {
    const std::string reg = vanyxsdk_registerStringFromTokenAnswer("EU", answer);
    const std::string token = answer.is_object() && answer.value("token", Value()).is_string()
                                  ? answer["token"].get<std::string>() : std::string();
    const std::string secret = answer.is_object() && answer.value("secret", Value()).is_string()
                                   ? answer["secret"].get<std::string>() : std::string();
    if (reg.size() > 2 + token.size() + secret.size()) std::abort();
    return 0;
  }
  const std::set<std::string> handled{"handled-1"};
  const VanyxMeshPollPlan plan = vanyxsdk_meshPollPlan(answer, handled);
  for (const auto& device : plan.reported)
    if (device.devId == "handled-1") std::abort();
  for (const auto& device : plan.failed)
    if (device.devId == "handled-1") std::abort();
  return 0;
}
