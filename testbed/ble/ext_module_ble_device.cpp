#include "testbed/ble/ext_module_ble_device.h"

namespace vanyx::testbed {

namespace {

constexpr uint16_t kExtDevQuery = 0x0050;
constexpr uint16_t kExtDevActivate = 0x0051;
constexpr uint8_t kExtDevPlugState = 2;
constexpr uint8_t kExtDevBindState = 5;
constexpr uint8_t kExtDevAutoReport = 7;

}  // namespace

Bytes extModuleRecordOf(uint8_t flag, uint8_t moduleType, const std::vector<ExtModuleEntry>& entries,
                      std::optional<uint8_t> count) {
  Bytes out{flag, moduleType, count.value_or(static_cast<uint8_t>(entries.size()))};
  for (const auto& e : entries) {
    out.push_back(e.type);
    out.push_back(static_cast<uint8_t>(e.value.size() >> 8));
    out.push_back(static_cast<uint8_t>(e.value.size()));
    out.insert(out.end(), e.value.begin(), e.value.end());
  }
  return out;
}

Bytes extModuleRecord(uint8_t moduleType, uint8_t plugState, uint8_t bindState, uint8_t autoReport) {
  std::vector<ExtModuleEntry> entries{{kExtDevPlugState, {plugState}}, {kExtDevBindState, {bindState}}};
  if (autoReport) entries.push_back({kExtDevAutoReport, {autoReport}});
  return extModuleRecordOf(0x01, moduleType, entries);
}

std::shared_ptr<ExtModuleBleDevice> ExtModuleBleDevice::create(VirtualAir& air, SecurityDeviceProfile profile,
                                                               SecurityDeviceKeys keys, ExtModuleBehaviour behaviour) {
  VirtualPeripheralConfig config;
  config.maximumMtu = profile.maximumMtu;
  auto device = createAs<ExtModuleBleDevice>(air, config);
  device->setBehaviour(std::move(behaviour));
  device->setUp(std::move(profile), std::move(keys));
  return device;
}

void ExtModuleBleDevice::setBehaviour(ExtModuleBehaviour behaviour) {
  std::lock_guard lock(extMutex_);
  behaviour_ = std::move(behaviour);
}

ExtModuleBehaviour ExtModuleBleDevice::behaviour() const {
  std::lock_guard lock(extMutex_);
  return behaviour_;
}

size_t ExtModuleBleDevice::queries() const {
  std::lock_guard lock(extMutex_);
  return queries_;
}

std::vector<ExtModuleActivation> ExtModuleBleDevice::activations() const {
  std::lock_guard lock(extMutex_);
  return activations_;
}

void ExtModuleBleDevice::sendModuleRecord(const Bytes& record) { sendReport(kExtDevQuery, record); }

ExtModuleActivation ExtModuleBleDevice::readActivation(const Bytes& payload) {
  ExtModuleActivation a;
  a.raw = payload;
  if (payload.size() < 4) return a;
  a.moduleType = payload[0];
  a.kind = payload[1];
  const size_t length = (static_cast<size_t>(payload[2]) << 8) | payload[3];
  if (payload.size() != 4 + length) return a;
  a.params = Value::parse(payload.begin() + 4, payload.end(), nullptr, false);
  if (!a.params.is_object()) return a;
  for (const auto& [key, value] : a.params.items()) {
    if (!value.is_string()) return a;
  }
  a.wellFormed = true;
  return a;
}

// Called with the device's lock held: only this class's own state is touched.
std::optional<std::optional<Bytes>> ExtModuleBleDevice::variantAnswer(const SecurityDeviceCommand& command) {
  std::lock_guard lock(extMutex_);
  if (command.type == kExtDevQuery) {
    ++queries_;
    return std::optional<std::optional<Bytes>>(behaviour_.queryAnswer);
  }
  if (command.type != kExtDevActivate) return std::nullopt;
  switch (reader_.take(command.payload)) {
    case BleSubpacketReader::Outcome::whole:
      activations_.push_back(readActivation(reader_.takeFrame()));
      if (!behaviour_.activationStatus) return std::optional<std::optional<Bytes>>(std::optional<Bytes>{});
      return std::optional<std::optional<Bytes>>(Bytes{*behaviour_.activationStatus});
    case BleSubpacketReader::Outcome::partial: return std::optional<std::optional<Bytes>>(Bytes{0x01});
    default: return std::optional<std::optional<Bytes>>(Bytes{0x03});
  }
}

}  // namespace vanyx::testbed
