// A simulated device on its own hotspot, as the phone meets it during AP and 4G gateway pairing: it
// announces itself (type 17), reads the phone's UDP configuration messages (type 1 in the clear, 20 under
// the devices' send key), accepts the phone's TCP connection and speaks TLS-PSK as the client, and answers
// what the phone sends there (device information, time, schema, queries, 4G settings) with 0x6699 frames
// of its own making. Once configured it can "join the router" as a SimulatedLanDevice.
//
// Addresses are loopback only: the phone's broadcasts reach it through the LoopbackDatagramRouter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "testbed/device_tls/psk_tls_device.h"
#include "testbed/lan/simulated_lan_device.h"

namespace vanyx::testbed {

struct SimulatedHotspotDeviceOptions {
  std::string uuid = "hotspot-uuid";
  Value apConfigType = 0;  // the announced "apConfigType"
  Value sl;                // the announced security level; null: none announced
  Value combosFlag;        // the announced "CombosFlag"; null: none announced
  std::string version = "3.5";
  std::string host = "127.0.0.1";  // the "ip" it announces and sends from
  Bytes sendKey;                   // the devices' shared key of type-20 messages and of its TLS frames
  PskTlsDevice::Options tls;

  Value deviceInfo = Value{{"devId", "hotspot-dev"}, {"productKey", "hotspot-pk"}};
  Value wifiList = Value::array({Value{{"ssid", "home"}, {"rssi", -40}, {"sec", 4}}});
  Value logData = Value::array({"boot", "join failed"});
  // Pairing-state reports ("data" of "netcfg_stat_rpt") sent once the credentials arrived.
  std::vector<Value> reportsAfterCredentials;
  // The answer to 4G settings, merged into {"reqType": "ap_cfg_4g"}; null: no answer.
  Value gatewayAnswer;
  bool answerQueries = true;
  // Non-zero: every answer carries this return code and `errorText` instead of a body.
  uint32_t returnCode = 0;
  std::string errorText = "radio broken";
  // After a session ends, waits for the phone's next one (a phone that re-opens its session) until stopped.
  bool servesAgain = false;
  // Answers of a device built on this one, asked first for each message that arrives over TLS: it fills
  // `answers` with frames to send back (type, payload after a return code of 0) and returns true when it
  // took the message. Runs on the session thread.
  std::function<bool(uint32_t type, const Value& body, std::vector<std::pair<uint32_t, Bytes>>& answers)> answerHook;
};

class SimulatedHotspotDevice {
 public:
  explicit SimulatedHotspotDevice(SimulatedHotspotDeviceOptions options);
  ~SimulatedHotspotDevice();
  SimulatedHotspotDevice(const SimulatedHotspotDevice&) = delete;
  SimulatedHotspotDevice& operator=(const SimulatedHotspotDevice&) = delete;

  // Binds its UDP port and starts waiting for the phone's TLS connection. False when it cannot bind.
  bool start();
  void stop();
  uint16_t udpPort() const;
  std::string tlsPortText() const;
  const SimulatedHotspotDeviceOptions& options() const;

  // Its type-17 announcement to the phone's UDP server; `extra` entries are added or replace others, and
  // `fromHost` (loopback) sends it from another address than its own.
  void announce(const std::string& toHost, uint16_t toPort, const Value& extra = Value(),
                const std::string& fromHost = "");
  // Its type-21 report of a failed configuration (under the send key).
  void sendErrorReport(const std::string& toHost, uint16_t toPort, const Value& body);

  // How frames are written to the TLS session.
  enum class WriteShape {
    OnePerRecord,    // each frame in a record of its own
    SplitInThree,    // each frame over three records
    Joined,          // all frames in one record
    OddHexMarkers,   // one record each, with marker bytes at odd hex offsets inside the frame
  };
  // Pairing-state reports ("data" of "netcfg_stat_rpt") on the open session.
  void sendStateReports(const std::vector<Value>& data, WriteShape shape);

  struct Message {
    uint32_t type = 0;
    Value body;  // decoded JSON, null when the payload was none
  };
  // What arrived over UDP and over TLS, in order.
  std::vector<Message> udpReceived() const;
  std::vector<Message> tlsReceived() const;
  std::vector<Message> tlsReceived(uint32_t type) const;
  bool sessionOpen() const;
  int sessionsServed() const;  // sessions that finished their handshake
  int handshakeResult() const;  // 0 after a good handshake, the mbedTLS error after a failed one

  // The device on the router: a LAN device with this device's uuid, not yet active.
  std::unique_ptr<SimulatedLanDevice> joinRouter(SimulatedLanDeviceOptions options) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vanyx::testbed
