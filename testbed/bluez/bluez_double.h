// The bluetoothd a BlueZ radio test talks to, by parameter: the project's stand-in driving the virtual air
// (bluez_stand_in.h), or python-dbusmock's bluez5 template with the LE behaviour it lacks added through
// dbusmock's own calls (bluez_gatt_double.py). Each runs on a private bus of its own. A test adds
// peripherals, makes them refuse, notify and end notifications, and reads what was written to them the same
// way on either, so one suite holds the radio to two independent doubles.
//
// Each double keeps its own manual clock for the life of the double.
//
// Every peripheral has service FD50 with 2B10 (notify), 2B11 (write, write without response) and 2B12
// (read, value 01 02), is connectable, and is heard by a discovery.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "platform/bluetooth/ble_uuid.h"

namespace vanyx {
class BluezRadio;
}

namespace vanyx::testbed {

enum class BluezDoubleKind { standIn, dbusmock };
std::string bluezDoubleName(BluezDoubleKind kind);
inline std::ostream& operator<<(std::ostream& out, BluezDoubleKind kind) { return out << bluezDoubleName(kind); }

struct BluezPeerSpec {
  std::optional<std::string> name;          // none: the peripheral has no name
  std::map<uint16_t, Bytes> manufacturer;   // company identifier -> the bytes after it
};

class BluezDouble {
 public:
  static std::unique_ptr<BluezDouble> make(BluezDoubleKind kind);
  virtual ~BluezDouble() = default;

  // False when the double could not be started (its bus or process).
  virtual bool running() const = 0;
  virtual const std::string& busAddress() const = 0;

  // A new peripheral; answers the identifier the radio gives it.
  virtual std::string addPeer(const BluezPeerSpec& spec) = 0;
  // Returns once what the radio sent the double so far is answered and the radio has handled the answers
  // (and, for the stand-in, the air has carried one round of adverts).
  virtual void settle(BluezRadio& radio) = 0;

  // Refuses every call of `member` ("ReadValue", "StartDiscovery"...) with the D-Bus error `name` and
  // `text`, until called again with an empty name.
  virtual void failNext(const std::string& member, const std::string& name, const std::string& text) = 0;
  // Holds the calls of `member` ("StartDiscovery", "StopDiscovery", "ReadValue") from now on: bluetoothd has
  // taken each and it is on its way (what bluetoothd refuses beside it, it refuses with InProgress), but it is
  // carried out and answered only when the hold ends (`hold` false), in order.
  virtual void holdReplies(const std::string& member, bool hold) = 0;
  // The peer answers reads and write requests with this ATT error; 0: it answers them.
  virtual void setAttError(const std::string& identifier, int code) = 0;
  // The peer notifies `value` on `characteristic`, when subscribed.
  virtual void notify(const std::string& identifier, const BleUuid& characteristic, const Bytes& value) = 0;
  // bluetoothd ends every notification of the peer on its own (Notifying turns false).
  virtual void endNotifications(const std::string& identifier) = 0;
  // The adapter's Discovering is signalled, as another client's discovery starting or ending does.
  virtual void announceDiscovering(bool discovering) = 0;
  // The adapter's Discovering as bluetoothd holds it: a client's start turns it on, the last stop off.
  virtual bool discovering() = 0;
  // How many calls of `member` ("StopDiscovery"...) bluetoothd got so far, refused ones included.
  virtual size_t calls(const std::string& member) = 0;
  // Moves the double's manual clock (the one the radio's timers run on) on by `d`, then settles.
  virtual void passTime(BluezRadio& radio, std::chrono::milliseconds d) = 0;
  // The values written to 2B11 of the peer, requests and writes without response, in order (hex).
  virtual std::vector<std::string> writes(const std::string& identifier) = 0;
};

}  // namespace vanyx::testbed
