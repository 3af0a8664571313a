/*
 * Turns the cloud's answer into lists of successful and failed devices, skipping parts of the
 * wrong shape instead of failing.
 */
#include "pairing/front/paired_device_list.h"

#include "foundation/error_table.h"
#include "foundation/value_convert.h"

namespace vanyx {

VanyxPairedDeviceList vanyxsdk_pairedDeviceList(const Value& answer) {
  VanyxPairedDeviceList list;
  if (!answer.is_object()) return list;
  // A missing key or a value that is not an array reads as an empty array, so one absent list does
  // not stop the other from being read.
  auto entries = [&answer](const char* key) {
    auto it = answer.find(key);
    return it != answer.end() && it->is_array() ? *it : Value::array();
  };
  for (const auto& entry : entries("successDevices")) {
    if (!entry.is_object()) continue;
    list.successDevices.push_back({vanyxsdk_toString(entry.value("id", Value())), entry});
  }
  for (const auto& entry : entries("errorDevices")) {
    if (!entry.is_object()) continue;
    VanyxSmartPairErrorDevice device;
    device.devId = vanyxsdk_toString(entry.value("id", Value()));
    device.device = entry;
    // The whole entry goes into the error as well, beside the code and message taken from it.
    device.error = vanyxsdk_errorWithCodeString(vanyxsdk_toString(entry.value("errorCode", Value())),
                                                vanyxsdk_toString(entry.value("errorMsg", Value())), entry);
    list.errorDevices.push_back(std::move(device));
  }
  return list;
}

}  // namespace vanyx
