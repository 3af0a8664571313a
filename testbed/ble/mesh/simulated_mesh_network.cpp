/*
 * Carries mesh messages between simulated nodes and their proxy clients as if over the air. A PDU
 * enters through send() or fromProxyClient(); transmit() copies it to the nodes in range as queued
 * items, and pump() hands these one by one to take(), which lets the node receive, then forwards
 * the message and sends answers back through transmit(). A per-node cache of messages seen ends
 * the loops that relaying would cause. mutex_ guards the shared tables and the queue, and is let
 * go around node processing, client delivery and watches.
 */
#include "testbed/ble/mesh/simulated_mesh_network.h"

#include <algorithm>

namespace vanyx::testbed {
namespace {

// Entries of each node's network message cache; beyond it the lowest keys make way.
constexpr size_t kMessageCache = 4096;

// Source above sequence number: src 5 and seq 7 give 0x500000007. The TTL is left out, so copies
// of one message that came by different routes share a key.
uint64_t cacheKey(const MeshNodeCore::Decoded& d) { return uint64_t{d.src} << 32 | d.seq; }

}  // namespace

std::shared_ptr<SimulatedMeshNetwork> SimulatedMeshNetwork::create() { return std::make_shared<SimulatedMeshNetwork>(); }

SimulatedMeshNetwork::SimulatedMeshNetwork() : queue_(DispatchQueue::create("testbed.mesh.network")) {}

void SimulatedMeshNetwork::join(std::shared_ptr<SimulatedMeshNode> node) {
  std::lock_guard lock(mutex_);
  nodes_[node->address()] = std::move(node);
}

std::shared_ptr<SimulatedMeshNode> SimulatedMeshNetwork::node(uint16_t address) const {
  std::lock_guard lock(mutex_);
  const auto it = nodes_.find(address);
  return it == nodes_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<SimulatedMeshNode>> SimulatedMeshNetwork::nodes() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<SimulatedMeshNode>> out;
  for (const auto& [address, node] : nodes_) out.push_back(node);
  return out;
}

void SimulatedMeshNetwork::setInRange(uint16_t a, uint16_t b, bool inRange) {
  std::lock_guard lock(mutex_);
  // Pairs are kept smaller address first, so the range is the same both ways; pairs not listed are
  // in range.
  const auto key = std::minmax(a, b);
  if (inRange) {
    apart_.erase({key.first, key.second});
  } else {
    apart_.insert({key.first, key.second});
  }
}

bool SimulatedMeshNetwork::inRange(uint16_t a, uint16_t b) const {
  const auto key = std::minmax(a, b);
  return !apart_.count({key.first, key.second});
}

void SimulatedMeshNetwork::setIvIndex(uint32_t iv) {
  for (const auto& node : nodes()) node->setIvIndex(iv);
}

void SimulatedMeshNetwork::connectProxyClient(uint16_t proxy, std::function<bool(uint16_t)> passes,
                                              std::function<void(const Bytes&)> toClient) {
  std::lock_guard lock(mutex_);
  clients_[proxy] = Client{std::move(passes), std::move(toClient)};
}

void SimulatedMeshNetwork::disconnectProxyClient(uint16_t proxy) {
  std::lock_guard lock(mutex_);
  clients_.erase(proxy);
}

void SimulatedMeshNetwork::addWatch(Watch watch) {
  std::lock_guard lock(mutex_);
  watches_.push_back(std::move(watch));
}

size_t SimulatedMeshNetwork::relayed() const {
  std::lock_guard lock(mutex_);
  return relayed_;
}

void SimulatedMeshNetwork::fromProxyClient(uint16_t proxy, const Bytes& pdu) { post({Item{proxy, pdu, true}}); }

void SimulatedMeshNetwork::send(uint16_t from, std::vector<Bytes> pdus) {
  for (const auto& pdu : pdus) transmit(from, pdu, true);
}

void SimulatedMeshNetwork::post(std::vector<Item> items) {
  {
    std::lock_guard lock(mutex_);
    for (auto& item : items) pending_.push_back(std::move(item));
  }
  pump();
}

// One thread at a time carries the air's traffic, in the order it was sent; a PDU posted meanwhile (from
// the radio's thread, or a late answer's timer) is carried by the thread already at work.
void SimulatedMeshNetwork::pump() {
  std::unique_lock lock(mutex_);
  // A transmit() made inside take() ends here too: its items wait in pending_ instead of
  // recursing.
  if (pumping_) return;
  pumping_ = true;
  while (!pending_.empty()) {
    Item item = std::move(pending_.front());
    pending_.pop_front();
    lock.unlock();
    take(item);
    lock.lock();
  }
  // Cleared under the same lock that found the queue empty, so an item posted just then is not
  // left without a carrier.
  pumping_ = false;
}

void SimulatedMeshNetwork::take(const Item& item) {
  const auto node = this->node(item.to);
  if (!node) return;
  const auto d = node->decode(item.pdu);
  if (!d) return;  // another network, or not authentic
  std::vector<Watch> watches;
  {
    std::lock_guard lock(mutex_);
    auto& cache = cache_[item.to];
    if (!cache.insert(cacheKey(*d)).second) return;
    if (cache.size() > kMessageCache) cache.erase(cache.begin());
    watches = watches_;
  }
  // Marks where the opcode log stood, so the watches see only what this PDU added.
  const size_t before = node->opcodesReceived().size();
  auto answers = node->receive(item.pdu);
  std::weak_ptr<SimulatedMeshNetwork> weak = weak_from_this();
  // Whether an acknowledgement is still due is decided when its delay has run out, by
  // acknowledgeIfIncomplete().
  for (const auto& ack : node->takePendingAcknowledgements()) {
    queue_->after(ack.delay, [weak, to = item.to, ack] {
      auto self = weak.lock();
      if (!self) return;
      const auto n = self->node(to);
      if (!n) return;
      if (auto pdu = n->acknowledgeIfIncomplete(ack.src, ack.seqZero)) self->transmit(to, *pdu, true);
    });
  }
  const auto all = node->opcodesReceived();
  const std::vector<uint32_t> opcodes(all.begin() + static_cast<ptrdiff_t>(std::min(before, all.size())), all.end());
  // A watch that returns true stops forwarding and answers, though the node has already received
  // the message and its acknowledgements stay scheduled.
  for (const auto& watch : watches)
    if (watch(item.to, opcodes)) return;

  // A TTL of 2 goes on as 1, while 1 and 0 end here, as does a message for the node's own address.
  if (d->dst != node->address() && d->ttl >= 2) {
    const Bytes onward = node->reencode(*d, static_cast<uint8_t>(d->ttl - 1));
    if (item.fromClient) {
      // The proxy feature: from the GATT bearer to the advertising bearer.
      transmit(item.to, onward, false);
    } else {
      std::function<void(const Bytes&)> toClient;
      // Relaying and delivery to a client are separate: with relay off, a client whose filter
      // passes the destination still gets the message.
      bool relay = node->relayEnabled();
      {
        std::lock_guard lock(mutex_);
        const auto it = clients_.find(item.to);
        if (it != clients_.end() && it->second.passes(d->dst)) toClient = it->second.toClient;
        if (relay) ++relayed_;
      }
      if (relay) transmit(item.to, onward, false);
      if (toClient) toClient(onward);
    }
  }

  const Duration late = node->faults().late;
  if (late <= Duration::zero()) {
    for (const auto& answer : answers) transmit(item.to, answer, true);
    return;
  }
  queue_->after(late, [weak, from = item.to, answers = std::move(answers)] {
    if (auto self = weak.lock()) self->send(from, answers);
  });
}

void SimulatedMeshNetwork::transmit(uint16_t from, const Bytes& pdu, bool toClient) {
  const auto sender = node(from);
  if (!sender) return;
  const auto d = sender->decode(pdu);
  if (!d) return;
  std::function<void(const Bytes&)> client;
  std::vector<Item> items;
  {
    std::lock_guard lock(mutex_);
    cache_[from].insert(cacheKey(*d));  // its own message, heard back from a relay, is not taken again
    for (const auto& [address, node] : nodes_)
      if (address != from && inRange(from, address)) items.push_back(Item{address, pdu, false});
    const auto it = clients_.find(from);
    // take() passes false when it forwards a client's own message, which keeps it from being
    // echoed back to that client.
    if (toClient && it != clients_.end() && it->second.passes(d->dst)) client = it->second.toClient;
  }
  if (client) client(pdu);
  post(std::move(items));
}

}  // namespace vanyx::testbed
