// A simulated Wi-Fi device (or gateway) on the local network: serves TCP sessions on 127.0.0.N:<port> with
// the real frames and key agreement of its protocol version, sends discovery datagrams and DP reports, and
// can misbehave on request (stop answering, wrong proof, bad HMAC, split or joined writes). A gateway also
// runs scenes: it answers command types 17 (gateway scene number) and 19 (local scene) with the body it ran.
//
// Its firmware side takes an image from the phone: it answers the information query (22) and the start
// command (26), whose fields it checks, then asks for the image block by block (27 {"file_offset",
// "data_block_len"}), places each raw block the phone sends back (27) at its offset, and once it holds
// "otaFileLen" bytes whose MD5 is the one it expects, reports the end (28). A script makes it ask wrongly or
// fall silent.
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
  // While unactivated: the key the phone's pairing requests come under, the phone's activation key (a
  // started SDK holds one from its credentials); empty: the all-zero key of a phone that holds none.
  Bytes activationKey;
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

// How the firmware side asks for the image.
enum class SimulatedFirmwareScript {
  Normal,            // blocks in order, the last one short
  RepeatBlock,       // asks for the first block twice, then goes on
  OutOfOrder,        // asks for the blocks from the last to the first
  OnePastEnd,        // the last request ends one byte past the image
  HugeOffset,        // offset 2^64 - 1 with length 2 (wraps around when added)
  NegativeOffset,    // offset -1
  FractionalOffset,  // offset 0.5
  TextOffset,        // offset "abc"
  DecimalText,       // offsets and lengths as decimal text ("0", "1024")
  Silence,           // answers the start command, then asks for nothing
  DropSession,       // closes the session after the first block arrived
  EarlyEnd,          // reports the end after the first block
};

// What the firmware side saw.
struct SimulatedFirmwareReport {
  Value startBody;                  // the last start command's body (null: none)
  std::vector<std::string> startFaults;  // fields of that body that were missing or of the wrong kind
  size_t announcedLength = 0;       // its "otaFileLen"
  std::vector<std::pair<uint64_t, uint64_t>> asked;  // offset and length of each block request sent (as numbers)
  size_t blocksReceived = 0;
  size_t wrongBlocks = 0;           // blocks whose length was not the one asked for, or that came unasked
  Bytes image;                      // the image reassembled so far
  bool complete = false;            // the whole length arrived and its MD5 matched
  bool md5Mismatch = false;         // the whole length arrived with another MD5
  bool endSent = false;             // the end (28) went out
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
  // A gateway answers a "subdevPing" (type 64, {"data": {"nodeId"}}) for this node with a
  // "subdev_online_stat_report" listing it online or offline; a node it does not know gets no report.
  void setSubDeviceOnline(const std::string& nodeId, bool online);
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

  // ---- firmware side ----
  void setFirmwareScript(SimulatedFirmwareScript script);
  void setFirmwareBlockSize(size_t bytes);          // 1024 by default
  void setFirmwareExpectedMd5(std::string md5Hex);  // the MD5 the whole image must have (lower-case hex)
  void setFirmwareInfo(Value answer);               // the answer body of command 22
  SimulatedFirmwareReport firmwareReport() const;
  // Sends a frame of `type` with a JSON body on the open session (a block request or end the phone did not
  // expect).
  void sendFirmwareFrame(uint32_t type, const Value& body);

  // What the device saw.
  std::vector<uint32_t> receivedTypes() const;
  size_t framesWritten() const;      // frames this device has finished writing to its session
  std::vector<uint32_t> receivedIndexes() const;
  int connectionCount() const;      // sessions accepted, counting those the system has completed
  bool agreementDone() const;     // a key agreement finished with a verified app proof
  std::vector<Bytes> randomsA() const;  // random A of each key agreement the phone started, as decrypted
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
