// Device-side responders for firmware updates, on a SimulatedMqttDevice (each takes the device's command
// handler):
// - SimulatedGateway answers the phone's update-method question (protocol 64 {"reqType": "subdevCommType",
//   "data": {"cid"}}) for its sub-devices with protocol 65 {"reqType", "data": {"cid", "type"}}; it pings a
//   beacon sub-device when asked (protocol 64 {"reqType": "subdevPing", "nodeId"}) and reports what it found
//   as the sub-device online report (protocol 25 {"devId", "online" or "offline": [node id]}); it keeps the
//   sub-device refresh requests (protocol 28) it gets;
//   As the test steps it, it also reports on a sub-device update it carries out itself, once the world shows
//   the sub-device's firmware confirmed (running): protocol 9 {"devId", "firmwareType", "status"} and
//   protocol 16 {"cid", "firmwareType", "progress"}, keeping the world in step;
//   group changes of its beacon sub-devices (protocol 202 {"action", "gid", "cids"}) are answered from its own
//   topic (or the session set with setAnswerFrom) with protocol 203 {"action", "gid", "cids", "rets"}: "rets"
//   holds the code set for the node (default 0), is empty, or no answer goes out; group DP commands
//   (protocol 5) are kept with the device's other commands; as a mesh gateway it answers a node's proxy or
//   relay switch (protocol 64 "mesh_dev_config") by message id with protocol 65, and relays DP queries of
//   its nodes (protocol 31) with the DPs it holds for them;
// - SimulatedSignalResponder is a Wi-Fi device's firmware side: it answers the signal query (protocol 22
//   {"reqType": "sigQry"}) with protocol 23 {"reqType": "sigQry", "data": {"signal"}}, or stays silent; once
//   the world confirmed its update it fetches the file with its own HTTPS client (trusting the test CA only)
//   and checks its MD5, and as the test steps it, it publishes progress (protocol 16 {"firmwareType",
//   "progress"}) and the final status (protocol 9 {"firmwareType", "status"}), keeping the world in step.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx::testbed {

class SimulatedMqttDevice;
class WorldFirmware;

class SimulatedGateway {
 public:
  explicit SimulatedGateway(SimulatedMqttDevice& device);
  ~SimulatedGateway();

  // The method type answered for a sub-device's node id (a node without one gets no answer).
  void setSubDeviceType(const std::string& cid, int64_t type);
  // Answers nothing.
  void setSilent(bool silent);
  // Answers with this "cid" instead of the one asked.
  void setAnswerCid(std::optional<std::string> cid);
  // Sends the answer from another device's session (as if another gateway answered).
  void setAnswerFrom(SimulatedMqttDevice* other);
  size_t queries() const { return queries_; }
  // Whether a sub-device answers the gateway's ping (a node not set gets no report).
  void setSubDeviceOnline(const std::string& nodeId, bool online);
  // The node ids of the pings asked, and the data of each refresh request (protocol 28), in order.
  std::vector<std::string> pings() const;
  std::vector<Value> refreshRequests() const;

  // A mesh gateway's DP query relay (protocol 31 {"cid": [node id], "dpId": [ids]}): the DPs it holds for a
  // node, answered as the sub-device's report (protocol 4 {"cid", "dps"}) for the ids asked; every query is
  // kept.
  void setSubDeviceDps(const std::string& nodeId, Value dps);
  std::vector<Value> dpQueries() const;
  // A node's proxy or relay switch (protocol 64 {"reqType": "mesh_dev_config", "nodeId", "proxy" or
  // "relay", "msgId"}) is answered with protocol 65 {"reqType", "msgId", "ret"}: this result (0 by
  // default); each request is kept.
  void setMeshConfigResult(int64_t ret);
  std::vector<Value> meshConfigRequests() const;

  // How a group change is answered: "rets" [code], "rets" [] (empty), or not at all (silent).
  struct GroupAnswer {
    enum Kind { code, empty, silent } kind = code;
    int64_t value = 0;
  };
  void setGroupAnswer(GroupAnswer answer);
  // The data of each group change asked (protocol 202), in order.
  std::vector<Value> groupRequests() const;

  // Whether the world shows the sub-device's firmware of `type` confirmed (status 2 or beyond).
  static bool subDeviceConfirmed(const WorldFirmware& world, const std::string& subDevId, int64_t type);
  // Publishes the sub-device's status (2 running, 3 done, 4 failed, 7 timed out) and keeps it in the world;
  // false (nothing sent) while the world shows no confirmation.
  bool reportSubDeviceStatus(WorldFirmware& world, const std::string& subDevId, int64_t type, int64_t status);
  // Publishes the progress of the sub-device with node id `cid` and keeps it in the world; false (nothing
  // sent) while the world shows no confirmation.
  bool reportSubDeviceProgress(WorldFirmware& world, const std::string& subDevId, const std::string& cid, int64_t type,
                               int64_t progress);

 private:
  SimulatedMqttDevice& device_;
  mutable std::mutex mutex_;
  std::map<std::string, int64_t> types_;
  bool silent_ = false;
  std::optional<std::string> answerCid_;
  SimulatedMqttDevice* answerFrom_ = nullptr;
  std::atomic<size_t> queries_{0};
  std::map<std::string, bool> subOnline_;
  std::vector<std::string> pings_;
  std::vector<Value> refreshes_;
  GroupAnswer groupAnswer_;
  std::vector<Value> groupRequests_;
  std::map<std::string, Value> subDps_;
  std::vector<Value> dpQueries_;
  int64_t meshConfigRet_ = 0;
  std::vector<Value> meshConfigs_;
};

class SimulatedSignalResponder {
 public:
  explicit SimulatedSignalResponder(SimulatedMqttDevice& device);
  ~SimulatedSignalResponder();
  // The signal answered; none: silent.
  void setSignal(std::optional<int64_t> signal);
  size_t queries() const { return queries_; }
  // Whether a sub-device answers the gateway's ping (a node not set gets no report).
  void setSubDeviceOnline(const std::string& nodeId, bool online);
  // The node ids of the pings asked, and the data of each refresh request (protocol 28), in order.
  std::vector<std::string> pings() const;
  std::vector<Value> refreshRequests() const;

  // Fetches the record's "url" (the test CA trusted, nothing else) and answers whether the whole file's MD5
  // equals the record's "md5".
  static bool fetchAndCheck(const Value& record);
  // Publishes progress of the firmware type and keeps it in the world.
  void reportProgress(WorldFirmware& world, int64_t type, int64_t progress);
  // Publishes the final status (3 done, 4 failed) of the firmware type.
  void reportStatus(int64_t type, int64_t status);

 private:
  SimulatedMqttDevice& device_;
  mutable std::mutex mutex_;
  std::optional<int64_t> signal_;
  std::atomic<size_t> queries_{0};
};

}  // namespace vanyx::testbed
