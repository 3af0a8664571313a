// Feeds the BlueZ radio's readers of D-Bus property dictionaries with dictionaries of any shape: the input is a
// recipe for an a{sa{sv}} message (interface names, property names BlueZ uses or others, values of any D-Bus
// type nested to any depth, including the wrong types for known names). The message is read back as the radio
// reads InterfacesAdded, and each interface's properties are turned into the platform's records (advertisement
// data, characteristic flags, UUIDs, values). A crash, a sanitizer report, a read that disagrees with what was
// written or a record that breaks its own invariants is a finding.
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/bluetooth/bluez/bluez_values.h"

using namespace vanyx;
using namespace vanyx::bluez;

namespace {

class Recipe {
 public:
  Recipe(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::string text(size_t most) {
    size_t n = byte() % (most + 1);
    std::string out;
    for (size_t i = 0; i < n && !empty(); ++i) out.push_back(char(byte()));
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

const char* const kNames[] = {"Name",  "Alias", "Address", "ManufacturerData", "ServiceData", "UUIDs", "TxPower",
                              "RSSI",  "Value", "Flags",   "UUID",             "Handle",      "MTU",   "Connected",
                              "Device", "Service", "Powered", "ServicesResolved"};
const char* const kInterfaces[] = {"org.bluez.Device1", "org.bluez.GattCharacteristic1", "org.bluez.GattService1",
                                   "org.bluez.Adapter1"};

// D-Bus strings must be valid UTF-8 without NUL; the library refuses others, which is not what is fuzzed here.
std::string printable(std::string s) {
  for (auto& c : s) c = char(0x20 + (static_cast<unsigned char>(c) % 0x5F));
  return s;
}

// Appends one value of a type the recipe picks (depth-bounded), as the content of a variant when `inVariant`.
int appendValue(sd_bus_message* m, Recipe& r, int depth) {
  uint8_t kind = r.byte() % (depth > 4 ? 8 : 12);
  switch (kind) {
    case 0:
      return sd_bus_message_append(m, "v", "b", r.byte() & 1);
    case 1:
      return sd_bus_message_append(m, "v", "n", int16_t(r.byte() | (r.byte() << 8)));
    case 2:
      return sd_bus_message_append(m, "v", "q", uint16_t(r.byte() | (r.byte() << 8)));
    case 3:
      return sd_bus_message_append(m, "v", "u", uint32_t(r.byte()) << 24 | r.byte());
    case 4:
      return sd_bus_message_append(m, "v", "s", printable(r.text(40)).c_str());
    case 5: {
      std::string uuid = printable(r.text(40));
      if (r.byte() & 1) uuid = "0000fd50-0000-1000-8000-00805f9b34fb";
      return sd_bus_message_append(m, "v", "s", uuid.c_str());
    }
    case 6: {
      Bytes bytes;
      size_t n = r.byte() % 64;
      for (size_t i = 0; i < n; ++i) bytes.push_back(r.byte());
      int e = sd_bus_message_open_container(m, 'v', "ay");
      if (e >= 0) e = sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
      if (e >= 0) e = sd_bus_message_close_container(m);
      return e;
    }
    case 7: {
      int e = sd_bus_message_open_container(m, 'v', "as");
      if (e >= 0) e = sd_bus_message_open_container(m, 'a', "s");
      size_t n = r.byte() % 6;
      for (size_t i = 0; i < n && e >= 0; ++i) {
        std::string s = r.byte() & 1 ? std::string("0000180a-0000-1000-8000-00805f9b34fb") : printable(r.text(40));
        e = sd_bus_message_append(m, "s", s.c_str());
      }
      if (e >= 0) e = sd_bus_message_close_container(m);
      if (e >= 0) e = sd_bus_message_close_container(m);
      return e;
    }
    case 8:
    case 9: {  // a{qv} (ManufacturerData) or a{sv} (ServiceData, nested dictionaries)
      bool numeric = kind == 8;
      int e = sd_bus_message_open_container(m, 'v', numeric ? "a{qv}" : "a{sv}");
      if (e >= 0) e = sd_bus_message_open_container(m, 'a', numeric ? "{qv}" : "{sv}");
      size_t n = r.byte() % 4;
      for (size_t i = 0; i < n && e >= 0; ++i) {
        e = sd_bus_message_open_container(m, 'e', numeric ? "qv" : "sv");
        if (e >= 0) {
          e = numeric ? sd_bus_message_append(m, "q", uint16_t(r.byte() | (r.byte() << 8)))
                      : sd_bus_message_append(m, "s", printable(r.text(40)).c_str());
        }
        if (e >= 0) e = appendValue(m, r, depth + 1);
        if (e >= 0) e = sd_bus_message_close_container(m);
      }
      if (e >= 0) e = sd_bus_message_close_container(m);
      if (e >= 0) e = sd_bus_message_close_container(m);
      return e;
    }
    case 10: {  // a variant inside a variant
      int e = sd_bus_message_open_container(m, 'v', "v");
      if (e >= 0) e = appendValue(m, r, depth + 1);
      if (e >= 0) e = sd_bus_message_close_container(m);
      return e;
    }
    default: {  // a struct
      int e = sd_bus_message_open_container(m, 'v', "(ix)");
      if (e >= 0) e = sd_bus_message_append(m, "(ix)", int32_t(r.byte()), int64_t(r.byte()) << 40);
      if (e >= 0) e = sd_bus_message_close_container(m);
      return e;
    }
  }
}

// Messages are made on a connection that is never used: one end of a socket pair, started so that sd-bus lets
// messages be built on it. Made once, for the whole run.
sd_bus* messageBus() {
  static sd_bus* bus = [] {
    int fds[2];
    sd_bus* b = nullptr;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0 || sd_bus_new(&b) < 0 ||
        sd_bus_set_fd(b, fds[0], fds[0]) < 0 || sd_bus_start(b) < 0) {
      std::abort();
    }
    return b;
  }();
  return bus;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Recipe recipe(data, size);
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_signal(messageBus(), &m, "/", "org.freedesktop.DBus.ObjectManager", "InterfacesAdded") < 0) {
    std::abort();
  }
  int e = sd_bus_message_append(m, "o", "/org/bluez/hci0/dev_C0_00_00_00_00_01");
  if (e >= 0) e = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
  size_t interfaces = recipe.byte() % 3 + 1;
  for (size_t i = 0; i < interfaces && e >= 0; ++i) {
    e = sd_bus_message_open_container(m, 'e', "sa{sv}");
    if (e >= 0) e = sd_bus_message_append(m, "s", kInterfaces[recipe.byte() % 4]);
    if (e >= 0) e = sd_bus_message_open_container(m, 'a', "{sv}");
    size_t properties = recipe.byte() % 12;
    for (size_t p = 0; p < properties && e >= 0; ++p) {
      e = sd_bus_message_open_container(m, 'e', "sv");
      uint8_t pick = recipe.byte();
      std::string name = pick < 200 ? kNames[pick % (sizeof kNames / sizeof kNames[0])] : printable(recipe.text(20));
      if (e >= 0) e = sd_bus_message_append(m, "s", name.c_str());
      if (e >= 0) e = appendValue(m, recipe, 0);
      if (e >= 0) e = sd_bus_message_close_container(m);
    }
    if (e >= 0) e = sd_bus_message_close_container(m);
    if (e >= 0) e = sd_bus_message_close_container(m);
  }
  if (e >= 0) e = sd_bus_message_close_container(m);
  if (e >= 0) e = sd_bus_message_seal(m, 1, 0);
  if (e >= 0) {
    const char* path = nullptr;
    if (sd_bus_message_read(m, "o", &path) < 0) std::abort();
    InterfaceMap read;
    if (!readInterfaces(m, read)) std::abort();  // a well-formed message must read
    for (const auto& [interface, properties] : read) {
      BleAdvertisementData advert = advertisementFromDevice(properties);
      if (advert.manufacturerData && advert.manufacturerData->size() < 2) std::abort();
      // Every entry is kept, the SDK's own company first, then by company; the report carries the first.
      auto entries = manufacturerEntries(properties);
      auto own = [](uint16_t c) { return c == kBleCompanyIdVanyx || c == kBleCompanyIdVanyxSwapped; };
      for (size_t i = 1; i < entries.size(); ++i) {
        const auto& a = entries[i - 1].first;
        const auto& b = entries[i].first;
        if (own(b) && !own(a)) std::abort();
        if (own(a) == own(b) && a > b) std::abort();
      }
      if (entries.empty() != !advert.manufacturerData) std::abort();
      if (!entries.empty()) {
        Bytes first{uint8_t(entries[0].first & 0xFF), uint8_t(entries[0].first >> 8)};
        first.insert(first.end(), entries[0].second.begin(), entries[0].second.end());
        if (first != *advert.manufacturerData) std::abort();
      }
      if (advert.txPowerLevel && (*advert.txPowerLevel < -127 || *advert.txPowerLevel > 127)) std::abort();
      auto again = BleAdvertisementData::fromDictionary(advert.toDictionary());
      if (!(again.toDictionary() == advert.toDictionary())) std::abort();
      if (auto it = properties.find("Flags"); it != properties.end()) {
        if (auto flags = it->second.asStrings()) {
          if (propertiesFromFlags(*flags) > 0xFF) std::abort();
        }
      }
      (void)uuidProperty(properties);
      (void)bytesProperty(properties, "Value");
      if (auto it = properties.find("Address"); it != properties.end()) {
        if (auto address = it->second.asString()) {
          if (auto identifier = identifierFromAddress(*address)) {
            auto back = addressFromIdentifier(*identifier);
            if (!back || identifierFromAddress(*back) != identifier) std::abort();
          }
        }
      }
    }
  }
  sd_bus_message_unref(m);
  return 0;
}
