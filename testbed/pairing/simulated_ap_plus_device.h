// A simulated AP+ device: a hotspot device (SimulatedHotspotDevice) whose TLS-PSK session is keyed either
// with a key it derives itself from its PIN (PBKDF2-HMAC-SHA-256 over the PIN with its uuid as salt, 1024
// rounds, 37 bytes; its uuid is the PSK identity), as on the PIN-keyed port, or with the devices' default
// key. Over TLS it answers "query_dev", "query_netcfg_stat" (its current stage, status and type) and
// "get_wifi_list" (one network whose name holds a bare backslash, as such devices write it), and takes the
// configuration message (type 20) and the reset (type 29). Once configured it can join the router: a LAN
// device with its uuid that broadcasts type 19 with "active" 0 and answers the type-66 state and log
// queries and the reset.
//
// Addresses are loopback only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "testbed/lan/simulated_lan_device.h"
#include "testbed/pairing/simulated_hotspot_device.h"

namespace vanyx::testbed {

struct SimulatedApPlusDeviceOptions {
  std::string uuid = "applus-uuid-1";
  std::string pin;  // empty: the session uses the devices' default key and identity
  size_t pskLength = 37;  // bytes of the key derived from the PIN
  std::string host = "127.0.9.1";
  std::string version = "3.5";
  std::string productKey = "applus-pk";
  Value apConfigType = 1;
  Value sl;                      // the announced security level; null: none
  Value combosFlag = 8 | 16 | 32;  // the Wi-Fi list, state and log queries
  int active = 0;                // "active" of its device information
  Bytes sendKey;                 // the key of the LAN frames inside the TLS session
  // The state it reports before and after it took a configuration ("data" of "netcfg_stat_rpt").
  Value stateBefore = Value{{"stage", 0}, {"status", 0}, {"type", 1}};
  Value stateAfter = Value{{"stage", 0}, {"status", 0}, {"type", 0}};
  bool answerWifiList = true;
  Value wifiList;  // the networks it lists, as JSON; null: one network whose name holds a bare backslash
  bool answerState = true;

  // On the router.
  std::string lanHost = "127.0.9.7";
  std::string lanKey = "applus-lan-key16";  // the key of its type-66 frames (the phone's activation key)
  Bytes broadcastKey;                       // the key of its type-19 broadcast
  Value lanState = Value{{"stage", 2}, {"status", 3}, {"type", 0}};
  Value logData = Value::array({Value{{"dt", 2}, {"tp", 0}, {"re", 3}, {"u", 1}}});
};

class SimulatedApPlusDevice {
 public:
  explicit SimulatedApPlusDevice(SimulatedApPlusDeviceOptions options);
  ~SimulatedApPlusDevice();
  SimulatedApPlusDevice(const SimulatedApPlusDevice&) = delete;
  SimulatedApPlusDevice& operator=(const SimulatedApPlusDevice&) = delete;

  // Starts listening for the phone's TLS sessions (again after each one ends). False when it cannot.
  bool start();
  void stop();
  std::string tlsPortText() const;
  const SimulatedApPlusDeviceOptions& options() const;
  SimulatedHotspotDevice& hotspot();

  // The key it derives from its PIN (empty without a PIN).
  static Bytes derivePsk(const std::string& pin, const std::string& uuid, size_t length);
  // Changes the state it reports over TLS from now on.
  void setState(const Value& state);
  // Its type-17 announcement (no PIN-keyed start) to the phone's UDP server.
  void announce(const std::string& toHost, uint16_t toPort);

  // What arrived over TLS.
  std::vector<SimulatedHotspotDevice::Message> tlsReceived(uint32_t type) const;
  // The TLS reports of a "reqType" it was asked for (type 30).
  std::vector<Value> tlsQueries(const std::string& reqType) const;
  int sessionsServed() const;
  bool sessionOpen() const;
  // The router credentials it decoded from the configuration message, or null.
  Value configuration() const;

  // Joins the router: starts the LAN device (false when it cannot bind).
  bool joinRouter();
  SimulatedLanDevice* lan();
  // Its type-19 broadcast with "active" 0 to the phone.
  void broadcastOnLan(const std::string& toHost, uint16_t toPort, const Value& extra = Value());
  // The type-66 requests of the phone on the LAN, by "reqType".
  std::vector<Value> lanRequests(const std::string& reqType) const;

  struct State;

 private:
  SimulatedApPlusDeviceOptions options_;
  std::shared_ptr<State> state_;
  std::unique_ptr<SimulatedHotspotDevice> hotspot_;
  std::unique_ptr<SimulatedLanDevice> lan_;
};

}  // namespace vanyx::testbed
