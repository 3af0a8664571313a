/*
 * Forwards the public calls to a shared core that does the work on its own thread. Nearly every
 * method wraps its change or question in a lambda and hands it to the core's run, so the core's
 * maps are touched from that thread alone. Answers come back through variables captured by
 * reference, which relies on run returning only after the lambda has run. The constructor starts
 * the core and the destructor stops it.
 */
#include "testbed/bluez/bluez_stand_in.h"

#include <cctype>

#include "testbed/bluez/bluez_stand_in_core.h"

namespace vanyx::testbed {

using namespace bluez_stand_in_detail;

BluezStandIn::BluezStandIn(std::shared_ptr<VirtualAir> air, std::string busAddress)
    : core_(std::make_shared<BluezStandInCore>(std::move(air), std::move(busAddress))) {
  core_->start();
}

BluezStandIn::~BluezStandIn() { core_->stop(); }

// Keeps the hex digits, pads or cuts them to the last twelve, and sets the top bits. An identifier
// ending in 1234567890AB gives D2:34:56:78:90:AB, as 0x12 | 0xC0 is 0xD2; the identifier "5" gives
// C0:00:00:00:00:05.
std::string BluezStandIn::addressOf(const std::string& identifier) {
  std::string hex;
  for (char c : identifier) {
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  }
  while (hex.size() < 12) hex.insert(hex.begin(), '0');
  hex = hex.substr(hex.size() - 12);
  // A random static address: the two top bits of its first byte are set.
  static const char* kDigits = "0123456789ABCDEF";
  int first = std::stoi(hex.substr(0, 2), nullptr, 16) | 0xC0;
  std::string address;
  address.push_back(kDigits[first >> 4]);
  address.push_back(kDigits[first & 0xF]);
  for (size_t i = 2; i < 12; i += 2) {
    address.push_back(':');
    address.append(hex.substr(i, 2));
  }
  return address;
}

void BluezStandIn::sync() {
  core_->run([core = core_.get()] { core->refresh(); });
}

int BluezStandIn::callsInFlight() const { return core_->callsInFlight(); }

// Read directly from an atomic, without waiting for the core's thread, so a count is current only
// after sync().
uint64_t BluezStandIn::activity() const { return core_->activity_.load(); }

// The bus goes first, then each device that is connected or on its way there has its link
// cancelled; idle ones have none to end.
void BluezStandIn::dropBus() {
  core_->run([core = core_.get()] {
    core->disconnectBus();
    for (auto& [id, d] : core->devices_) {
      if (d.phase != BluezStandInCore::Device::Phase::idle) core->central_->cancelPeripheralConnection(d.handle);
    }
  });
}

void BluezStandIn::restoreBus() {
  core_->run([core = core_.get()] { core->connectBus(); });
}

void BluezStandIn::failNext(const std::string& member, const std::string& name, const std::string& message) {
  core_->run([core = core_.get(), member, name, message] {
    if (name.empty()) {
      core->failures_.erase(member);
    } else {
      // A later call for the same member replaces the earlier error, and an empty message falls
      // back to the error name.
      core->failures_[member] = {name, message.empty() ? name : message};
    }
  });
}

void BluezStandIn::holdReplies(const std::string& member, bool hold) {
  core_->run([core = core_.get(), member, hold] {
    if (hold) {
      core->holding_.insert(member);
    } else {
      core->endHold(member);
    }
  });
}

void BluezStandIn::addManufacturerData(const std::string& identifier, uint16_t company, Bytes data) {
  // Kept per identifier and company, so a second call with the same pair replaces the data.
  core_->run([core = core_.get(), identifier, company, data] { core->extraManufacturer_[identifier][company] = data; });
}

void BluezStandIn::setPowerState(const std::string& state) {
  core_->run([core = core_.get(), state] { core->setProps(kAdapterPath, kAdapter1, {{"PowerState", string(state)}}); });
}

void BluezStandIn::announceDiscovering(bool discovering) {
  core_->run([core = core_.get(), discovering] {
    core->setProps(kAdapterPath, kAdapter1, {{"Discovering", boolean(discovering)}}, {"Discovering"});
  });
}

// Does nothing for an unknown device. Characteristics that are not notifying are skipped, so no
// Notifying change is set for them; for the others the subscription on the air ends before the
// property turns false.
void BluezStandIn::endNotifications(const std::string& identifier) {
  core_->run([core = core_.get(), identifier] {
    auto* d = core->deviceByIdentifier(identifier);
    if (d == nullptr) return;
    for (auto& [path, r] : d->characteristics) {
      if (!r.characteristic->isNotifying()) continue;
      d->handle->setNotifyValue(false, r.characteristic);
      core->setProps(path, kCharacteristic1, {{"Notifying", boolean(false)}});
    }
  });
}

void BluezStandIn::removeAdapter() {
  core_->run([core = core_.get()] { core->removeObject(kAdapterPath); });
}

size_t BluezStandIn::calls(const std::string& member) {
  size_t count = 0;
  core_->run([core = core_.get(), &member, &count] {
    // Uses find, so asking about a member that was not called gives 0 and adds no entry.
    if (auto it = core->calls_.find(member); it != core->calls_.end()) count = it->second;
  });
  return count;
}

bool BluezStandIn::discovering() {
  bool on = false;
  core_->run([core = core_.get(), &on] {
    // A missing adapter or property reads as not discovering.
    const auto& props = core->objects_[kAdapterPath][kAdapter1];
    const auto it = props.find("Discovering");
    on = it != props.end() && it->second == boolean(true);
  });
  return on;
}

std::vector<std::string> BluezStandIn::discoveryFilterUuids() {
  std::vector<std::string> texts;
  // The list is copied on the core's thread, so a later filter does not change what the caller
  // holds.
  core_->run([core = core_.get(), &texts] { texts = core->filterTexts_; });
  return texts;
}

}  // namespace vanyx::testbed
