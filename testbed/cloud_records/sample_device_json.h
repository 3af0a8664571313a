// A cloud device object as the device list APIs deliver it: a Wi-Fi colour light with its schema, panel,
// shortcut, module and channel-plan records (about 3 KB of JSON text).
#pragma once

#include <string>

namespace vanyx::testbed {

const std::string& sampleCloudDeviceJson();

}  // namespace vanyx::testbed
