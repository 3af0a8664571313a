/*
 * Drives NetworkManager over D-Bus to join hotspots and to report the current Wi-Fi network.
 * Public methods hand their work to the connection's bus thread, where a join runs as a chain of
 * asynchronous replies: find the device, compare its current network, choose an access point,
 * activate it, wait for the final state. The joins and the connections made are touched on that
 * thread alone, so they need no lock. Blocking lookups wait for their chain within a time bound. A
 * process-wide slot creates the shared instance after probing the system bus.
 */
#include "platform/net/network_manager.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/clock.h"
#include "foundation/log.h"
#include "foundation/never_destroyed.h"
#include "platform/dbus/dbus_connection.h"
#include "platform/system/sdk_device.h"

namespace vanyx {
namespace {

constexpr std::string_view kNmLogModule = "VanyxNetworkManager";
constexpr const char* kNmService = "org.freedesktop.NetworkManager";
constexpr const char* kNmManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kNmManagerInterface = "org.freedesktop.NetworkManager";
constexpr const char* kNmDeviceInterface = "org.freedesktop.NetworkManager.Device";
constexpr const char* kNmWirelessInterface = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr const char* kNmAccessPointInterface = "org.freedesktop.NetworkManager.AccessPoint";
constexpr const char* kNmActiveInterface = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kNmConnectionInterface = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr int64_t kNmDeviceTypeWifi = 2;
constexpr int64_t kNmActiveActivated = 2;
constexpr int64_t kNmActiveDeactivated = 4;
// Ten seconds, in the microseconds that sd-bus counts in. The bound is per call, so a chain of
// several calls can take longer.
constexpr uint64_t kNmCallTimeoutUs = 10'000'000;

VanyxError nmError(int64_t code, std::string message) {
  return VanyxError(std::string(kVanyxNetworkManagerErrorDomain), code, std::move(message));
}

VanyxError nmUnavailable() { return nmError(kVanyxNetworkManagerErrorUnavailable, "NetworkManager is not on the bus."); }

// A failed request: a service that is not there is "unavailable"; anything else keeps the D-Bus error.
VanyxError nmRequestError(const dbus::ErrorReply& reply) {
  VanyxError error = dbus::vanyxError(reply);
  if (error.code == dbus::kVanyxDBusErrorServiceUnknown || error.code == dbus::kVanyxDBusErrorNoBus) {
    return nmUnavailable();
  }
  return error;
}

// std::tolower is undefined for negative values, so the lambda takes unsigned char; a plain char
// of 0x80 or above could be negative.
std::string nmLowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// D-Bus has no null object path, so "/" stands for "no object" and is returned as none, like a
// missing or empty property.
std::optional<std::string> nmPathProperty(const dbus::PropertyMap& properties, const char* name) {
  auto it = properties.find(name);
  if (it == properties.end()) return std::nullopt;
  auto path = it->second.asString();
  if (!path || *path == "/" || path->empty()) return std::nullopt;
  return path;
}

// Callers compare the optional directly with a constant: a missing property is unequal to any
// number, so it reads as "not that type" or "not that state".
std::optional<int64_t> nmIntegerProperty(const dbus::PropertyMap& properties, const char* name) {
  auto it = properties.find(name);
  return it == properties.end() ? std::nullopt : it->second.asInteger();
}

struct NmAccessPoint {
  std::string path;
  std::string ssid;
  std::string bssid;
};

// An SSID is raw bytes on the bus, not text, so it is copied byte for byte and left empty when the
// property has another kind. The hardware address is lowered, so "AA:BB:CC:DD:EE:FF" becomes
// "aa:bb:cc:dd:ee:ff".
NmAccessPoint nmAccessPointFrom(const std::string& path, const dbus::PropertyMap& properties) {
  NmAccessPoint ap{path, "", ""};
  if (auto it = properties.find("Ssid"); it != properties.end() && it->second.kind == dbus::DBusValue::Kind::bytes) {
    ap.ssid.assign(it->second.bytes.begin(), it->second.bytes.end());
  }
  if (auto it = properties.find("HwAddress"); it != properties.end()) {
    ap.bssid = nmLowerCase(it->second.asString().value_or(""));
  }
  return ap;
}

// The SSID as D-Bus bytes ("ay").
int nmAppendBytes(sd_bus_message* m, const std::string& bytes) {
  return sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
}

}  // namespace

// Callbacks capture a bare pointer to this object, which relies on the helper's destructor
// stopping the connection before Impl is released. They hold a Join only weakly, so a late reply
// finds the join gone or finished and does nothing to it.
struct VanyxNetworkManager::Impl {
  // One join from its start to its answer. Bus thread only.
  struct Join {
    std::string name;  // the SSID, or the prefix
    bool byPrefix = false;
    // Held only until activation takes it over or the join finishes, whichever comes first.
    std::string password;
    Completion completion;
    std::string device;
    // Differs from name for a join by prefix: with the prefix "Cam-" this may be "Cam-12".
    std::string ssid;  // of the network joined
    std::string activePath;
    dbus::Match stateMatch;
    dbus::Match propertiesMatch;
    dbus::Match accessPointMatch;
    // Serves two waits in turn: first for an access point to appear, then for the activation. The
    // first is cancelled before the second begins.
    TimerHandle timer;
    bool finished = false;

    // rfind with position 0 tests only the start of the text: the prefix "Cam-" fits "Cam-12" but
    // not "MyCam-12". An empty prefix fits every name.
    bool matches(const std::string& candidate) const {
      return byPrefix ? candidate.rfind(name, 0) == 0 : candidate == name;
    }
  };

  // A connection the helper made, which only it deletes.
  struct Made {
    std::string ssid;
    std::string settingsPath;
    std::string activePath;
  };

  VanyxNetworkManagerOptions options;
  std::shared_ptr<dbus::Connection> connection;
  // Bus thread only.
  sd_bus* bus = nullptr;
  // The owner of a running join: once finish takes it out, the weak pointers in pending callbacks
  // soon expire.
  std::set<std::shared_ptr<Join>> joins;
  // Entries are added when NetworkManager reports a new connection and leave through forget or
  // disconnectWifiWithSSID. A successful join keeps its entry, so that it can be left later.
  std::vector<Made> made;

  using DeviceFound = std::function<void(std::optional<std::string> device, std::optional<VanyxError> error)>;
  using AccessPointFound = std::function<void(std::optional<NmAccessPoint> ap)>;

  void call(const std::string& path, const char* interface, const char* member, const dbus::Append& append,
            dbus::ReplyHandler reply) {
    dbus::call(bus, kNmService, path, interface, member, append, std::move(reply), kNmCallTimeoutUs);
  }

  // The first device of type Wi-Fi, in NetworkManager's order.
  void findWifiDevice(DeviceFound found) {
    // A failed call and a missing device are told apart: the first passes on the request's error,
    // while an unreadable or empty list goes through checkDevice and ends as "no Wi-Fi device".
    call(kNmManagerPath, kNmManagerInterface, "GetDevices", {}, [this, found = std::move(found)](sd_bus_message* reply) {
      if (auto error = dbus::replyError(reply)) {
        found(std::nullopt, nmRequestError(*error));
        return;
      }
      dbus::DBusValue devices;
      auto paths = dbus::readValue(reply, devices) ? devices.asStrings() : std::nullopt;
      checkDevice(std::make_shared<std::vector<std::string>>(paths.value_or(std::vector<std::string>{})), 0, found);
    });
  }

  // Asks one device at a time, each reply starting the next request, so the list's order decides.
  // With a wired device at index 0 and Wi-Fi at 1, the second reply ends the search. A device
  // whose properties cannot be read is passed over. The shared vector keeps the paths alive
  // between replies.
  void checkDevice(std::shared_ptr<std::vector<std::string>> paths, size_t index, DeviceFound found) {
    if (index >= paths->size()) {
      found(std::nullopt, nmError(kVanyxNetworkManagerErrorNoWifiDevice, "NetworkManager has no Wi-Fi device."));
      return;
    }
    const std::string path = (*paths)[index];
    dbus::getAllProperties(
        bus, kNmService, path, kNmDeviceInterface,
        [this, paths, index, path, found = std::move(found)](const dbus::PropertyMap& properties,
                                                             const std::optional<dbus::ErrorReply>& error) {
          if (!error && nmIntegerProperty(properties, "DeviceType") == kNmDeviceTypeWifi) {
            found(path, std::nullopt);
            return;
          }
          checkDevice(paths, index + 1, found);
        },
        kNmCallTimeoutUs);
  }

  // An access point can vanish between being listed and being read, so an error here means "none"
  // and does not fail the whole join.
  void readAccessPoint(const std::string& path, AccessPointFound found) {
    dbus::getAllProperties(
        bus, kNmService, path, kNmAccessPointInterface,
        [path, found = std::move(found)](const dbus::PropertyMap& properties, const std::optional<dbus::ErrorReply>& error) {
          if (error) {
            found(std::nullopt);
            return;
          }
          found(nmAccessPointFrom(path, properties));
        },
        kNmCallTimeoutUs);
  }

  // The access point of the device's active connection, once that connection is activated.
  void activeAccessPoint(const std::string& device, AccessPointFound found) {
    dbus::getAllProperties(
        bus, kNmService, device, kNmDeviceInterface,
        [this, found = std::move(found)](const dbus::PropertyMap& properties, const std::optional<dbus::ErrorReply>& error) {
          auto active = error ? std::nullopt : nmPathProperty(properties, "ActiveConnection");
          if (!active) {
            found(std::nullopt);
            return;
          }
          dbus::getAllProperties(
              bus, kNmService, *active, kNmActiveInterface,
              [this, found](const dbus::PropertyMap& activeProperties, const std::optional<dbus::ErrorReply>& activeError) {
                auto ap = activeError ? std::nullopt : nmPathProperty(activeProperties, "SpecificObject");
                if (!ap || nmIntegerProperty(activeProperties, "State") != kNmActiveActivated) {
                  found(std::nullopt);
                  return;
                }
                readAccessPoint(*ap, found);
              },
              kNmCallTimeoutUs);
        },
        kNmCallTimeoutUs);
  }

  // The device's access points in NetworkManager's order, read one after another.
  void listAccessPoints(const std::string& device, std::function<void(std::vector<NmAccessPoint>)> done) {
    // A failed or unreadable listing is treated as an empty one, so the join goes on as if no
    // access point had been seen.
    call(device, kNmWirelessInterface, "GetAllAccessPoints", {}, [this, done = std::move(done)](sd_bus_message* reply) {
      dbus::DBusValue list;
      std::optional<std::vector<std::string>> paths;
      if (!dbus::replyError(reply) && dbus::readValue(reply, list)) paths = list.asStrings();
      auto found = std::make_shared<std::vector<NmAccessPoint>>();
      readAccessPoints(std::make_shared<std::vector<std::string>>(paths.value_or(std::vector<std::string>{})), 0,
                       found, done);
    });
  }

  void readAccessPoints(std::shared_ptr<std::vector<std::string>> paths, size_t index,
                        std::shared_ptr<std::vector<NmAccessPoint>> found,
                        std::function<void(std::vector<NmAccessPoint>)> done) {
    // The end of the list is the only place that calls done, so it runs once, also for an empty
    // list.
    if (index >= paths->size()) {
      done(*found);
      return;
    }
    readAccessPoint((*paths)[index], [this, paths, index, found, done](std::optional<NmAccessPoint> ap) {
      if (ap) found->push_back(*ap);
      readAccessPoints(paths, index + 1, found, done);
    });
  }

  // ---- joining ----

  void finish(const std::shared_ptr<Join>& join, std::optional<VanyxError> error) {
    if (join->finished) return;
    join->finished = true;
    join->stateMatch.reset();
    join->propertiesMatch.reset();
    join->accessPointMatch.reset();
    join->timer.cancel();
    join->password.clear();
    joins.erase(join);
    if (error) {
      VANYX_LOGI(kNmLogModule, "joining {} failed: {}", join->name, error->message);
    } else {
      VANYX_LOGI(kNmLogModule, "joined {}", join->ssid);
    }
    auto completion = std::move(join->completion);
    if (completion) completion(error);
  }

  // Without a bus the join is answered at once. Otherwise it enters the set before the first
  // request, because the callbacks lock a weak pointer and would find nothing if no one owned it.
  void startJoin(const std::shared_ptr<Join>& join) {
    if (bus == nullptr) {
      finish(join, nmUnavailable());
      return;
    }
    joins.insert(join);
    std::weak_ptr<Join> weak = join;
    findWifiDevice([this, weak](std::optional<std::string> device, std::optional<VanyxError> error) {
      auto join = weak.lock();
      if (!join || join->finished) return;
      if (!device) {
        finish(join, error);
        return;
      }
      join->device = *device;
      activeAccessPoint(*device, [this, weak](std::optional<NmAccessPoint> current) {
        auto join = weak.lock();
        if (!join || join->finished) return;
        // This is reported as an error with its own code, so that the caller can tell it from a
        // new join. Nothing is added to the list of connections made, so a later disconnect leaves
        // this existing connection alone.
        if (current && join->matches(current->ssid)) {
          join->ssid = current->ssid;
          finish(join, nmError(kVanyxHotspotAlreadyJoined, "The network is already joined."));
          return;
        }
        if (join->byPrefix) {
          // A fresh scan first; NetworkManager refuses one right after another, which changes nothing here.
          call(join->device, kNmWirelessInterface, "RequestScan",
               [](sd_bus_message* m) { return sd_bus_message_append(m, "a{sv}", 0); },
               [this, weak](sd_bus_message*) { chooseAccessPoint(weak); });
        } else {
          chooseAccessPoint(weak);
        }
      });
    });
  }

  // The first access point that fits wins, in NetworkManager's order and not by signal strength.
  // When none fits, an exact name is still tried, while a prefix has to wait, because there is no
  // full SSID to ask for yet.
  void chooseAccessPoint(const std::weak_ptr<Join>& weak) {
    auto join = weak.lock();
    if (!join || join->finished) return;
    listAccessPoints(join->device, [this, weak](std::vector<NmAccessPoint> aps) {
      auto join = weak.lock();
      if (!join || join->finished) return;
      for (const auto& ap : aps) {
        if (join->matches(ap.ssid)) {
          activate(join, ap.ssid, ap.path);
          return;
        }
      }
      if (!join->byPrefix) {
        // Not seen (a hidden network, or not scanned yet): NetworkManager looks for it by its SSID.
        activate(join, join->name, "/");
        return;
      }
      waitForAccessPoint(join);
    });
  }

  // A join by prefix that saw no match waits for one to appear, within the scan bound.
  void waitForAccessPoint(const std::shared_ptr<Join>& join) {
    std::weak_ptr<Join> weak = join;
    const std::string rule = "type='signal',sender='" + std::string(kNmService) + "',interface='" + kNmWirelessInterface +
                             "',member='AccessPointAdded',path='" + join->device + "'";
    // This match doubles as the mark that the join is still waiting; the callbacks below do
    // nothing once it has been reset.
    join->accessPointMatch = dbus::addMatch(bus, rule, [this, weak](sd_bus_message* m) {
      const char* path = nullptr;
      if (sd_bus_message_read(m, "o", &path) <= 0 || path == nullptr) return;
      readAccessPoint(path, [this, weak](std::optional<NmAccessPoint> ap) {
        auto join = weak.lock();
        // Several new access points may be read at the same time. The first that fits resets the
        // match, so a second reply stops here and cannot start another activation.
        if (!join || join->finished || !join->accessPointMatch || !ap || !join->matches(ap->ssid)) return;
        join->accessPointMatch.reset();
        join->timer.cancel();
        activate(join, ap->ssid, ap->path);
      });
    });
    // Checking the match as well as finished keeps a timer that fires late from failing a join
    // that has already moved on to activation.
    join->timer = TimerService::shared().schedule(connection, secondsToDuration(options.scanTimeout), [this, weak] {
      auto join = weak.lock();
      if (!join || join->finished || !join->accessPointMatch) return;
      finish(join, nmError(kVanyxNetworkManagerErrorNetworkNotFound, "No network's name starts with " + join->name + "."));
    });
  }

  // Takes the SSID and an access point path, where "/" leaves the choice to NetworkManager. The
  // SSID is stored in the join first, because the later steps log and record it.
  void activate(const std::shared_ptr<Join>& join, const std::string& ssid, const std::string& accessPoint) {
    join->ssid = ssid;
    const std::string uuid = nmLowerCase(VanyxSDKDevice::vanyxsdk_generateUUID());
    // The join gives up its password here. The copy lives on in the append closure, which must be
    // able to write the same settings twice if the older method is needed.
    const std::string password = std::move(join->password);
    join->password.clear();
    // Writes the settings as a{sa{sv}}, a map from group name to properties. r carries the first
    // negative result through the rest: if "connection" fails, the later groups write nothing and
    // the error is returned.
    auto append = [ssid, uuid, password](sd_bus_message* m) -> int {
      int r = sd_bus_message_open_container(m, 'a', "{sa{sv}}");
      // Writes one map entry: the group's name and then its a{sv}. Three levels are involved but
      // only two are closed here, the inner array and the entry; the outer array is closed after
      // the last group.
      auto group = [&](const char* name, const std::function<int()>& entries) {
        if (r < 0) return;
        r = sd_bus_message_open_container(m, 'e', "sa{sv}");
        if (r >= 0) r = sd_bus_message_append(m, "s", name);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = entries();
        if (r >= 0) r = sd_bus_message_close_container(m);
        if (r >= 0) r = sd_bus_message_close_container(m);
      };
      group("connection", [&] {
        // Never joined again by itself: the connection exists for this pairing only.
        return sd_bus_message_append(m, "{sv}{sv}{sv}{sv}", "type", "s", "802-11-wireless", "id", "s", ssid.c_str(),
                                     "uuid", "s", uuid.c_str(), "autoconnect", "b", 0);
      });
      // The variant is opened by hand to carry the SSID as a byte array, since an SSID may hold
      // bytes that are not valid UTF-8 and a D-Bus string cannot.
      group("802-11-wireless", [&] {
        int q = sd_bus_message_open_container(m, 'e', "sv");
        if (q >= 0) q = sd_bus_message_append(m, "s", "ssid");
        if (q >= 0) q = sd_bus_message_open_container(m, 'v', "ay");
        if (q >= 0) q = nmAppendBytes(m, ssid);
        if (q >= 0) q = sd_bus_message_close_container(m);
        if (q >= 0) q = sd_bus_message_close_container(m);
        if (q >= 0) q = sd_bus_message_append(m, "{sv}", "mode", "s", "infrastructure");
        return q;
      });
      // An empty password means an open network: the security group is left out altogether instead
      // of being sent with an empty key.
      if (!password.empty()) {
        group("802-11-wireless-security", [&] {
          return sd_bus_message_append(m, "{sv}{sv}", "key-mgmt", "s", "wpa-psk", "psk", "s", password.c_str());
        });
      }
      if (r >= 0) r = sd_bus_message_close_container(m);
      return r;
    };
    std::weak_ptr<Join> weak = join;
    // Volatile where NetworkManager can (1.16 on): the connection, and the key in it, is never written to
    // disk and goes when it is deactivated. An older NetworkManager saves it until the helper deletes it.
    call(kNmManagerPath, kNmManagerInterface, "AddAndActivateConnection2",
         [append, device = join->device, accessPoint](sd_bus_message* m) {
           int r = append(m);
           if (r >= 0) r = sd_bus_message_append(m, "oo", device.c_str(), accessPoint.c_str());
           if (r >= 0) r = sd_bus_message_append(m, "a{sv}", 1, "persist", "s", "volatile");
           return r;
         },
         [this, weak, append, device = join->device, accessPoint](sd_bus_message* reply) {
           auto error = dbus::replyError(reply);
           // Only an unknown method leads to the older call. Other errors, such as a refused
           // permission, go to activated, which answers the join with them.
           if (!error || error->name != "org.freedesktop.DBus.Error.UnknownMethod") {
             activated(weak, reply);
             return;
           }
           call(kNmManagerPath, kNmManagerInterface, "AddAndActivateConnection",
                [append, device, accessPoint](sd_bus_message* m) {
                  int r = append(m);
                  if (r >= 0) r = sd_bus_message_append(m, "oo", device.c_str(), accessPoint.c_str());
                  return r;
                },
                [this, weak](sd_bus_message* legacyReply) { activated(weak, legacyReply); });
         });
  }

  // The answer of AddAndActivateConnection(2): the connection made and its activation.
  void activated(const std::weak_ptr<Join>& weak, sd_bus_message* reply) {
    auto join = weak.lock();
    // Both pointers point into the reply and are good only as long as it is, so they are copied
    // into strings before this method returns.
    const char* settingsPath = nullptr;
    const char* activePath = nullptr;
    auto error = dbus::replyError(reply);
    if (!error &&
        (sd_bus_message_read(reply, "oo", &settingsPath, &activePath) <= 0 || !settingsPath || !activePath)) {
      error = dbus::ErrorReply{"org.freedesktop.DBus.Error.InvalidSignature", "The reply cannot be read."};
    }
    if (error) {
      if (join) finish(join, nmRequestError(*error));
      return;
    }
    // Recorded before the check on the join, because the connection exists in NetworkManager from
    // this moment whether or not anyone still waits for it.
    made.push_back({join ? join->ssid : std::string(), settingsPath, activePath});
    if (!join || join->finished) return;
    join->activePath = activePath;
    waitForActivation(join);
  }

  // Signals, property changes and the first read all report here, and the first final state wins.
  // Other states are steps on the way and are ignored. After deactivation the connection is
  // already down, so forget only deletes its settings.
  void onActiveState(const std::weak_ptr<Join>& weak, int64_t state) {
    auto join = weak.lock();
    if (!join || join->finished) return;
    if (state == kNmActiveActivated) {
      finish(join, std::nullopt);
    } else if (state == kNmActiveDeactivated) {
      forget(join->activePath, false);
      finish(join, nmError(kVanyxNetworkManagerErrorActivationFailed, "The network refused the join."));
    }
  }

  // Listens in two ways, to StateChanged and to PropertiesChanged, and also reads the state once.
  // The same state arriving twice is harmless, because finish has released the join by then.
  void waitForActivation(const std::shared_ptr<Join>& join) {
    std::weak_ptr<Join> weak = join;
    const std::string on = "type='signal',sender='" + std::string(kNmService) + "',path='" + join->activePath + "'";
    join->stateMatch =
        dbus::addMatch(bus, on + ",interface='" + kNmActiveInterface + "',member='StateChanged'", [this, weak](sd_bus_message* m) {
          uint32_t state = 0;
          uint32_t reason = 0;
          if (sd_bus_message_read(m, "uu", &state, &reason) > 0) onActiveState(weak, state);
        });
    join->propertiesMatch = dbus::addMatch(
        bus, on + ",interface='org.freedesktop.DBus.Properties',member='PropertiesChanged'",
        [this, weak](sd_bus_message* m) {
          const char* interface = nullptr;
          // The signal comes from the object path, which carries several interfaces; only changes
          // of the active connection's own interface may be read as its state.
          if (sd_bus_message_read(m, "s", &interface) <= 0 || interface == nullptr ||
              std::string(interface) != kNmActiveInterface) {
            return;
          }
          dbus::PropertyMap changed;
          if (!dbus::readProperties(m, changed)) return;
          if (auto state = nmIntegerProperty(changed, "State")) onActiveState(weak, *state);
        });
    join->timer = TimerService::shared().schedule(connection, secondsToDuration(options.activationTimeout), [this, weak] {
      auto join = weak.lock();
      if (!join || join->finished) return;
      // The activation may still be under way, so it is stopped before the settings are deleted.
      // forget comes before finish, so the clean-up is requested before the completion runs.
      forget(join->activePath, true);
      finish(join, nmError(kVanyxNetworkManagerErrorTimeout, "The network did not become active in time."));
    });
    // Read after subscribing, so that a change between the two is not missed.
    dbus::getAllProperties(
        bus, kNmService, join->activePath, kNmActiveInterface,
        [this, weak](const dbus::PropertyMap& properties, const std::optional<dbus::ErrorReply>& error) {
          // A failed read does not fail the join; the signals or the timer still settle it.
          if (error) return;
          if (auto state = nmIntegerProperty(properties, "State")) onActiveState(weak, *state);
        },
        kNmCallTimeoutUs);
  }

  // Deletes a connection this helper made (found by its active connection), deactivating it first when asked.
  void forget(const std::string& activePath, bool deactivate) {
    auto it = std::find_if(made.begin(), made.end(), [&](const Made& m) { return m.activePath == activePath; });
    if (it == made.end()) return;
    // Copied before the erase, which would leave the iterator invalid. Taking the entry out first
    // also means a second forget finds nothing and deletes nothing twice.
    Made connectionMade = *it;
    made.erase(it);
    remove(connectionMade, deactivate);
  }

  // Delete is sent from the reply to DeactivateConnection, so the two keep their order, and it is
  // sent even if that reply is an error. The result of Delete is ignored: a volatile connection
  // may already have gone with its deactivation.
  void remove(const Made& connectionMade, bool deactivate) {
    auto deleteSettings = [this, settingsPath = connectionMade.settingsPath](sd_bus_message*) {
      call(settingsPath, kNmConnectionInterface, "Delete", {}, [](sd_bus_message*) {});
    };
    if (!deactivate) {
      deleteSettings(nullptr);
      return;
    }
    call(kNmManagerPath, kNmManagerInterface, "DeactivateConnection",
         [active = connectionMade.activePath](sd_bus_message* m) { return sd_bus_message_append(m, "o", active.c_str()); },
         deleteSettings);
  }
};

std::shared_ptr<VanyxNetworkManager> VanyxNetworkManager::create(VanyxNetworkManagerOptions options) {
  auto impl = std::make_shared<Impl>();
  impl->options = std::move(options);
  Impl* raw = impl.get();
  // Impl owns the connection, so the callback gets a bare pointer; a shared_ptr would form a cycle
  // and Impl would never be freed. The options are moved in first because busAddress is read from
  // them here.
  impl->connection = std::make_shared<dbus::Connection>(impl->options.busAddress, [raw](sd_bus* bus) { raw->bus = bus; });
  return std::shared_ptr<VanyxNetworkManager>(new VanyxNetworkManager(std::move(impl)));
}

VanyxNetworkManager::~VanyxNetworkManager() {
  // Joins still waiting are answered as the helper goes (their subscriptions end on the bus thread).
  impl_->connection->stop([impl = impl_.get()](sd_bus*) {
    // finish erases from impl->joins, so the loop walks a copy, which also keeps each join alive
    // while it is being answered.
    auto joins = impl->joins;
    for (const auto& join : joins) {
      impl->finish(join, nmError(kVanyxNetworkManagerErrorUnavailable, "The NetworkManager helper was removed."));
    }
  });
}

void VanyxNetworkManager::connectWifiWithSSID(const std::string& ssid, const std::string& password,
                                              Completion completion) {
  auto join = std::make_shared<Impl::Join>();
  join->name = ssid;
  join->password = password;
  join->completion = std::move(completion);
  // The join is filled in completely before it is handed over; from here on only the bus thread
  // touches it.
  impl_->connection->async([impl = impl_.get(), join] { impl->startJoin(join); });
}

void VanyxNetworkManager::connectWifiWithSSIDPrefix(const std::string& prefix, const std::string& password,
                                                    Completion completion) {
  auto join = std::make_shared<Impl::Join>();
  join->name = prefix;
  join->byPrefix = true;
  join->password = password;
  join->completion = std::move(completion);
  impl_->connection->async([impl = impl_.get(), join] { impl->startJoin(join); });
}

// Leaves only networks that this helper joined; for another SSID nothing happens. Entries are
// taken out of the list before their removal is requested, so calling this twice does not delete a
// connection twice. Several entries can share one SSID, and all of them go.
void VanyxNetworkManager::disconnectWifiWithSSID(const std::string& ssid) {
  impl_->connection->async([impl = impl_.get(), ssid] {
    std::vector<Impl::Made> leaving;
    auto& made = impl->made;
    for (auto it = made.begin(); it != made.end();) {
      if (it->ssid == ssid) {
        leaving.push_back(*it);
        it = made.erase(it);
      } else {
        ++it;
      }
    }
    for (const auto& connectionMade : leaving) impl->remove(connectionMade, true);
  });
}

std::optional<VanyxWifiNetwork> VanyxNetworkManager::currentNetwork() {
  struct Answer {
    std::mutex mutex;
    std::optional<VanyxWifiNetwork> network;
  };
  // Shared with the callbacks and not kept on the stack, because a reply may arrive after the wait
  // has timed out and still write into it. The mutex covers that late write.
  auto answer = std::make_shared<Answer>();
  // The option is in seconds: 1.5 becomes 1500 ms.
  const auto bound = std::chrono::milliseconds(int64_t(impl_->options.lookupTimeout * 1000));
  bool answered = impl_->connection->await(
      [impl = impl_.get(), answer](sd_bus* bus, std::function<void()> done) {
        if (bus == nullptr) {
          done();
          return;
        }
        impl->findWifiDevice([impl, answer, done](std::optional<std::string> device, std::optional<VanyxError>) {
          if (!device) {
            done();
            return;
          }
          impl->activeAccessPoint(*device, [answer, done](std::optional<NmAccessPoint> ap) {
            // An access point without an SSID gives no network. done is called on every path,
            // since a path without it would hold the caller until the bound.
            if (ap && !ap->ssid.empty()) {
              std::lock_guard lock(answer->mutex);
              answer->network = VanyxWifiNetwork{ap->ssid, ap->bssid};
            }
            done();
          });
        });
      },
      bound);
  if (!answered) return std::nullopt;
  std::lock_guard lock(answer->mutex);
  return answer->network;
}

// Waits until NetworkManager answers a ping, or ten seconds at most. An error reply ends the wait
// as well, and the caller is not told which of these happened.
void VanyxNetworkManager::flush() {
  impl_->connection->await(
      [impl = impl_.get()](sd_bus* bus, std::function<void()> done) {
        if (bus == nullptr) {
          done();
          return;
        }
        impl->call(kNmManagerPath, "org.freedesktop.DBus.Peer", "Ping", {}, [done](sd_bus_message*) { done(); });
      },
      std::chrono::seconds(10));
}

namespace {

struct SystemNetworkManager {
  std::mutex mutex;
  bool enabled = true;
  // Set when the bus has been asked, whatever the answer, so a system without NetworkManager is
  // not probed on every call.
  bool probed = false;
  std::shared_ptr<VanyxNetworkManager> instance;
};

SystemNetworkManager& systemNetworkManager() {
  static NeverDestroyed<SystemNetworkManager> slot;
  return *slot;
}

// Whether NetworkManager owns its name on the system bus now (asked once, with a short bound).
bool networkManagerOnSystemBus() {
  dbus::Connection probe("", nullptr);
  // Shared and atomic because a reply may come after the two-second wait has ended, while this
  // function is reading the value.
  auto owned = std::make_shared<std::atomic<bool>>(false);
  probe.await(
      [owned](sd_bus* bus, std::function<void()> done) {
        if (bus == nullptr) {
          done();
          return;
        }
        dbus::call(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kNmService); },
            [owned, done](sd_bus_message* reply) {
              // sd-bus stores a D-Bus boolean in an int, so a bool here would be too small for
              // what it writes.
              int has = 0;
              if (!dbus::replyError(reply) && sd_bus_message_read(reply, "b", &has) > 0) *owned = has != 0;
              done();
            },
            1'000'000);
      },
      std::chrono::seconds(2));
  return *owned;
}

}  // namespace

// Disabling drops the slot's reference and forgets the probe, so the first request after enabling
// asks the bus again. Whoever still holds the instance keeps it alive. Enabling when already
// enabled changes nothing.
void vanyxsdk_setNetworkManagerEnabled(bool enabled) {
  auto& slot = systemNetworkManager();
  std::lock_guard lock(slot.mutex);
  slot.enabled = enabled;
  if (!enabled) slot.instance.reset();
  if (!enabled) slot.probed = false;
}

// The lock is held during the probe, so concurrent first callers wait for its result and share one
// instance. Null means disabled or not found on the bus.
std::shared_ptr<VanyxNetworkManager> vanyxsdk_systemNetworkManager() {
  auto& slot = systemNetworkManager();
  std::lock_guard lock(slot.mutex);
  if (!slot.enabled) return nullptr;
  if (!slot.probed) {
    slot.probed = true;
    if (networkManagerOnSystemBus()) {
      VANYX_LOGI(kNmLogModule, "NetworkManager is on the system bus: it joins hotspots and tells the Wi-Fi network");
      slot.instance = VanyxNetworkManager::create();
    }
  }
  return slot.instance;
}

}  // namespace vanyx
