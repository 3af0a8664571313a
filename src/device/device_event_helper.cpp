/*
 * Computes the category by a chain of tests in which a later match overwrites an earlier one, so
 * the order of the statements is the priority. Some tests need the capability value to equal one
 * constant, others look at a single bit, and one device can pass several of them. A device that
 * passes none keeps 9999.
 */
#include "device/device_event_helper.h"

#include <cctype>
#include <string>

#include "device_model/cache/group_model.h"
#include "device_model/records/device_model.h"
#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// Capability values that name one kind of device as a whole.
constexpr uint64_t kCapabilityZigbee = 4;
constexpr uint64_t kCapabilityRf = 8;
constexpr uint64_t kCapabilityBle = 1024;
constexpr uint64_t kCapabilityBleWifi = 1025;
constexpr uint64_t kCapabilitySigMesh = 2048;
constexpr uint64_t kCapabilitySigMeshSub = 4096;
constexpr uint64_t kCapabilityBeacon = 1048576;
constexpr uint64_t kCapabilityBleLte = 1049600;
constexpr uint64_t kCapabilityMatter = 33554432;
// Capability bits.
constexpr uint64_t kBitWifi = 0;
constexpr uint64_t kBitWired = 1;
constexpr uint64_t kBitBleExt = 12;
constexpr uint64_t kBitBleMesh = 13;
constexpr uint64_t kBitBleAlt = 14;
constexpr uint64_t kBitBleSingle = 15;
// Device attribute bit of a BLE device with extended features.
constexpr uint64_t kDevAttributeBleExt = 8;

// A meta entry's truth, and whether the key is there at all.
bool metaFlag(const Value& meta, const char* key, bool* present = nullptr) {
  const bool has = meta.is_object() && meta.contains(key) && !meta[key].is_null();
  if (present) *present = has;
  return has && vanyxsdk_toBool(meta[key]);
}

// The fourth character of the mesh category code carries the mesh kind; its value-8 bit marks the kind
// counted apart.
bool pccMarksSpecialMesh(const std::string& pcc) {
  // Checked first because stoul throws on a character that is no hex digit. For example "010c"
  // gives 12, whose value-8 bit is set; "0107" gives 7, where it is not.
  if (pcc.size() <= 3 || !std::isxdigit(static_cast<unsigned char>(pcc[3]))) return false;
  const unsigned digit = static_cast<unsigned>(std::stoul(std::string(1, pcc[3]), nullptr, 16));
  return (digit & 8u) != 0;
}

}  // namespace

uint64_t VanyxSmartDeviceEventHelper::osCategoryByDevice(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  uint64_t c = kVanyxOSCategoryUnknown;
  if (!model) return c;
  const auto& m = *model;
  const auto plan = m.communication();
  const std::string node = plan ? plan->communicationNode() : std::string();
  // 1 when the communication node is an id other than the device's own; it selects the second
  // number of a pair, such as 1001 instead of 1000.
  const uint64_t sub = !node.empty() && node != m.devId() ? 1 : 0;
  const uint64_t capability = m.capability();
  const int64_t protocol = m.protocolAttribute();
  const Value meta = m.meta();
  auto bit = [&m](uint64_t n) { return m.capabilityIsSupport(n); };

  if (bit(kBitWifi) && protocol <= 0) {
    const double pv = m.pv();
    // Protocol 2.2 gives 3; a version not listed, such as 3.3, gives 5.
    c = pv == 2.0 ? 1 : pv == 2.1 ? 2 : pv == 2.2 ? 3 : pv == 2.3 ? 4 : 5;
  }
  // Whole-value tests exclude one another: 1025 is 1024 plus the Wi-Fi bit, so it does not pass
  // the 1024 test.
  if (capability == kCapabilityZigbee) c = 200;
  if (capability == kCapabilityRf) c = 300;
  if (capability == kCapabilityBle) c = m.devAttributeIsSupport(kDevAttributeBleExt) ? 1006 : 1000 + sub;
  if (capability == kCapabilityBleLte) c = 1003;
  if (capability == kCapabilityBleWifi) {
    bool present = false;
    const bool wifiEnable = metaFlag(meta, "wifiEnable", &present);
    // No wifiEnable entry gives 1002, a true one 1004, a false one 1005; the attribute test below
    // then replaces any of them with 1007.
    c = !present ? 1002 : wifiEnable ? 1004 : 1005;
    if (m.devAttributeIsSupport(kDevAttributeBleExt)) c = 1007;
  }
  // 4096 without another node leaves the category as it was.
  if (capability == kCapabilitySigMeshSub && sub == 1) {
    c = 1200;
  } else if (capability == kCapabilitySigMesh) {
    c = 1100 + sub;
  }
  if (bit(kBitBleMesh)) {
    if (bit(kBitWifi)) c = 1300;
    // Tested after Wi-Fi, so a device with both bits ends as 1301.
    if (bit(kBitBleExt)) c = 1301;
  }
  if (bit(kBitBleAlt)) c = protocol <= 0 ? 1400 : 1401;
  if (bit(kBitBleSingle) && protocol <= 0) {
    c = 1500 + sub;
    if (pccMarksSpecialMesh(m.pcc())) c = 1502;
  }
  if (capability == kCapabilityBeacon) c = 2000;
  if (!m.schemaArray().empty() && protocol > 0) {
    if (bit(kBitWifi)) c = 9000;
    // Wired wins over Wi-Fi, and 9002 wins over both.
    if (bit(kBitWired)) c = 9001;
    if (bit(kBitBleSingle) && bit(kBitWifi) && metaFlag(meta, "supportElection")) c = 9002;
  }
  // Either test below can still replace 2503.
  if (m.isOriginMatter()) c = 2503;
  if (capability == kCapabilityMatter && m.accessType() == 0) c = 2500 + sub;
  if (m.isVanyxWIFIMatterDevice() && m.accessType() == 0) c = 2502;
  return c;
}

uint64_t VanyxSmartDeviceEventHelper::osCategoryByGroup(const VanyxSmartGroupModel& group) {
  const uint64_t type = group.type();
  return type < 5 ? 9100 + type : kVanyxOSCategoryUnknown;
}

}  // namespace vanyx
