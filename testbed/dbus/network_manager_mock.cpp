/*
 * Runs dbusmock's NetworkManager template on a private bus, then replaces its join method with
 * code that records what it was given. The test's own getters and the hold switch are added to the
 * same manager object, because the recorded values live as attributes of that Python object. Most
 * methods go through callForString, which turns one D-Bus call into one string; lists of paths go
 * through readPaths. A failed call shows as an empty string or list, not as an exception.
 */
#include "testbed/dbus/network_manager_mock.h"

#include <cstdarg>

namespace vanyx::testbed {
namespace {

constexpr const char* kNmMockName = "org.freedesktop.NetworkManager";
// The template's methods for adding devices, access points and connections are called on this
// object, while the join and the test's methods belong to the manager below it.
constexpr const char* kNmMockRoot = "/org/freedesktop";
constexpr const char* kNmMockManager = "/org/freedesktop/NetworkManager";
constexpr const char* kNmMockInterface = "org.freedesktop.DBus.Mock";
// An interface of the test's own keeps Hold and the Last... methods apart from NetworkManager's.
constexpr const char* kNmMockTest = "com.vanyx.Test";
// Debian's own interpreter, which python3-dbusmock is installed for (a python3 earlier on PATH may lack it).
constexpr const char* kNmMockPython = "/usr/bin/python3";

// The template's AddAndActivateConnection, remembering the settings it got and holding the new active
// connection in "activating" while the test asks for that.
constexpr const char* kNmMockAddAndActivate =
    "(conn, active) = self.add_and_activate_connection(self, args[0], args[1], args[2])\n"
    "security = args[0].get('802-11-wireless-security', {})\n"
    "self.last_key_mgmt = str(security.get('key-mgmt', ''))\n"
    "self.last_psk = str(security.get('psk', ''))\n"
    "self.last_active = str(active)\n"
    "self.last_persist = str(args[3].get('persist', '')) if len(args) > 3 else ''\n"
    "if getattr(self, 'hold', False):\n"
    "    objects[active].Set('org.freedesktop.NetworkManager.Connection.Active', 'State', dbus.UInt32(1))\n"
    "ret = (conn, active) if len(args) == 3 else (conn, active, dbus.Dictionary({}, signature='sv'))\n";

}  // namespace

NetworkManagerMock::NetworkManagerMock(bool withAddAndActivate2) {
  if (bus_.address().empty()) return;
  service_ = std::make_unique<ServiceProcess>(
      bus_.address(), std::vector<std::string>{kNmMockPython, "-m", "dbusmock", "--system", "--template", "networkmanager"},
      kNmMockName);
  client_ = std::make_unique<BusClient>(bus_.address());
  // Methods can be added only once the mock is on the bus. The client stays even so, and later
  // calls then fail and give empty answers.
  if (!running()) return;
  // The five strings are interface, method name, input signature, output signature and Python
  // body. dbusmock takes the empty interface as the object's main one, so the method lands where
  // the SDK calls it.
  auto add = [&](const char* name, const char* in, const char* out, const char* code) {
    sd_bus_message* reply =
        client_->call(kNmMockName, kNmMockManager, kNmMockInterface, "AddMethod", "sssss", "", name, in, out, code);
    if (reply) sd_bus_message_unref(reply);
  };
  add("AddAndActivateConnection", "a{sa{sv}}oo", "oo", kNmMockAddAndActivate);
  // Both methods share one body, which tells them apart by the argument count: three arguments
  // return two paths, four return the paths and an empty dictionary. Only the four-argument form
  // has options, so "persist" is cleared by a join through the older one.
  if (withAddAndActivate2) add("AddAndActivateConnection2", "a{sa{sv}}ooa{sv}", "ooa{sv}", kNmMockAddAndActivate);
  auto addTest = [&](const char* name, const char* in, const char* out, const char* code) {
    sd_bus_message* reply = client_->call(kNmMockName, kNmMockManager, kNmMockInterface, "AddMethod", "sssss", kNmMockTest, name, in, out, code);
    if (reply) sd_bus_message_unref(reply);
  };
  // The join body reads `hold` with a default of False, so joins are not held until this is
  // called. The getters below likewise default to an empty string before the first join.
  addTest("Hold", "b", "", "self.hold = bool(args[0])");
  addTest("LastKeyManagement", "", "s", "ret = getattr(self, 'last_key_mgmt', '')");
  addTest("LastKey", "", "s", "ret = getattr(self, 'last_psk', '')");
  addTest("LastActive", "", "s", "ret = getattr(self, 'last_active', '')");
  addTest("LastPersist", "", "s", "ret = getattr(self, 'last_persist', '')");
}

NetworkManagerMock::~NetworkManagerMock() {
  // The connection is closed before the service is stopped; the bus itself goes last, as the first
  // declared member.
  client_.reset();
  if (service_) service_->stop();
}

// Sends one call with arguments described by the sd-bus signature `types` and returns the reply's
// first string. The answer is "" on any failure, so it can't be told from an empty text. `types`
// is a plain pointer because va_start may not be given a reference parameter. The compiler doesn't
// check the arguments against `types`: "s" needs a c_str(), not a std::string.
std::string NetworkManagerMock::callForString(const std::string& path, const std::string& interface,
                                              const std::string& member, const char* types, ...) {
  if (!client_) return "";
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(client_->bus(), &m, kNmMockName, path.c_str(), interface.c_str(), member.c_str()) <
      0) {
    return "";
  }
  va_list ap;
  va_start(ap, types);
  // An empty signature means a call without arguments, so nothing is appended.
  int r = *types ? sd_bus_message_appendv(m, types, ap) : 0;
  va_end(ap);
  std::string answer;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  if (r >= 0 && sd_bus_call(client_->bus(), m, 10'000'000, &error, &reply) >= 0) {
    const char* text = nullptr;
    // `text` points into `reply`, so it is copied before the unref. A reply that doesn't start
    // with a string leaves the answer empty.
    if (sd_bus_message_read(reply, "s", &text) > 0 && text != nullptr) answer = text;
    sd_bus_message_unref(reply);
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(m);
  return answer;
}

// The answer is the new device's object path, which addAccessPoint, addSavedConnection and
// addActiveConnection take as `device`.
std::string NetworkManagerMock::addWifiDevice(const std::string& name, const std::string& interfaceName) {
  return callForString(kNmMockRoot, kNmMockInterface, "AddWiFiDevice", "ssi", name.c_str(), interfaceName.c_str(), 30);
}

std::string NetworkManagerMock::addEthernetDevice(const std::string& name, const std::string& interfaceName) {
  return callForString(kNmMockRoot, kNmMockInterface, "AddEthernetDevice", "ssi", name.c_str(), interfaceName.c_str(), 100);
}

// The signature reads as four strings, then mode, frequency, rate, strength (80, one byte) and
// security. A secured point sends 0x100 for the last, an open one 0.
std::string NetworkManagerMock::addAccessPoint(const std::string& device, const std::string& name,
                                               const std::string& ssid, const std::string& bssid, bool secured) {
  // Mode infrastructure, 2.4 GHz, 54 Mbit/s; security: key management PSK (the one secured kind the template knows) or none.
  return callForString(kNmMockRoot, kNmMockInterface, "AddAccessPoint", "ssssuuuyu", device.c_str(), name.c_str(), ssid.c_str(),
                       bssid.c_str(), 2u, 2437u, 54000u, uint8_t(80), secured ? 0x100u : 0u);
}

std::string NetworkManagerMock::addSavedConnection(const std::string& device, const std::string& name,
                                                   const std::string& ssid) {
  return callForString(kNmMockRoot, kNmMockInterface, "AddWiFiConnection", "ssss", device.c_str(), name.c_str(), ssid.c_str(),
                       "wpa-psk");
}

std::string NetworkManagerMock::addActiveConnection(const std::string& device, const std::string& connection,
                                                    const std::string& accessPoint, const std::string& name) {
  // The template takes a list of devices; this one has a single entry, and the null marks its end
  // for sd_bus_message_append_strv. With the "sssu" below, the whole call has the signature
  // "asssu".
  const char* devices[] = {device.c_str(), nullptr};
  if (!client_) return "";
  sd_bus_message* m = nullptr;
  if (sd_bus_message_new_method_call(client_->bus(), &m, kNmMockName, kNmMockRoot, kNmMockInterface, "AddActiveConnection") < 0) return "";
  sd_bus_message_append_strv(m, const_cast<char**>(devices));
  sd_bus_message_append(m, "sssu", connection.c_str(), accessPoint.c_str(), name.c_str(), kActivated);
  std::string answer;
  sd_bus_message* reply = nullptr;
  if (sd_bus_call(client_->bus(), m, 10'000'000, nullptr, &reply) >= 0) {
    const char* text = nullptr;
    if (sd_bus_message_read(reply, "s", &text) > 0 && text) answer = text;
    sd_bus_message_unref(reply);
  }
  sd_bus_message_unref(m);
  return answer;
}

void NetworkManagerMock::holdActivations(bool hold) {
  if (!client_) return;
  // sd-bus reads a "b" argument as an int, hence the cast. The switch is looked at when a join is
  // made, so turning it off doesn't finish joins already held; setActiveState does that.
  if (auto* reply = client_->call(kNmMockName, kNmMockManager, kNmMockTest, "Hold", "b", int(hold))) sd_bus_message_unref(reply);
}

void NetworkManagerMock::setActiveState(const std::string& activeConnection, uint32_t state) {
  if (!client_) return;
  // The call goes to the active connection's own object. After the interface name, 1 is the number
  // of dictionary entries, followed by the key, the variant's type and its value.
  if (auto* reply = client_->call(kNmMockName, activeConnection, kNmMockInterface, "UpdateProperties", "sa{sv}",
                                  "org.freedesktop.NetworkManager.Connection.Active", 1, "State", "u", state)) {
    sd_bus_message_unref(reply);
  }
}

std::string NetworkManagerMock::lastActivePath() { return callForString(kNmMockManager, kNmMockTest, "LastActive", ""); }
std::string NetworkManagerMock::lastKeyManagement() { return callForString(kNmMockManager, kNmMockTest, "LastKeyManagement", ""); }
std::string NetworkManagerMock::lastKey() { return callForString(kNmMockManager, kNmMockTest, "LastKey", ""); }
std::string NetworkManagerMock::lastPersist() { return callForString(kNmMockManager, kNmMockTest, "LastPersist", ""); }

// Takes over `reply` and releases it, so callers can pass a call's result straight in; null gives
// an empty list. `variant` says whether the array is wrapped in a variant, which must be entered
// first.
std::vector<std::string> NetworkManagerMock::readPaths(sd_bus_message* reply, bool variant) {
  std::vector<std::string> paths;
  if (reply == nullptr) return paths;
  if (variant) sd_bus_message_enter_container(reply, 'v', "ao");
  if (sd_bus_message_enter_container(reply, 'a', "o") > 0) {
    const char* path = nullptr;
    while (sd_bus_message_read(reply, "o", &path) > 0) paths.push_back(path);
    sd_bus_message_exit_container(reply);
  }
  sd_bus_message_unref(reply);
  return paths;
}

std::vector<std::string> NetworkManagerMock::savedConnections() {
  if (!client_) return {};
  // ListConnections returns the array of paths directly, so there is no variant to enter.
  return readPaths(client_->call(kNmMockName, "/org/freedesktop/NetworkManager/Settings",
                                 "org.freedesktop.NetworkManager.Settings", "ListConnections", ""),
                   false);
}

std::vector<std::string> NetworkManagerMock::activeConnections() {
  if (!client_) return {};
  // Properties.Get wraps each value in a variant, hence the true passed to readPaths.
  return readPaths(client_->call(kNmMockName, kNmMockManager, "org.freedesktop.DBus.Properties", "Get", "ss",
                                 "org.freedesktop.NetworkManager", "ActiveConnections"),
                   true);
}

}  // namespace vanyx::testbed
