/*
 * Plays the device side of firmware updates and mesh requests through a command handler set on a
 * SimulatedMqttDevice. The gateway's handler tells requests apart by protocol number and, for
 * protocol 64, by "reqType"; it records what came in and answers from tables that the test fills
 * through the setters. The handler and the test share those tables under mutex_. Update reports
 * are not sent by the handler: the test calls the report methods, which for a sub-device first ask
 * the firmware world whether the update was confirmed.
 */
#include "testbed/mqtt_device/simulated_gateway.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <cstdio>

#include "foundation/value.h"
#include "testbed/cloud/world_firmware.h"
#include "testbed/pki/test_pki.h"
#include "testbed/mqtt_device/simulated_mqtt_device.h"

namespace vanyx::testbed {

namespace {

// The object test must come first, as the field lookup needs an object; a missing "reqType" reads
// as null and matches no name.
bool isRequest(const SimulatedMqttDevice::Command& command, int64_t protocol, const char* reqType) {
  return command.protocol == protocol && command.data.is_object() &&
         command.data.value("reqType", Value()) == Value(reqType);
}

}  // namespace

// The handler captures this object, so the device must outlive it and the destructor must take the
// handler away. Branches that answer copy their settings under mutex_ and publish after releasing
// it, so a publish never holds up a setter or meets the lock again.
SimulatedGateway::SimulatedGateway(SimulatedMqttDevice& device) : device_(device) {
  device_.setCommandHandler([this](const SimulatedMqttDevice::Command& command) {
    if (command.protocol == 28) {
      std::lock_guard lock(mutex_);
      refreshes_.push_back(command.data);
      return;
    }
    if (command.protocol == 202) {
      GroupAnswer answer;
      SimulatedMqttDevice* from = nullptr;
      {
        std::lock_guard lock(mutex_);
        groupRequests_.push_back(command.data);
        answer = groupAnswer_;
        from = answerFrom_ ? answerFrom_ : &device_;
      }
      // The request has been recorded by now, answered or not. Silence for group changes comes
      // from GroupAnswer::silent; silent_ is not consulted in this branch.
      if (answer.kind == GroupAnswer::silent || !command.data.is_object()) return;
      Value reply = Value::object();
      reply["action"] = command.data.value("action", Value(0));
      reply["gid"] = command.data.value("gid", Value(""));
      reply["cids"] = command.data.value("cids", Value::array());
      // One code goes out however many "cids" were asked: two nodes with value 0 still give "rets"
      // [0].
      reply["rets"] = answer.kind == GroupAnswer::empty ? Value::array() : Value::array({answer.value});
      from->publishReport(203, reply);
      return;
    }
    if (command.protocol == 31) {
      // A DP query for its mesh sub-devices: {"cid": [node id], "dpId": [DP ids]}; it answers each asked DP
      // it holds for that node as the sub-device's DP report (protocol 4 {"cid", "dps"}).
      Value dps = Value::object();
      std::string cid;
      {
        std::lock_guard lock(mutex_);
        dpQueries_.push_back(command.data);
        const Value cids = command.data.is_object() ? command.data.value("cid", Value::array()) : Value::array();
        // A query is answered when it names exactly one node; others are kept in dpQueries_ and
        // dropped here.
        if (silent_ || !cids.is_array() || cids.size() != 1 || !cids[0].is_string()) return;
        cid = cids[0].get<std::string>();
        const auto held = subDps_.find(cid);
        const Value ids = command.data.value("dpId", Value::array());
        if (held == subDps_.end() || !ids.is_array()) return;
        for (const auto& id : ids) {
          // An id that is not an integer becomes the empty key. With {"1": true, "2": 25} held,
          // asking for [1, 3] collects {"1": true}.
          const std::string key = id.is_number_integer() ? std::to_string(id.get<int64_t>()) : "";
          if (held->second.contains(key)) dps[key] = held->second[key];
        }
      }
      // When none of the asked DPs is held, no report goes out rather than one with empty "dps".
      if (!dps.empty()) device_.publishReport(4, Value{{"cid", cid}, {"dps", dps}});
      return;
    }
    if (isRequest(command, 64, "mesh_dev_config")) {
      // A node's proxy or relay switch: answered (protocol 65) with the same message id and the result set
      // for it (0 done), from this gateway unless another session is set to answer.
      std::optional<int64_t> ret;
      SimulatedMqttDevice* from = nullptr;
      {
        std::lock_guard lock(mutex_);
        meshConfigs_.push_back(command.data);
        // Left unset when silent, because 0 is itself a valid result and could not stand for "no
        // answer".
        if (!silent_) ret = meshConfigRet_;
        from = answerFrom_ ? answerFrom_ : &device_;
      }
      if (ret)
        from->publishReport(65, Value{{"reqType", "mesh_dev_config"},
                                      {"msgId", command.data.value("msgId", Value())},
                                      {"ret", *ret}});
      return;
    }
    if (isRequest(command, 64, "subdevPing")) {
      // A ping without a usable node id is still recorded, as an empty string.
      const std::string node = command.data.contains("nodeId") && command.data["nodeId"].is_string()
                                   ? command.data["nodeId"].get<std::string>()
                                   : std::string();
      std::optional<bool> online;
      {
        std::lock_guard lock(mutex_);
        pings_.push_back(node);
        // Three outcomes: online, offline, or unset for a node not configured or a silent gateway,
        // which sends no report.
        if (auto it = subOnline_.find(node); it != subOnline_.end() && !silent_) online = it->second;
      }
      if (online) {
        // Comes from this gateway's own session; answerFrom_ does not redirect ping reports.
        device_.publishReport(25, Value{{"devId", device_.options().devId}, {*online ? "online" : "offline", Value::array({node})}});
      }
      return;
    }
    if (!isRequest(command, 64, "subdevCommType")) return;
    // Counted before the body is checked, so malformed and unanswered questions are included. The
    // counter is atomic because queries() reads it without the mutex.
    ++queries_;
    const Value data = command.data.value("data", Value::object());
    if (!data.is_object() || !data.contains("cid") || !data["cid"].is_string()) return;
    const std::string cid = data["cid"].get<std::string>();
    std::string answerCid;
    int64_t type = 0;
    SimulatedMqttDevice* from = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = types_.find(cid);
      if (silent_ || it == types_.end()) return;
      type = it->second;
      // The type is looked up by the asked id and only the id in the answer is swapped: with type
      // 5 set for "n1" and the override "n2", asking for "n1" gives {"cid": "n2", "type": 5}.
      answerCid = answerCid_.value_or(cid);
      from = answerFrom_ ? answerFrom_ : &device_;
    }
    from->publishReport(65, Value{{"reqType", "subdevCommType"}, {"data", {{"cid", answerCid}, {"type", type}}}});
  });
}

SimulatedGateway::~SimulatedGateway() { device_.setCommandHandler(nullptr); }

void SimulatedGateway::setSubDeviceType(const std::string& cid, int64_t type) {
  std::lock_guard lock(mutex_);
  types_[cid] = type;
}

void SimulatedGateway::setSubDeviceDps(const std::string& nodeId, Value dps) {
  std::lock_guard lock(mutex_);
  subDps_[nodeId] = std::move(dps);
}

std::vector<Value> SimulatedGateway::dpQueries() const {
  std::lock_guard lock(mutex_);
  return dpQueries_;
}

void SimulatedGateway::setMeshConfigResult(int64_t ret) {
  std::lock_guard lock(mutex_);
  meshConfigRet_ = ret;
}

std::vector<Value> SimulatedGateway::meshConfigRequests() const {
  std::lock_guard lock(mutex_);
  return meshConfigs_;
}

void SimulatedGateway::setSubDeviceOnline(const std::string& nodeId, bool online) {
  std::lock_guard lock(mutex_);
  subOnline_[nodeId] = online;
}

std::vector<std::string> SimulatedGateway::pings() const {
  std::lock_guard lock(mutex_);
  return pings_;
}

std::vector<Value> SimulatedGateway::refreshRequests() const {
  std::lock_guard lock(mutex_);
  return refreshes_;
}

void SimulatedGateway::setGroupAnswer(GroupAnswer answer) {
  std::lock_guard lock(mutex_);
  groupAnswer_ = answer;
}

std::vector<Value> SimulatedGateway::groupRequests() const {
  std::lock_guard lock(mutex_);
  return groupRequests_;
}

void SimulatedGateway::setSilent(bool silent) {
  std::lock_guard lock(mutex_);
  silent_ = silent;
}

void SimulatedGateway::setAnswerCid(std::optional<std::string> cid) {
  std::lock_guard lock(mutex_);
  answerCid_ = std::move(cid);
}

// The pointer is borrowed, so the other device must stay alive while set; null returns the answers
// to this gateway's session.
void SimulatedGateway::setAnswerFrom(SimulatedMqttDevice* other) {
  std::lock_guard lock(mutex_);
  answerFrom_ = other;
}

// A missing record or a status that is not a number counts as unconfirmed. The finished states 3,
// 4 and 7 still pass, so further reports remain possible after the end; a status of 1 does not.
bool SimulatedGateway::subDeviceConfirmed(const WorldFirmware& world, const std::string& subDevId, int64_t type) {
  const Value record = world.firmware(subDevId, type);
  if (!record.is_object() || !record.contains("upgradeStatus") || !record["upgradeStatus"].is_number()) return false;
  const int64_t status = record["upgradeStatus"].get<int64_t>();
  return status == 2 || status == 3 || status == 4 || status == 7;
}

bool SimulatedGateway::reportSubDeviceStatus(WorldFirmware& world, const std::string& subDevId, int64_t type,
                                             int64_t status) {
  // The gate reads the status that an earlier call stored: after 2, 3, 4 or 7 the next report
  // passes, while storing 5 would close it.
  if (!subDeviceConfirmed(world, subDevId, type)) return false;
  Value records = world.firmwares(subDevId);
  for (auto& r : records) {
    // The default -1 keeps a record without a "type" from matching an ordinary firmware type.
    if (r.is_object() && r.value("type", int64_t{-1}) == type) r["upgradeStatus"] = status;
  }
  // The world is updated before the report goes out, so a phone that asks the cloud on receiving
  // it finds the same status.
  world.setFirmwares(subDevId, records);
  device_.publishReport(9, Value{{"devId", subDevId}, {"firmwareType", type}, {"status", status}});
  return true;
}

// Needs both ids: the world is keyed by the device id, while the report names the sub-device by
// its node id.
bool SimulatedGateway::reportSubDeviceProgress(WorldFirmware& world, const std::string& subDevId,
                                               const std::string& cid, int64_t type, int64_t progress) {
  if (!subDeviceConfirmed(world, subDevId, type)) return false;
  world.setProgress(subDevId, type, progress);
  device_.publishReport(16, Value{{"cid", cid}, {"firmwareType", type}, {"progress", progress}});
  return true;
}

// The handler captures this object, so the device must outlive it. Each signal query is counted
// even when no signal is set and nothing is sent.
SimulatedSignalResponder::SimulatedSignalResponder(SimulatedMqttDevice& device) : device_(device) {
  device_.setCommandHandler([this](const SimulatedMqttDevice::Command& command) {
    if (!isRequest(command, 22, "sigQry")) return;
    ++queries_;
    std::optional<int64_t> signal;
    {
      std::lock_guard lock(mutex_);
      signal = signal_;
    }
    if (signal) device_.publishReport(23, Value{{"reqType", "sigQry"}, {"data", {{"signal", *signal}}}});
  });
}

SimulatedSignalResponder::~SimulatedSignalResponder() { device_.setCommandHandler(nullptr); }

bool SimulatedSignalResponder::fetchAndCheck(const Value& record) {
  if (!record.is_object() || !record.contains("url") || !record["url"].is_string()) return false;
  const std::string url = record["url"].get<std::string>();
  constexpr std::string_view kScheme = "https://";
  if (url.rfind(kScheme, 0) != 0) return false;
  const size_t slash = url.find('/', kScheme.size());
  // With "host:8443/f" after the scheme, slash is 17, so nine characters are taken: "host:8443",
  // which splits into host "host" and port 8443. Without a slash the count is huge and substr
  // stops at the end of the text.
  const std::string authority = url.substr(kScheme.size(), slash - kScheme.size());
  const size_t colon = authority.rfind(':');
  const std::string host = authority.substr(0, colon);
  const int port = colon == std::string::npos ? 443 : std::atoi(authority.c_str() + colon + 1);
  // The test names resolve to loopback; the certificate is still checked for the host name.
  httplib::SSLClient named(host, port);
  named.set_ca_cert_path(TestPki::shared().caCertPath().c_str());
  named.enable_server_certificate_verification(true);
  named.set_hostname_addr_map({{host, "127.0.0.1"}});
  auto response = named.Get(slash == std::string::npos ? "/" : url.substr(slash));
  // An empty response, as after a failed connection or certificate check, must be caught before
  // its status is read.
  if (!response || response->status != 200) return false;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(response->body.data(), response->body.size(), digest, &length, EVP_md5(), nullptr);
  std::string hex;
  char buffer[3];
  for (unsigned int i = 0; i < length; ++i) {
    // Two lower-case digits per byte, with a leading zero (10 gives "0a"), so the 16 bytes make 32
    // characters and the record's "md5" must be lower case to match. The buffer's third character
    // holds the terminator.
    std::snprintf(buffer, sizeof buffer, "%02x", digest[i]);
    hex += buffer;
  }
  return record.value("md5", "") == hex;
}

// Sends without asking the world for a confirmation, unlike the gateway's sub-device reports, so
// the caller decides when progress is due.
void SimulatedSignalResponder::reportProgress(WorldFirmware& world, int64_t type, int64_t progress) {
  world.setProgress(device_.options().devId, type, progress);
  device_.publishReport(16, Value{{"firmwareType", type}, {"progress", progress}});
}

// Publishes alone and leaves the world's record untouched; a test that needs the status there must
// set it itself.
void SimulatedSignalResponder::reportStatus(int64_t type, int64_t status) {
  device_.publishReport(9, Value{{"firmwareType", type}, {"status", status}});
}

void SimulatedSignalResponder::setSignal(std::optional<int64_t> signal) {
  std::lock_guard lock(mutex_);
  signal_ = signal;
}

}  // namespace vanyx::testbed
