/*
 * Plays a smart device on a TCP port for tests: it takes app connections, cuts the bytes into
 * frames, decodes them by the rules of the configured protocol version and writes back answers,
 * reports or firmware block requests. One network thread runs the io_context and works on the
 * session, its keys and the firmware plan. Public methods post work to that thread, or take the
 * mutex to change settings and copy out what was recorded. A type 3 request followed by type 5
 * replaces the local key with a session key. A type 26 request starts a firmware run, in which
 * each type 27 block leads to the next step.
 */
#include "testbed/lan/simulated_lan_device.h"

#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <limits>
#include <future>
#include <thread>

#include "testbed/lan/lan_device_codec.h"

namespace vanyx::testbed {

using namespace testbed::lan;
using asio::ip::tcp;
using asio::ip::udp;

namespace {

// std::stod reads the leading number, so "3.4" and "3.4.1" both give 3.4. Text without a leading
// number throws and becomes 0, which puts the device under the rules for the oldest versions.
double versionNumber(const std::string& v) {
  try {
    return std::stod(v);
  } catch (...) {
    return 0;
  }
}

// Most significant byte first: 0x01020304 becomes 01 02 03 04.
Bytes u32(uint32_t v) { return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes jsonBytes(const Value& v) { return toBytes(v.dump()); }

std::string md5Hex(const Bytes& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char buffer[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two digits per byte keep leading zeros, so 0x0a gives "0a", and the three-byte buffer holds
    // them with the terminator. The digits are lower case, which matters because the result is
    // compared as text with the expected digest.
    std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
    hex += buffer;
  }
  return hex;
}

// One block request of the firmware side: the fields as sent, and the range they stand for when valid.
struct BlockAsk {
  // JSON values rather than integers, so that a script can put -1, 0.5 or text on the wire while o
  // and l keep the range used for checking.
  Value offset;
  Value length;
  uint64_t o = 0;
  uint64_t l = 0;
  // False marks a request that no block can satisfy: firmwareBlock counts whatever arrives for it
  // as wrong.
  bool valid = true;
};

// Reads four bytes without a bounds check, so the caller must have checked the length. The callers
// in handle() require more than 15 bytes and read bytes 7 to 10.
uint32_t readBigEndian(const Bytes& b, size_t offset) {
  return (uint32_t{b[offset]} << 24) | (uint32_t{b[offset + 1]} << 16) | (uint32_t{b[offset + 2]} << 8) |
         uint32_t{b[offset + 3]};
}

}  // namespace

// Handlers capture a shared_ptr to this object, so a pending accept or read keeps it alive until
// that handler has run. It must therefore be created through make_shared.
struct SimulatedLanDevice::Impl : std::enable_shared_from_this<SimulatedLanDevice::Impl> {
  SimulatedLanDeviceOptions options;
  // Declared ahead of the acceptor and the session because members are destroyed in reverse order
  // and sockets need their context to outlive them.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::shared_ptr<tcp::socket> session;
  std::thread thread;
  std::array<uint8_t, 4096> readBuffer{};
  // Made anew for each connection, so that half a frame left by an old one cannot run into the
  // bytes of the next.
  std::unique_ptr<StreamCutter> cutter;

  mutable std::mutex mutex;  // guards everything below, read by the test thread
  // Counts writeRaw calls that found a session, not protocol frames: an answer joined with a
  // report adds one.
  size_t framesWritten = 0;
  bool answering = true, wrongProof = false, badHmac = false, splitWrites = false, joinReport = false;
  uint32_t returnCode = 0;
  std::vector<uint32_t> refusedTypes;  // request types answered with return code 1
  std::vector<uint32_t> types, indexes;
  int connections = 0;
  bool agreed = false;
  Value lastDps;
  Value lastCommand;                         // JSON of the last type-7/13 command, after its header
  std::optional<uint32_t> lastCommandSeq;    // the header's s of that command, when it had a header
  std::vector<std::pair<uint32_t, Value>> requests;  // type and decoded JSON body (null: none) of each request handled
  // The device's current state: commands and sendReport merge into it, and requests of type 10 and
  // 18 are answered from it.
  Value dps;
  std::map<std::string, bool> subDeviceOnline;  // a gateway's sub-devices by node id, answered to "subdevPing"
  // Firmware side: settings and what it saw (guarded by mutex), and its run (network thread).
  SimulatedFirmwareScript firmwareScript = SimulatedFirmwareScript::Normal;
  size_t firmwareBlockSize = 1024;
  std::string firmwareMd5;
  Value firmwareInfo = Value{{"baselineVer", "40.00"}, {"devAttribute", 3},   {"cadVer", "1.0.1"},
                             {"cdVer", "1.0.2"},       {"modules_online", true}, {"modules_softVer", "1.2.3"},
                             {"hid", "aa:bb:cc:dd:ee:ff"}, {"protocolVer", "3.3"}};
  SimulatedFirmwareReport firmware;
  // The requests of the current run in sending order; nextAsk is the index of the one to send
  // next.
  std::vector<BlockAsk> plan;
  size_t nextAsk = 0;
  // The request whose block is awaited. It is empty between runs, so a block nobody asked for is
  // counted as wrong.
  std::optional<BlockAsk> outstanding;
  // One flag per image byte. Flags rather than a byte count let repeated and out-of-order blocks
  // be judged correctly.
  std::vector<bool> covered;
  // Session state (network thread).
  Bytes randomA, randomB, nonceN;
  std::vector<Bytes> randomsA;  // every random A read (under mutex)
  // Empty until an agreement finishes; sessionKey() then falls back to the local key.
  std::optional<Bytes> realKey;
  // Not reset by a new connection, so sequence numbers and report times keep rising over the life
  // of the device.
  uint32_t reportSeq = 0;
  // Kept as finished frame bytes, so a replay repeats the old sequence number and time exactly.
  Bytes lastReport;

  double version() const { return versionNumber(options.version); }
  // The small tolerance keeps a version that equals the limit on the upper side, whatever rounding
  // its decimal text went through.
  bool gcm() const { return version() >= 3.5 - 1e-6; }
  // True from 3.4 up to just below 3.5. When both this and gcm() are false, the older frame form
  // without an HMAC key applies.
  bool hmacForm() const { return !gcm() && version() >= 3.4 - 1e-6; }
  Bytes localKey() const { return toBytes(options.localKey); }
  Bytes sessionKey() const { return realKey ? *realKey : localKey(); }

  void accept() {
    auto socket = std::make_shared<tcp::socket>(io);
    acceptor.async_accept(*socket, [self = shared_from_this(), socket](const asio::error_code& ec) {
      // Closing the acceptor ends up here. No further accept is started, which lets run() return.
      if (ec) return;
      self->adopt(socket);
      self->accept();
    });
  }

  // A new connection becomes the session; an older one is closed.
  void adopt(const std::shared_ptr<tcp::socket>& socket) {
    asio::error_code ignored;
    // The closed socket's pending read completes with an error, which ends its read loop.
    if (session) session->close(ignored);
    socket->set_option(tcp::no_delay(true), ignored);
    session = socket;
    cutter = std::make_unique<StreamCutter>(gcm());
    // A new connection starts under the local key and has to go through the agreement again.
    realKey.reset();
    {
      std::lock_guard lock(mutex);
      ++connections;
    }
    read(socket);
  }

  // Takes the connections the system has completed but this thread has not accepted yet. The app sees its
  // connection open as soon as the system completes it, possibly before the device thread gets to run: what
  // a test asks of the session (a report, a message, its end) has to reach such a connection too. The
  // acceptor is non-blocking, so this returns once nothing is waiting; the pending asynchronous accept goes
  // on waiting for later ones.
  void adoptWaitingConnections() {
    for (;;) {
      auto socket = std::make_shared<tcp::socket>(io);
      asio::error_code ec;
      acceptor.accept(*socket, ec);
      if (ec) return;
      // When several connections are waiting, each replaces the one before, so the last becomes
      // the session, yet all of them are counted.
      adopt(socket);
    }
  }

  void read(const std::shared_ptr<tcp::socket>& socket) {
    socket->async_read_some(asio::buffer(readBuffer), [self = shared_from_this(), socket](const asio::error_code& ec,
                                                                                          size_t n) {
      // A read of a replaced socket may already have completed without error; its bytes must not
      // reach the cutter of the new session.
      if (ec || socket != self->session) return;
      self->cutter->add(self->readBuffer.data(), n);
      while (auto frame = self->cutter->take()) self->handle(*frame);
      // Checked again because handle() can end the session, as the DropSession script does.
      if (socket == self->session) self->read(socket);
    });
  }

  // Writes block the network thread, so frames leave whole and in call order. Without a session
  // the bytes are dropped and not counted. The mutex must not be held by the caller, since it is
  // taken here and std::mutex is not recursive.
  void writeRaw(const Bytes& bytes) {
    if (!session) return;
    asio::error_code ec;
    bool split;
    {
      std::lock_guard lock(mutex);
      split = splitWrites;
    }
    // A frame of 101 bytes goes out as 50 and 51; one of 8 bytes or fewer is sent whole.
    if (split && bytes.size() > 8) {
      size_t half = bytes.size() / 2;
      asio::write(*session, asio::buffer(bytes.data(), half), ec);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));  // lets the first part arrive on its own
      asio::write(*session, asio::buffer(bytes.data() + half, bytes.size() - half), ec);
    } else {
      asio::write(*session, asio::buffer(bytes), ec);
    }
    std::lock_guard lock(mutex);
    ++framesWritten;
  }

  // A device frame carrying `plain` (the payload before encryption) and a return code.
  Bytes deviceFrame(uint32_t index, uint32_t type, uint32_t code, const Bytes& plain, bool useLocalKey = false,
                    const std::optional<Bytes>& keyOverride = std::nullopt) {
    // An override wins over useLocalKey, which wins over the session key.
    Bytes key = keyOverride ? *keyOverride : useLocalKey ? localKey() : sessionKey();
    // Here the return code travels inside the encrypted part, as four bytes ahead of the content;
    // the other forms hand it to legacyFrame separately.
    if (gcm()) return gcmFrame(index, type, concat(u32(code), plain), key);
    if (hmacForm()) {
      // An empty payload stays empty instead of being encrypted; payloadPlain mirrors this when
      // reading.
      Bytes payload = plain.empty() ? Bytes{} : ecbEncrypt(plain, key);
      Bytes frame = legacyFrame(index, type, code, payload, key);
      bool bad;
      {
        std::lock_guard lock(mutex);
        // Needs a finished agreement. keyAgreementStart clears realKey before it answers, so the
        // type 4 frame keeps a good HMAC and the handshake can still succeed.
        bad = badHmac && realKey;
      }
      if (bad) frame[frame.size() - 10] ^= 0x5A;
      return frame;
    }
    // From 3.3 on the content is encrypted, below that it is sent as it is. This form uses the
    // local key unless an override is given.
    Bytes payload = (version() >= 3.3 - 1e-6 && !plain.empty()) ? ecbEncrypt(plain, keyOverride.value_or(localKey())) : plain;
    return legacyFrame(index, type, code, payload, std::nullopt);
  }

  Bytes reportFrame(const Value& reportDps) { return reportFrameWith(Value{{"dps", reportDps}}); }

  // A report whose content is `fields` (with "dps"): at 3.4 and later the "data" of the report, below it
  // the report itself next to the device's id and time (which `fields` may replace).
  Bytes reportFrameWith(const Value& fields) {
    // Raised first, so the first report carries 1: with a time base of 1000 its time is 1001.
    ++reportSeq;
    Value json;
    if (version() >= 3.4 - 1e-6) {
      json = Value{{"protocol", 4}, {"t", options.reportTimeBase + reportSeq}, {"data", fields}};
    } else {
      json = Value{{"devId", options.devId}, {"t", options.reportTimeBase + reportSeq}};
      json.update(fields);
    }
    Bytes header = versionHeader(options.version, reportSeq, 0);
    // In these two forms the version header is encrypted together with the JSON.
    if (gcm() || hmacForm()) return deviceFrame(0, 8, 0, concat(header, jsonBytes(json)));
    // Built without deviceFrame, because here the header has to stay readable ahead of the
    // encrypted JSON. deviceFrame would encrypt both at 3.3 and neither below it.
    return legacyFrame(0, 8, 0, concat(header, ecbEncrypt(jsonBytes(json), localKey())), std::nullopt);
  }

  // Empty bytes mean a request without content, while nullopt means decryption failed. A GCM
  // payload was already opened when its frame was parsed.
  std::optional<Bytes> payloadPlain(const AppFrame& f, const Bytes& key) {
    if (gcm()) return f.payload;
    if (f.payload.empty()) return Bytes{};
    if (hmacForm() || version() >= 3.3 - 1e-6) return ecbDecrypt(f.payload, key);
    return f.payload;
  }

  // DP commands below 3.2: from 3.1 the version text, a 16-character signature and the Base64 of the
  // encrypted JSON; below 3.1 the lower-case hex text of the encrypted JSON.
  std::optional<Bytes> oldDpCommandPlain(const Bytes& payload) {
    const std::string text(payload.begin(), payload.end());
    // For version "3.1" this is 3 + 16 = 19, so the Base64 text starts at index 19 and a payload
    // of 19 characters or fewer is refused.
    const size_t skip = options.version.size() + 16;
    std::optional<Bytes> cipher;
    if (version() >= 3.1 - 1e-6) {
      if (text.size() <= skip || text.compare(0, options.version.size(), options.version) != 0) return std::nullopt;
      cipher = base64Decode(text.substr(skip));
    } else {
      cipher = hexDecode(text);
    }
    if (!cipher) return std::nullopt;
    return ecbDecrypt(*cipher, localKey());
  }

  void handle(const Bytes& frame) {
    std::optional<AppFrame> f;
    if (gcm()) {
      f = parseGcmAppFrame(frame, sessionKey());
      // After an agreement a frame may still come under the local key, for instance when the app
      // starts a new agreement on the same connection.
      if (!f && realKey) f = parseGcmAppFrame(frame, localKey());
    } else if (hmacForm()) {
      f = parseLegacyAppFrame(frame, sessionKey());
      if (!f && realKey) f = parseLegacyAppFrame(frame, localKey());
    } else {
      f = parseLegacyAppFrame(frame, std::nullopt);
    }
    // Frames that do not parse are dropped before anything is recorded.
    if (!f) return;
    bool answer;
    uint32_t code;
    {
      std::lock_guard lock(mutex);
      // Recorded ahead of the answering check, so a silent device still shows what reached it. The
      // decoded requests are stored further down and miss such frames.
      types.push_back(f->type);
      indexes.push_back(f->index);
      answer = answering;
      code = returnCode;
      if (code == 0 && std::find(refusedTypes.begin(), refusedTypes.end(), f->type) != refusedTypes.end()) code = 1;
    }
    if (!answer) return;
    // Key agreement and firmware blocks branch off before the return code is looked at, so a
    // refusal setting does not affect them.
    if (f->type == 3) return keyAgreementStart(*f);
    if (f->type == 5) return keyAgreementFinish(*f);
    if (f->type == 27) {
      // A firmware block: raw bytes, not JSON.
      auto block = payloadPlain(*f, sessionKey());
      if (block) firmwareBlock(*block);
      return;
    }

    const bool dpCommand = f->type == 7 || f->type == 13;
    std::optional<Bytes> plain;
    std::optional<uint32_t> headerSeq;
    if (dpCommand && !gcm() && !hmacForm() && version() < 3.2 - 1e-6) {
      plain = oldDpCommandPlain(f->payload);
    } else if (dpCommand && !gcm() && !hmacForm() && version() >= 3.2 - 1e-6 && f->payload.size() > 15) {
      // Legacy DP command: the version header stays in the clear ahead of the encrypted JSON.
      headerSeq = readBigEndian(f->payload, 7);
      plain = ecbDecrypt(Bytes(f->payload.begin() + 15, f->payload.end()), localKey());
    } else {
      plain = payloadPlain(*f, sessionKey());
      // Here the header is found only after decryption. Its first character is the '3' of the
      // version, whereas a JSON object starts with a brace, so one byte tells them apart.
      if (plain && dpCommand && plain->size() > 15 && (*plain)[0] == '3') {
        headerSeq = readBigEndian(*plain, 7);
        plain->erase(plain->begin(), plain->begin() + 15);
      }
    }
    Value body;
    // The last argument turns exceptions off: malformed text gives a discarded value, which the
    // next step turns into null.
    if (plain && !plain->empty()) body = Value::parse(plain->begin(), plain->end(), nullptr, false);
    if (body.is_discarded()) body = Value();
    std::optional<Bytes> requestKey;  // the key the request came under, when it was not the session's
    if (body.is_null() && options.unactivated && !dpCommand) {
      // Not activated yet: the app has no local key for it, so its pairing requests come under the phone's
      // activation key (the all-zero key when it holds none).
      const Bytes pairingKey = options.activationKey.empty() ? Bytes(16, 0) : options.activationKey;
      plain = payloadPlain(*f, pairingKey);
      if (plain && !plain->empty()) body = Value::parse(plain->begin(), plain->end(), nullptr, false);
      if (body.is_discarded()) body = Value();
      // Remembered only if this key produced readable JSON, so that the scripted answer goes back
      // under the key the app used.
      if (!body.is_null()) requestKey = pairingKey;
    }
    // Newer commands wrap their content: {"data":{"dps":{"1":true}}} and {"dps":{"1":true}} both
    // end up here as {"dps":{"1":true}}.
    const Value cmd = dpCommand && body.is_object() && body.contains("data") ? body["data"] : body;
    const bool dpsCommand = dpCommand && cmd.is_object() && cmd.contains("dps");
    {
      // One step, so that whoever sees the request also sees what it commanded.
      std::lock_guard lock(mutex);
      requests.emplace_back(f->type, body);
      if (dpsCommand) {
        lastDps = cmd["dps"];
        lastCommand = body;
        lastCommandSeq = headerSeq;
        // Merges by key: a state of {"1":false,"2":5} commanded with {"1":true} becomes
        // {"1":true,"2":5}.
        dps.update(cmd["dps"]);
      }
    }
    // A script takes precedence over the built-in answers, and a null from it falls through to
    // them. The mutex is free during the call, so the callback may use the locking getters, but
    // not connectionCount(), which waits for this same thread.
    if (!dpCommand && code == 0 && options.scriptedAnswer) {
      Value scripted = options.scriptedAnswer(f->type, body);
      if (!scripted.is_null()) {
        writeRaw(deviceFrame(f->index, f->type, 0, jsonBytes(scripted), false, requestKey));
        return;
      }
    }
    // A command is answered by a report of the commanded values rather than by a frame of its own
    // type. One without "dps" gets no answer.
    if (dpCommand) {
      if (dpsCommand) {
        Bytes report = reportFrame(cmd["dps"]);
        lastReport = report;
        writeRaw(report);
      }
      return;
    }
    Value reply = Value::object();
    if (code != 0) {
      writeRaw(deviceFrame(f->index, f->type, code, toBytes("device refused")));
      return;
    }
    if (f->type == 10 || f->type == 18) {
      std::lock_guard lock(mutex);
      reply = Value{{"devId", options.devId}, {"dps", dps}};
    } else if (f->type == 16 && options.gateway) {
      reply = Value{{"cid", body.is_object() ? body.value("cid", "") : ""}, {"dps", Value{{"1", false}}}};
    } else if (f->type == 64 && options.gateway) {
      reply = Value{{"reqType", body.is_object() ? body.value("reqType", "") : ""}, {"success", true}};
    } else if (f->type == 9) {
      // Null becomes an empty payload below, unlike the default reply, which is an empty JSON
      // object.
      reply = Value();
    } else if ((f->type == 17 || f->type == 19) && options.gateway) {
      // A scene run (by gateway scene number, or a local scene by id): the gateway confirms what it ran.
      reply = body.is_object() ? body : Value::object();
    } else if (f->type == 22) {
      std::lock_guard lock(mutex);
      reply = firmwareInfo;
    } else if (f->type == 26) {
      // Must run without the mutex held, because it takes it itself.
      firmwareStart(body);
      reply = Value::object();
    } else if (options.answerBody) {
      // Reached only for types that no branch above has claimed.
      reply = options.answerBody(f->type, body);
    }
    Bytes out = deviceFrame(f->index, f->type, 0, reply.is_null() ? Bytes{} : jsonBytes(reply));
    bool join;
    {
      std::lock_guard lock(mutex);
      join = joinReport && f->type == 10;
    }
    if (join) {
      Value reportDps;
      {
        std::lock_guard lock(mutex);
        reportDps = dps;
      }
      // Both frames go to one writeRaw call, answer first, so the app has to separate them from a
      // single stretch of bytes.
      out = concat(out, reportFrame(reportDps));
    }
    writeRaw(out);
    // Comes after the answer is written, so the phone sees its start command confirmed before the
    // first block request.
    if (f->type == 26) askNextBlock();
    if (f->type == 64 && options.gateway && body.is_object() && body.value("reqType", "") == "subdevPing") {
      // The gateway asks its sub-device and reports what it found in its own message.
      const Value data = body.value("data", Value::object());
      const std::string node = data.is_object() && data.contains("nodeId") && data["nodeId"].is_string()
                                   ? data["nodeId"].get<std::string>()
                                   : std::string();
      std::optional<bool> online;
      {
        std::lock_guard lock(mutex);
        if (auto it = subDeviceOnline.find(node); it != subDeviceOnline.end()) online = it->second;
      }
      // A node that setSubDeviceOnline was not called for gets the plain answer but no status
      // message.
      if (online) {
        // The state is the key of the list: node "n1" set online gives {"online":["n1"]}.
        const Value lists{{*online ? "online" : "offline", Value::array({node})}};
        writeRaw(deviceFrame(0, 64, 0, jsonBytes(Value{{"reqType", "subdev_online_stat_report"}, {"data", lists}})));
      }
    }
  }

  // ---- firmware side (network thread) ----

  // Checks the start command and plans the block requests for its "otaFileLen".
  void firmwareStart(const Value& body) {
    std::vector<std::string> faults;
    // Records the name of each key that is absent or fails its check; a body that is not an object
    // fails them all. Faults are only reported: the run is still planned from the length.
    auto need = [&](const char* key, auto check) {
      if (!body.is_object() || !body.contains(key) || !check(body[key])) faults.push_back(key);
    };
    need("otaChannel", [](const Value& v) { return v.is_number_integer(); });
    need("otaVersion", [](const Value& v) { return v.is_string(); });
    need("isDiffOta", [](const Value& v) { return v.is_number_integer() && (v == 0 || v == 1); });
    need("subdevID", [](const Value& v) { return v == Value(""); });
    need("otaFileLen", [](const Value& v) { return v.is_number_unsigned() && v.get<uint64_t>() > 0; });
    // Optional, so it counts as a fault only when present with a type other than text.
    if (body.is_object() && body.contains("fileHmac") && !body["fileHmac"].is_string()) faults.push_back("fileHmac");
    const uint64_t n = body.is_object() && body.contains("otaFileLen") && body["otaFileLen"].is_number_unsigned()
                           ? body["otaFileLen"].get<uint64_t>()
                           : 0;
    SimulatedFirmwareScript script;
    size_t blockSize;
    {
      std::lock_guard lock(mutex);
      // Starts from a fresh report, so nothing of an earlier run shows in this one.
      firmware = SimulatedFirmwareReport{};
      firmware.startBody = body;
      firmware.startFaults = faults;
      firmware.announcedLength = static_cast<size_t>(n);
      firmware.image.assign(static_cast<size_t>(n), 0);
      script = firmwareScript;
      // At least 1, because a block size of 0 would keep the planning loop below from advancing.
      blockSize = std::max<size_t>(firmwareBlockSize, 1);
    }
    // Same size as the image, so the one bounds check in firmwareBlock covers both.
    covered.assign(static_cast<size_t>(n), false);
    plan.clear();
    nextAsk = 0;
    outstanding.reset();
    auto numeric = [](uint64_t o, uint64_t l) { return BlockAsk{Value(o), Value(l), o, l, true}; };
    std::vector<BlockAsk> inOrder;
    // The last block takes what is left: 2500 bytes in blocks of 1024 give (0, 1024), (1024, 1024)
    // and (2048, 452).
    for (uint64_t o = 0; o < n; o += blockSize) inOrder.push_back(numeric(o, std::min<uint64_t>(blockSize, n - o)));
    switch (script) {
      case SimulatedFirmwareScript::Normal:
      case SimulatedFirmwareScript::DropSession:
      case SimulatedFirmwareScript::EarlyEnd:
        // These scripts share one plan; DropSession and EarlyEnd part from Normal only once a
        // block has arrived.
        plan = inOrder;
        break;
      case SimulatedFirmwareScript::RepeatBlock:
        plan = inOrder;
        // Asks for the first block twice: offsets 0, 0, 1024, 2048 in the example above.
        if (!plan.empty()) plan.insert(plan.begin(), plan.front());
        break;
      case SimulatedFirmwareScript::OutOfOrder:
        plan.assign(inOrder.rbegin(), inOrder.rend());
        break;
      case SimulatedFirmwareScript::OnePastEnd:
        plan = inOrder;
        if (!plan.empty()) {
          // The last request grows from (2048, 452) to (2048, 453) and ends one past the 2500
          // bytes. Both l and the JSON length change, as one is checked and the other is sent.
          plan.back().l += 1;
          plan.back().length = Value(plan.back().l);
        }
        break;
      case SimulatedFirmwareScript::HugeOffset:
        // In 64-bit arithmetic this offset plus 2 wraps round to 1, so a phone that compares the
        // sum with the image size would find it in range.
        plan = {BlockAsk{Value(std::numeric_limits<uint64_t>::max()), Value(2), 0, 0, false}};
        break;
      case SimulatedFirmwareScript::NegativeOffset:
        plan = {BlockAsk{Value(-1), Value(blockSize), 0, 0, false}};
        break;
      case SimulatedFirmwareScript::FractionalOffset:
        plan = {BlockAsk{Value(0.5), Value(blockSize), 0, 0, false}};
        break;
      case SimulatedFirmwareScript::TextOffset:
        plan = {BlockAsk{Value("abc"), Value(blockSize), 0, 0, false}};
        break;
      case SimulatedFirmwareScript::DecimalText:
        plan = inOrder;
        for (auto& ask : plan) {
          // Only the sent form becomes text; o and l stay numeric, so the blocks that arrive are
          // still checked and stored.
          ask.offset = std::to_string(ask.o);
          ask.length = std::to_string(ask.l);
        }
        break;
      case SimulatedFirmwareScript::Silence:
        // The plan stays empty, so askNextBlock returns at once and the start command is the only
        // thing answered.
        break;
    }
  }

  void askNextBlock() {
    if (nextAsk >= plan.size()) return;
    BlockAsk ask = plan[nextAsk++];
    outstanding = ask;
    {
      std::lock_guard lock(mutex);
      // Invalid requests are left out, since their o and l are placeholders and not the values
      // sent.
      if (ask.valid) firmware.asked.emplace_back(ask.o, ask.l);
    }
    writeRaw(deviceFrame(0, 27, 0, jsonBytes(Value{{"file_offset", ask.offset}, {"data_block_len", ask.length}})));
  }

  void firmwareBlock(const Bytes& block) {
    SimulatedFirmwareScript script;
    {
      std::lock_guard lock(mutex);
      script = firmwareScript;
      ++firmware.blocksReceived;
      // A block counts only if it answers a valid request with exactly the length asked for and
      // fits the image. A wrong one still uses up its request: the plan moves on and those bytes
      // stay uncovered unless another request covers them.
      if (!outstanding || !outstanding->valid || block.size() != outstanding->l ||
          outstanding->o + outstanding->l > firmware.image.size()) {
        ++firmware.wrongBlocks;
      } else {
        std::copy(block.begin(), block.end(), firmware.image.begin() + static_cast<std::ptrdiff_t>(outstanding->o));
        std::fill(covered.begin() + static_cast<std::ptrdiff_t>(outstanding->o),
                  covered.begin() + static_cast<std::ptrdiff_t>(outstanding->o + outstanding->l), true);
      }
    }
    // Cleared whether the block was right or wrong, so a second block for the same request counts
    // as wrong.
    outstanding.reset();
    if (script == SimulatedFirmwareScript::DropSession) {
      asio::error_code ignored;
      if (session) session->close(ignored);
      // With the session gone, read() does not start another read once handle() returns.
      session.reset();
      return;
    }
    // Announces the end after the first block, whatever is still missing from the image.
    if (script == SimulatedFirmwareScript::EarlyEnd) return sendEnd();
    if (nextAsk < plan.size()) return askNextBlock();
    // Carried out of the locked block because sendEnd() takes the same mutex.
    bool ok = false;
    {
      std::lock_guard lock(mutex);
      const bool whole = std::all_of(covered.begin(), covered.end(), [](bool b) { return b; });
      if (whole) {
        // Without an expected digest a whole image is enough.
        const bool md5Ok = firmwareMd5.empty() || md5Hex(firmware.image) == firmwareMd5;
        firmware.complete = md5Ok;
        firmware.md5Mismatch = !md5Ok;
        ok = md5Ok;
      }
    }
    // An image that is not whole or not the expected one is not reported: the phone finds the device silent.
    if (ok) sendEnd();
  }

  void sendEnd() {
    writeRaw(deviceFrame(0, 28, 0, jsonBytes(Value::object())));
    std::lock_guard lock(mutex);
    firmware.endSent = true;
  }

  void keyAgreementStart(const AppFrame& f) {
    realKey.reset();
    // A GCM payload arrives already opened but still holds random A in its own ECB encryption,
    // hence the second decryption two lines on. In the other forms a single decryption yields it.
    auto encryptedA = gcm() ? std::optional<Bytes>(f.payload) : ecbDecrypt(f.payload, localKey());
    if (!encryptedA) return;
    auto a = gcm() ? ecbDecrypt(*encryptedA, localKey()) : encryptedA;
    // The steps that follow index 16 bytes, so any other length ends the agreement without an
    // answer.
    if (!a || a->size() != 16) return;
    randomA = *a;
    {
      std::lock_guard lock(mutex);
      randomsA.push_back(randomA);
    }
    // For GCM the nonce is the encrypted random A as it was sent, otherwise the plain one. Both
    // the proof and the session key are built on it, so the two sides must pick the same.
    nonceN = gcm() ? Bytes(encryptedA->begin(), encryptedA->begin() + 16) : randomA;
    randomB = randomBytes(16);
    // Shows the app that the device holds the local key; it follows the 16 bytes of random B in
    // the answer.
    Bytes proof = hmac(nonceN, localKey());
    {
      std::lock_guard lock(mutex);
      if (wrongProof) proof[0] ^= 0xFF;
    }
    writeRaw(deviceFrame(f.index, 4, 0, concat(randomB, proof), true));
  }

  void keyAgreementFinish(const AppFrame& f) {
    // A finish without an earlier start has nothing to check against.
    if (randomB.empty()) return;
    auto appProof = gcm() ? std::optional<Bytes>(f.payload) : ecbDecrypt(f.payload, localKey());
    // The app must return the HMAC of random B under the local key. On a mismatch the function
    // returns before a key is set.
    if (!appProof || *appProof != hmac(randomB, localKey())) return;
    Bytes x(16);
    // Mixes both sides' values byte by byte, for example 0x0F ^ 0xF0 = 0xFF, so neither side alone
    // determines the key.
    for (size_t i = 0; i < 16; ++i) x[i] = nonceN[i] ^ randomB[i];
    if (gcm()) {
      // The first 12 bytes of the nonce serve as the GCM initialization vector, and only the first
      // 16 bytes of the result, the length of x, become the key.
      Bytes sealed = gcmEncrypt(x, localKey(), Bytes(nonceN.begin(), nonceN.begin() + 12), {});
      realKey = Bytes(sealed.begin(), sealed.begin() + 16);
    } else {
      Bytes c = ecbEncrypt(x, localKey());
      realKey = Bytes(c.begin(), c.begin() + 16);
    }
    std::lock_guard lock(mutex);
    // Not cleared by a later connection, so it says that some agreement has finished, not that the
    // current session has one.
    agreed = true;
  }
};

SimulatedLanDevice::SimulatedLanDevice(SimulatedLanDeviceOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->options = std::move(options);
  impl_->dps = impl_->options.dps;
}

SimulatedLanDevice::~SimulatedLanDevice() { stop(); }

bool SimulatedLanDevice::start() {
  asio::error_code ec;
  auto address = asio::ip::make_address(impl_->options.host, ec);
  if (ec) return false;
  impl_->acceptor.open(tcp::v4(), ec);
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  impl_->acceptor.bind(tcp::endpoint(address, impl_->options.port), ec);
  if (ec) return false;
  impl_->acceptor.listen(8, ec);
  if (ec) return false;
  // Required by adoptWaitingConnections, whose accept would otherwise block the network thread
  // when nobody is waiting.
  impl_->acceptor.non_blocking(true, ec);
  if (ec) return false;
  // With port 0 the system picks a free one; storing it lets port() return the real number.
  impl_->options.port = impl_->acceptor.local_endpoint().port();
  // Queued before the thread starts, because run() returns at once when it has no work.
  impl_->accept();
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
  return true;
}

void SimulatedLanDevice::stop() {
  // Makes a second call, or one on a device that was not started, do nothing.
  if (!impl_->thread.joinable()) return;
  asio::post(impl_->io, [impl = impl_] {
    asio::error_code ignored;
    impl->acceptor.close(ignored);
    if (impl->session) impl->session->close(ignored);
    impl->session.reset();
    // With every socket closed the pending handlers finish as cancelled and run() returns; stopping the
    // context instead would leave them (and the references they hold) behind.
  });
  // Must not be reached from a callback on the network thread, which would then be joining itself.
  impl_->thread.join();
}

const std::string& SimulatedLanDevice::host() const { return impl_->options.host; }
uint16_t SimulatedLanDevice::port() const { return impl_->options.port; }
const SimulatedLanDeviceOptions& SimulatedLanDevice::options() const { return impl_->options; }

// Sends from a socket of its own on the caller's thread, so it needs neither start() nor a
// session. A given claimedIp makes the body name an address other than the one the datagram is
// sent from.
void SimulatedLanDevice::sendDiscovery(int type, const std::string& toHost, uint16_t toPort,
                                       const std::string& claimedIp, int active, const Value& extra) {
  const auto& o = impl_->options;
  Value body{{"gwId", o.devId},         {"ip", claimedIp.empty() ? o.host : claimedIp},
             {"version", o.version},    {"active", active},
             {"productKey", "simprod"}, {"encrypt", true}};
  // Applied last, so extra can replace the standard fields as well as add to them.
  if (extra.is_object()) body.update(extra);
  Bytes json = jsonBytes(body);
  Bytes datagram;
  if (type == 35) {
    // Type 35 is sealed with GCM and carries a zero return code ahead of the JSON; type 19 uses
    // ECB, and the remaining types go out in the clear.
    datagram = gcmFrame(0, 35, concat(u32(0), json), o.broadcastKey);
  } else if (type == 19) {
    datagram = legacyFrame(0, 19, 0, ecbEncrypt(json, o.broadcastKey), std::nullopt);
  } else {
    datagram = legacyFrame(0, static_cast<uint32_t>(type), 0, json, std::nullopt);
  }
  asio::io_context io;
  udp::socket socket(io);
  asio::error_code ec;
  socket.open(udp::v4(), ec);
  // Bound to the device's host so the datagram comes from that address; port 0 takes any free
  // source port.
  socket.bind(udp::endpoint(asio::ip::make_address(o.host), 0), ec);
  socket.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::make_address(toHost), toPort), 0, ec);
}

void SimulatedLanDevice::sendDiscoveryText(const std::string& toHost, uint16_t toPort, const std::string& jsonText) {
  // The text goes out unparsed, so a test can send content that is not valid JSON.
  const Bytes datagram = legacyFrame(0, 0, 0, Bytes(jsonText.begin(), jsonText.end()), std::nullopt);
  asio::io_context io;
  udp::socket socket(io);
  asio::error_code ec;
  socket.open(udp::v4(), ec);
  socket.bind(udp::endpoint(asio::ip::make_address(impl_->options.host), 0), ec);
  socket.send_to(asio::buffer(datagram), udp::endpoint(asio::ip::make_address(toHost), toPort), 0, ec);
}

void SimulatedLanDevice::sendReport(const Value& dps) {
  asio::post(impl_->io, [impl = impl_, dps] {
    // Comes first because writeRaw drops what it is given when there is no session.
    impl->adoptWaitingConnections();
    {
      std::lock_guard lock(impl->mutex);
      // Merged before the report is sent, so that a query that follows is answered with the
      // reported values.
      impl->dps.update(dps);
    }
    impl->lastReport = impl->reportFrame(dps);
    impl->writeRaw(impl->lastReport);
  });
}

void SimulatedLanDevice::sendReportWith(const Value& fields) {
  asio::post(impl_->io, [impl = impl_, fields] {
    impl->adoptWaitingConnections();
    // Leaves the stored state alone: a later type 10 request does not show these fields.
    impl->lastReport = impl->reportFrameWith(fields);
    impl->writeRaw(impl->lastReport);
  });
}

void SimulatedLanDevice::sendTamperedThenGoodReport(const Value& tamperedDps, const Value& goodDps) {
  asio::post(impl_->io, [impl = impl_, tamperedDps, goodDps] {
    impl->adoptWaitingConnections();
    // The tampered report is built first and takes the lower sequence number; only the good one is
    // kept for replay. Both leave in one write, so the app has to recover within a single stretch
    // of bytes.
    Bytes tampered = impl->reportFrame(tamperedDps);
    tampered[tampered.size() - 10] ^= 0x5A;  // inside the HMAC, as setBadHmac does
    impl->lastReport = impl->reportFrame(goodDps);
    impl->writeRaw(concat(tampered, impl->lastReport));
  });
}

void SimulatedLanDevice::setSubDeviceOnline(const std::string& nodeId, bool online) {
  std::lock_guard lock(impl_->mutex);
  impl_->subDeviceOnline[nodeId] = online;
}

void SimulatedLanDevice::sendGatewayMessage(const Value& body) {
  asio::post(impl_->io, [impl = impl_, body] {
    impl->adoptWaitingConnections();
    // Index 0, as in the other frames the device sends unasked.
    impl->writeRaw(impl->deviceFrame(0, 64, 0, jsonBytes(body)));
  });
}

void SimulatedLanDevice::replayLastReport() {
  asio::post(impl_->io, [impl = impl_] {
    impl->adoptWaitingConnections();
    if (!impl->lastReport.empty()) impl->writeRaw(impl->lastReport);
  });
}

void SimulatedLanDevice::dropConnection() {
  asio::post(impl_->io, [impl = impl_] {
    impl->adoptWaitingConnections();
    asio::error_code ignored;
    // The acceptor stays open, unlike in stop(), so the app can connect again.
    if (impl->session) impl->session->close(ignored);
    impl->session.reset();
  });
}

void SimulatedLanDevice::setAnswering(bool on) {
  std::lock_guard lock(impl_->mutex);
  // While off, frames are still listed in receivedTypes(), but key agreement goes unanswered as
  // well.
  impl_->answering = on;
}
void SimulatedLanDevice::setWrongProof(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->wrongProof = on;
}
void SimulatedLanDevice::setBadHmac(bool on) {
  // Applied in order with the device's own work, so frames already being answered keep the old setting.
  asio::post(impl_->io, [impl = impl_, on] {
    std::lock_guard lock(impl->mutex);
    impl->badHmac = on;
  });
}
void SimulatedLanDevice::setSplitWrites(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->splitWrites = on;
}
void SimulatedLanDevice::setJoinReportToAnswer(bool on) {
  std::lock_guard lock(impl_->mutex);
  impl_->joinReport = on;
}
void SimulatedLanDevice::setReturnCode(uint32_t code) {
  std::lock_guard lock(impl_->mutex);
  // A nonzero code takes precedence over the refused types, which only apply while it is 0.
  impl_->returnCode = code;
}
void SimulatedLanDevice::setRefusedTypes(std::vector<uint32_t> types) {
  std::lock_guard lock(impl_->mutex);
  impl_->refusedTypes = std::move(types);
}

void SimulatedLanDevice::setFirmwareScript(SimulatedFirmwareScript script) {
  std::lock_guard lock(impl_->mutex);
  // Read when a run is planned and again at each block, so it should be set before the start
  // command and left alone until the run ends.
  impl_->firmwareScript = script;
}
void SimulatedLanDevice::setFirmwareBlockSize(size_t bytes) {
  std::lock_guard lock(impl_->mutex);
  // Read once per run, at the start command.
  impl_->firmwareBlockSize = bytes;
}
void SimulatedLanDevice::setFirmwareExpectedMd5(std::string md5Hex) {
  std::lock_guard lock(impl_->mutex);
  // Compared as text with lower-case hex digits. The parameter hides the helper function of the
  // same name within this method.
  impl_->firmwareMd5 = std::move(md5Hex);
}
void SimulatedLanDevice::setFirmwareInfo(Value answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->firmwareInfo = std::move(answer);
}
SimulatedFirmwareReport SimulatedLanDevice::firmwareReport() const {
  std::lock_guard lock(impl_->mutex);
  // A copy taken under the lock, image included, so it does not change while the run goes on.
  return impl_->firmware;
}
void SimulatedLanDevice::sendFirmwareFrame(uint32_t type, const Value& body) {
  asio::post(impl_->io, [impl = impl_, type, body] {
    impl->adoptWaitingConnections();
    // Sent outside the plan: it sets no outstanding request, so a block sent in reply is not
    // matched to it.
    impl->writeRaw(impl->deviceFrame(0, type, 0, jsonBytes(body)));
  });
}

std::vector<uint32_t> SimulatedLanDevice::receivedTypes() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->types;
}
size_t SimulatedLanDevice::framesWritten() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->framesWritten;
}
std::vector<uint32_t> SimulatedLanDevice::receivedIndexes() const {
  std::lock_guard lock(impl_->mutex);
  // Filled together with the types, so entry i here belongs to entry i of receivedTypes().
  return impl_->indexes;
}
int SimulatedLanDevice::connectionCount() const {
  // Counted once the device thread has taken what the system completed: the app may already use them.
  if (impl_->thread.joinable() && !impl_->io.stopped()) {
    // Shared with the handler, because after a timeout the handler may still run when this
    // function has already returned.
    auto taken = std::make_shared<std::promise<void>>();
    auto done = taken->get_future();
    asio::post(impl_->io, [impl = impl_, taken] {
      impl->adoptWaitingConnections();
      taken->set_value();
    });
    done.wait_for(std::chrono::seconds(5));  // bounded: the thread ends early only when accepting failed
  }
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}
bool SimulatedLanDevice::agreementDone() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->agreed;
}
std::vector<Bytes> SimulatedLanDevice::randomsA() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->randomsA;
}
Value SimulatedLanDevice::lastCommandBody() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastCommand;
}
std::optional<uint32_t> SimulatedLanDevice::lastCommandSequence() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastCommandSeq;
}
std::vector<std::pair<uint32_t, Value>> SimulatedLanDevice::receivedRequests() const {
  std::lock_guard lock(impl_->mutex);
  // Holds DP commands too, with null for an unreadable body, but not types 3, 5 and 27, which are
  // handled before this list is filled.
  return impl_->requests;
}
Value SimulatedLanDevice::lastCommandDps() const {
  // Just what the last command carried, not the merged state.
  std::lock_guard lock(impl_->mutex);
  return impl_->lastDps;
}

}  // namespace vanyx::testbed
