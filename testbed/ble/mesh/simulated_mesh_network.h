// SimulatedMeshNetwork: the advertising bearer among simulated mesh nodes, in process and on the SDK clock,
// as the Mesh Profile's network layer runs it: every node hears the network PDUs of the nodes in its radio
// range (all of them unless a test separates two), keeps a network message cache so that it takes each
// message once, relays what is not for it alone with the TTL lowered by one while its relay feature is on
// and the TTL is 2 or more, and answers after the delay its late fault asks for. A proxy node's GATT
// bearer joins through connectProxyClient: what the client writes goes to the proxy node and on to the
// advertising bearer (TTL lowered, as a relay), and what the proxy node sends or forwards from the air
// passes the proxy's filter to the client. Written from the Mesh Profile, independently of the SDK.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/dispatch.h"
#include "testbed/ble/mesh/simulated_mesh_node.h"

namespace vanyx::testbed {

class SimulatedMeshNetwork : public std::enable_shared_from_this<SimulatedMeshNetwork> {
 public:
  static std::shared_ptr<SimulatedMeshNetwork> create();
  SimulatedMeshNetwork();

  void join(std::shared_ptr<SimulatedMeshNode> node);
  std::shared_ptr<SimulatedMeshNode> node(uint16_t address) const;
  std::vector<std::shared_ptr<SimulatedMeshNode>> nodes() const;
  // Puts two nodes out of (or back into) each other's radio range.
  void setInRange(uint16_t a, uint16_t b, bool inRange);
  // Every node moves to this IV index.
  void setIvIndex(uint32_t iv);

  // The proxy node `proxy` serves a client: `passes` is the proxy filter (by destination), `toClient`
  // takes each network PDU that goes to the client. One client per proxy node.
  void connectProxyClient(uint16_t proxy, std::function<bool(uint16_t dst)> passes,
                          std::function<void(const Bytes&)> toClient);
  void disconnectProxyClient(uint16_t proxy);
  // A network PDU the client wrote to the proxy node.
  void fromProxyClient(uint16_t proxy, const Bytes& pdu);
  // Network PDUs a node sends of its own accord.
  void send(uint16_t from, std::vector<Bytes> pdus);

  // Told of the opcodes each message gave a node, before the node's answers leave; answering true drops
  // the answers (the proxy's link drop at a chosen step uses it).
  using Watch = std::function<bool(uint16_t node, const std::vector<uint32_t>& opcodes)>;
  void addWatch(Watch watch);

  // Runs `task` on the network's queue after `delay` (SDK clock).
  TimerHandle after(Duration delay, Task task) { return queue_->after(delay, std::move(task)); }

  // How many network PDUs nodes relayed on the advertising bearer.
  size_t relayed() const;

 private:
  struct Item {
    uint16_t to = 0;
    Bytes pdu;
    bool fromClient = false;
  };
  struct Client {
    std::function<bool(uint16_t)> passes;
    std::function<void(const Bytes&)> toClient;
  };
  void post(std::vector<Item> items);
  void pump();
  void take(const Item& item);
  // Puts a node's PDU on the air (and to its proxy client, when it has one that the filter lets through).
  void transmit(uint16_t from, const Bytes& pdu, bool toClient);
  bool inRange(uint16_t a, uint16_t b) const;  // under mutex_

  mutable std::mutex mutex_;
  std::shared_ptr<DispatchQueue> queue_;  // where late answers leave
  std::map<uint16_t, std::shared_ptr<SimulatedMeshNode>> nodes_;
  std::set<std::pair<uint16_t, uint16_t>> apart_;
  std::map<uint16_t, std::set<uint64_t>> cache_;  // per node: src << 32 | SEQ of every message taken
  std::map<uint16_t, Client> clients_;
  std::vector<Watch> watches_;
  std::deque<Item> pending_;
  bool pumping_ = false;
  size_t relayed_ = 0;
};

}  // namespace vanyx::testbed
