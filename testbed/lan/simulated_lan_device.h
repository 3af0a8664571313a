// A simulated Wi-Fi device (or gateway) on the local network: serves TCP sessions on 127.0.0.N:<port> with
// the real frames and key agreement of its protocol version, sends discovery datagrams and DP reports, and
// can misbehave on request (stop answering, wrong proof, bad HMAC, split or joined writes). A gateway also
// runs scenes: it answers command types 17 (gateway scene number) and 19 (local scene) with the body it ran.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx::testbed {

struct SimulatedLanDeviceOptions {
  std::string devId = "sim-device";
  std::string version = "3.3";  // "3.1" .. "3.5"
  std::string localKey = "0123456789abcdef";
  std::string host = "127.0.0.2";  // loopback address the device listens and sends from
  uint16_t port = 0;               // TCP port; 0 picks a free one
  Bytes broadcastKey;              // the shared key of discovery broadcasts
  bool gateway = false;            // answers type-16 sub-device queries and type-64 messages
  bool unactivated = false;        // also reads requests under the empty local key (pairing requests)
  Value dps = Value{{"1", true}, {"2", 25}};
  int64_t reportTimeBase = 1700000000;  // a report's "t" is this plus its sequence number (seconds)
  // Answers of request types the device does not serve itself (a router's broadband exchange, see
  // simulated_router.h): called on the device's thread with the request's type and decoded body; a result
  // that is not null is sent back as the answer's body, under the key the request came under.
  std::function<Value(uint32_t type, const Value& body)> scriptedAnswer;
  // The fallback: the answer body to a request of a type the device does not answer itself (null: an empty
  // answer). Unlike `scriptedAnswer` it never replaces a built-in answer. Runs on the device's thread.
  std::function<Value(uint32_t type, const Value& body)> answerBody;
};

class SimulatedLanDevice {
 public:
  explicit SimulatedLanDevice(SimulatedLanDeviceOptions options);
  ~SimulatedLanDevice();
  SimulatedLanDevice(const SimulatedLanDevice&) = delete;
  SimulatedLanDevice& operator=(const SimulatedLanDevice&) = delete;

  // Starts listening. False when the address cannot be bound.
  bool start();
  void stop();
  const std::string& host() const;
  uint16_t port() const;
  const SimulatedLanDeviceOptions& options() const;

  // Discovery datagram of type 0 (plain), 19 (legacy, broadcast key) or 35 (3.5 frame, broadcast key) to
  // toHost:toPort, claiming `claimedIp` (default: the device's own host) and the given "active" state;
  // `extra` entries are added to (or replace those of) the body.
  void sendDiscovery(int type, const std::string& toHost, uint16_t toPort, const std::string& claimedIp = "",
                     int active = 2, const Value& extra = Value());
  // A plain discovery datagram (type 0) whose body is `jsonText` as given, from the device's host.
  void sendDiscoveryText(const std::string& toHost, uint16_t toPort, const std::string& jsonText);
  // The actions on the session below include a connection the system has completed and the device has not
  // accepted yet: the app may see its connection open before the device thread runs.
  // A DP report (type 8) on the open session; `replayLast` sends the previous report's bytes again.
  void sendReport(const Value& dps);
  void replayLastReport();
  // A report (type 8) whose content is `fields` ("dps" and, say, "cid" or "devId"): at 3.4 and later the
  // report's "data", below it merged into the report body.
  void sendReportWith(const Value& fields);
  // A report whose HMAC is wrong and an authentic one after it, in one write (3.4: a reader must judge each
  // frame of a read on its own).
  void sendTamperedThenGoodReport(const Value& tamperedDps, const Value& goodDps);
  // A gateway message (type 64) with the given JSON body, e.g. a "subdev_online_stat_report".
  void sendGatewayMessage(const Value& body);
  // Ends the open session from the device side.
  void dropConnection();

  // Misbehaviour switches.
  void setAnswering(bool on);        // off: requests are read and ignored
  void setWrongProof(bool on);       // the device's proof in the key agreement is wrong
  void setBadHmac(bool on);          // 3.4 frames carry a wrong HMAC (from the device's next action on)
  void setSplitWrites(bool on);      // every frame is written in two parts, a moment apart
  void setJoinReportToAnswer(bool on);  // a query's answer and a report go out in one write
  void setReturnCode(uint32_t code);    // return code of the next answers (0: success)
  void setRefusedTypes(std::vector<uint32_t> types);  // requests of these types are answered with code 1

  // What the device saw.
  std::vector<uint32_t> receivedTypes() const;
  size_t framesWritten() const;      // frames this device has finished writing to its session
  std::vector<uint32_t> receivedIndexes() const;
  int connectionCount() const;      // sessions accepted, counting those the system has completed
  bool agreementDone() const;     // a key agreement finished with a verified app proof
  Value lastCommandDps() const;   // DPs of the last type-7/13 command
  Value lastCommandBody() const;  // JSON of the last type-7/13 command (an envelope from 3.4 on)
  std::optional<uint32_t> lastCommandSequence() const;  // that command's header "s", when it had a header
  // Type and decoded JSON body (null when none) of each request the device handled while answering,
  // key agreement excluded.
  std::vector<std::pair<uint32_t, Value>> receivedRequests() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vanyx::testbed
