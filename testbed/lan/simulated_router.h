// A router on the local network that is not yet paired, as the broadband set-up meets it: a
// SimulatedLanDevice that announces itself inactive with {"extend": {"gwType": "router"}} and answers the
// command-type-66 exchange (its connection types, then a connection set-up) with what the test scripts. It
// records every type-66 request it reads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "testbed/lan/simulated_lan_device.h"

namespace vanyx::testbed {

struct SimulatedRouterOptions {
  std::string devId = "sim-router";
  std::string host = "127.0.0.3";
  uint16_t port = 0;  // 0 picks a free one
  std::string version = "3.3";
  // Set for a router that is already paired (its session then runs under this key); empty: not paired, its
  // requests come under the phone's activation key below.
  std::string localKey;
  // While not paired: the phone's activation key, under which its type-66 requests come (empty: the phone
  // holds none, the all-zero key).
  Bytes activationKey;
  // "data" of the answers; null: the router does not answer that request.
  Value connTypeData = Value{{"success", true}, {"broadConnType", Value::array({"pppoe", "dhcp", "static"})}};
  Value connSettingData = Value{{"success", true}};
};

class SimulatedRouter {
 public:
  explicit SimulatedRouter(SimulatedRouterOptions options);
  ~SimulatedRouter();
  SimulatedRouter(const SimulatedRouter&) = delete;
  SimulatedRouter& operator=(const SimulatedRouter&) = delete;

  bool start();
  void stop();
  const std::string& devId() const { return options_.devId; }
  const std::string& host() const { return options_.host; }
  uint16_t port() const { return device_->port(); }
  SimulatedLanDevice& device() { return *device_; }

  // Its discovery (type 0) to the phone: not active, holding a token, a router; `extra` entries replace or
  // add to the body.
  void announce(const std::string& toHost, uint16_t toPort, const Value& extra = Value());
  // The "data" of later answers.
  void setConnTypeData(Value data);
  void setConnSettingData(Value data);
  // The bodies of the type-66 requests read so far, in order.
  std::vector<Value> broadbandRequests() const;

  struct Script;

 private:
  SimulatedRouterOptions options_;
  std::shared_ptr<Script> script_;
  std::unique_ptr<SimulatedLanDevice> device_;
};

}  // namespace vanyx::testbed
