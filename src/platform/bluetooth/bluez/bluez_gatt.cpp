// The GATT requests of a link: discovery from the copied tree, reads, writes and notifications through
// the characteristic objects, and the values BlueZ signals.
#include <algorithm>

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/bluez/bluez_client.h"
#include "platform/bluetooth/bluez/bluez_client_detail.h"
#include "platform/bluetooth/bluez/bluez_handles.h"

namespace vanyx::bluez {
using namespace client_detail;

// ---- GATT ----

namespace {

// Builds, per kind of request, the call that tells the delegate of a failure. The closures hold
// the peripheral and the attribute themselves, because they run after the request is gone, and
// they ask for the delegate only when they run. A failed read hands over an empty value and a
// failed RSSI read 0, next to the error.
std::function<void(const VanyxError&)> failureOf(const BluezClient::GattRequest& request,
                                                 const std::shared_ptr<BluezPeripheral>& p) {
  using Kind = BluezClient::GattKind;
  auto service = request.service;
  auto c = request.characteristic;
  switch (request.kind) {
    case Kind::discoverServices:
      return [p](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidDiscoverServices(p, e);
      };
    case Kind::discoverCharacteristics:
      return [p, service](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidDiscoverCharacteristics(p, service, e);
      };
    case Kind::read:
      return [p, c](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidReadValue(p, c, {}, e);
      };
    case Kind::write:
      return [p, c](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidWriteValue(p, c, e);
      };
    case Kind::notify:
      return [p, c](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidUpdateNotificationState(p, c, e);
      };
    case Kind::rssi:
      return [p](const VanyxError& e) {
        if (auto d = p->delegate()) d->peripheralDidReadRSSI(p, 0, e);
      };
  }
  return {};
}

// No filter lets everything through, but a filter with an empty list lets nothing through, unlike
// the filter of a scan, where empty means all.
bool inFilter(const BleUuid& uuid, const std::optional<std::vector<BleUuid>>& filter) {
  return !filter || std::find(filter->begin(), filter->end(), uuid) != filter->end();
}

// Appends the two arguments of WriteValue, the bytes and then the options. The type "request" asks
// for a write the peer answers, "command" for one it does not. The first negative result of sd-bus
// is handed back.
int appendWrite(sd_bus_message* m, const Bytes& value, const char* type) {
  int r = sd_bus_message_append_array(m, 'y', value.data(), value.size());
  if (r < 0) return r;
  if ((r = sd_bus_message_open_container(m, 'a', "{sv}")) < 0) return r;
  if ((r = sd_bus_message_append(m, "{sv}", "type", "s", type)) < 0) return r;
  return sd_bus_message_close_container(m);
}

// None means the reply held no byte array; an empty value is a success and gives empty Bytes. The
// bytes are copied because sd-bus returns a pointer into the message, which is valid only as long
// as the message.
std::optional<Bytes> readBytesReply(sd_bus_message* reply) {
  const void* data = nullptr;
  size_t size = 0;
  if (sd_bus_message_read_array(reply, 'y', &data, &size) < 0) return std::nullopt;
  const auto* begin = static_cast<const uint8_t*>(data);
  return size > 0 && begin != nullptr ? Bytes(begin, begin + size) : Bytes{};
}

}  // namespace

// The place in link.pending is the place in the order of answers, so it is taken when the request
// is run, before anything is sent. The id returned is what complete() looks for.
uint64_t BluezClient::enqueue(Link& link, std::function<void(const VanyxError&)> failure) {
  uint64_t id = link.nextOp++;
  PendingGatt pending;
  pending.id = id;
  pending.failure = std::move(failure);
  link.pending.push_back(std::move(pending));
  return id;
}

// Records an answer and posts from the front as far as the answers are in. With ops 1, 2 and 3
// pending, an answer to 2 is only stored; the answer to 1 then posts 1 and 2, and 3 stays. A link
// that is gone, an unknown op and a second answer to the same op are ignored.
void BluezClient::complete(CentralRecord& central, const std::string& device, uint64_t op,
                           std::function<void()> deliver) {
  auto it = central.links.find(device);
  if (it == central.links.end()) return;
  auto& pending = it->second.pending;
  auto found = std::find_if(pending.begin(), pending.end(), [op](const PendingGatt& p) { return p.id == op; });
  if (found == pending.end() || found->done) return;
  if (found->overtakes) {
    post(central, std::move(deliver));
    pending.erase(found);
    return;
  }
  found->done = true;
  found->deliver = std::move(deliver);
  while (!pending.empty() && pending.front().done) {
    post(central, std::move(pending.front().deliver));
    pending.pop_front();
  }
}

void BluezClient::gatt(uint64_t id, const std::shared_ptr<BluezPeripheral>& peripheral, GattRequest request) {
  work([this, id, peripheral, request = std::move(request)]() mutable {
    CentralRecord* central = centralRecord(id);
    // A central that is gone by now gets no answer at all.
    if (central == nullptr) return;
    Link& link = linkFor(*central, peripheral);
    runGatt(*central, peripheral->path(), link, std::move(request));
  });
}

// Takes a place in the order of answers, checks the link, and then either answers from the copied
// object tree (the two discoveries) or hands a send function to the queue of the characteristic
// (read, write, notify). The queue calls it when its turn comes, and the reply ends in complete()
// for the delegate and requestAnswered() for the queue.
void BluezClient::runGatt(CentralRecord& central, const std::string& device, Link& link, GattRequest request) {
  auto p = link.handle;
  auto failure = failureOf(request, p);
  if (request.kind == GattKind::rssi) {
    // Not an ATT request: it waits behind none.
    std::optional<int64_t> rssi;
    {
      // The lock covers the read of the shared tree only and is released before anything is
      // posted.
      std::lock_guard lock(mutex_);
      rssi = integerProperty(properties(device, kDeviceInterface), "RSSI");
    }
    // The phase is checked before the value, since the tree can hold the RSSI of a device that is
    // not connected.
    if (link.phase != Link::Phase::connected) {
      auto e = makeBleError(kBleErrorNotConnected, "The peripheral is not connected.");
      post(central, [failure, e] { failure(e); });
    } else if (!rssi) {
      auto e = makeBleError(kBleErrorOperationNotSupported, "BlueZ reports no signal strength for this link.");
      post(central, [failure, e] { failure(e); });
    } else {
      post(central, [p, value = int(*rssi)] {
        if (auto d = p->delegate()) d->peripheralDidReadRSSI(p, value, std::nullopt);
      });
    }
    return;
  }
  // Queued before the checks below, so that a refusal too is reported after the answers of earlier
  // requests.
  uint64_t op = enqueue(link, failure);
  uint64_t centralId = central.id;
  auto fail = [&](const VanyxError& e) { complete(central, device, op, [failure, e] { failure(e); }); };
  if (link.phase != Link::Phase::connected) {
    fail(makeBleError(kBleErrorNotConnected, "The peripheral is not connected."));
    return;
  }
  // Finds the object path of the characteristic, and only if it is the very object this link made.
  // The pointer comparison is needed because each link numbers its handles by itself, so a
  // characteristic of another peripheral can carry a handle that exists here as well.
  auto characteristicPath = [&]() -> std::optional<std::string> {
    if (!request.characteristic) return std::nullopt;
    auto it = link.paths.find(request.characteristic->handle());
    if (it == link.paths.end()) return std::nullopt;
    auto c = link.characteristics.find(it->second);
    if (c == link.characteristics.end() || c->second != request.characteristic) return std::nullopt;
    return it->second;
  };
  // The peer's answer to a handle it does not have (a service or characteristic gone with a database change).
  auto invalidHandle = makeBleAttError(kBleAttInvalidHandle, "The attribute is not one of this peripheral's.");

  switch (request.kind) {
    case GattKind::discoverServices: {
      // The handle comes first in the tuple so that the sort follows it. Services with the handles
      // 40 and 16 and one without a handle, which reads as 0, come out as 0, 16, 40. Equal handles
      // are ordered by path, which is unique as the key of the tree.
      std::vector<std::tuple<uint32_t, std::string, BleUuid, bool>> found;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [path, interfaces] : objects_) {
          auto s = interfaces.find(kServiceInterface);
          // A service without a Device property reads as the empty path and matches no device.
          if (s == interfaces.end() || pathProperty(s->second, "Device").value_or("") != device) continue;
          auto uuid = uuidProperty(s->second);
          if (!uuid) continue;
          found.emplace_back(gattHandle(s->second), path, *uuid, boolProperty(&s->second, "Primary"));
        }
      }
      std::sort(found.begin(), found.end());
      auto known = p->services();
      std::vector<std::shared_ptr<BleService>> list;
      for (const auto& [h, path, uuid, primary] : found) {
        // One object per path for as long as the link keeps it: a second discovery must give the
        // owner the same service, since later requests are checked by pointer.
        auto& service = link.services[path];
        if (!service) {
          service = std::make_shared<BleService>(uuid, primary, link.nextHandle++, p);
          link.paths[service->handle()] = path;
        }
        // A service reported earlier stays in the list even if this filter leaves it out: a
        // discovery of A followed by one of B gives both. One that has left the tree is not in
        // found and so drops out.
        bool wasKnown = std::find(known.begin(), known.end(), service) != known.end();
        if (wasKnown || inFilter(uuid, request.filter)) list.push_back(service);
      }
      // The list is set now, while the delegate may hear of it later, behind the answers of
      // earlier requests.
      p->setServices(list);
      complete(central, device, op, [p] {
        if (auto d = p->delegate()) d->peripheralDidDiscoverServices(p, std::nullopt);
      });
      return;
    }
    case GattKind::discoverCharacteristics: {
      auto service = request.service;
      std::string servicePath;
      if (service) {
        auto it = link.paths.find(service->handle());
        // The same identity check as for characteristics: a service of another link may have the
        // same handle.
        if (it != link.paths.end() && link.services[it->second] == service) servicePath = it->second;
      }
      if (servicePath.empty()) {
        fail(invalidHandle);
        return;
      }
      std::vector<std::tuple<uint32_t, std::string, BleUuid, uint32_t>> found;
      {
        std::lock_guard lock(mutex_);
        for (const auto& [path, interfaces] : objects_) {
          auto c = interfaces.find(kCharacteristicInterface);
          if (c == interfaces.end() || pathProperty(c->second, "Service").value_or("") != servicePath) continue;
          auto uuid = uuidProperty(c->second);
          if (!uuid) continue;
          // Missing or unreadable flags count as none, and the characteristic is still reported.
          auto flags = c->second.count("Flags") ? c->second.at("Flags").asStrings() : std::nullopt;
          found.emplace_back(gattHandle(c->second), path, *uuid, propertiesFromFlags(flags.value_or(std::vector<std::string>{})));
        }
      }
      std::sort(found.begin(), found.end());
      auto known = service->characteristics();
      std::vector<std::shared_ptr<BleCharacteristic>> list;
      for (const auto& [h, path, uuid, props] : found) {
        // Kept per path like the services. Both draw from link.nextHandle, so no two attributes of
        // a link share a handle and link.paths can serve them together.
        auto& c = link.characteristics[path];
        if (!c) {
          c = std::make_shared<BleCharacteristic>(uuid, props, link.nextHandle++, service);
          link.paths[c->handle()] = path;
        }
        bool wasKnown = std::find(known.begin(), known.end(), c) != known.end();
        if (wasKnown || inFilter(uuid, request.filter)) list.push_back(c);
      }
      service->setCharacteristics(list);
      complete(central, device, op, [p, service] {
        if (auto d = p->delegate()) d->peripheralDidDiscoverCharacteristics(p, service, std::nullopt);
      });
      return;
    }
    case GattKind::read: {
      auto path = characteristicPath();
      if (!path) {
        fail(invalidHandle);
        return;
      }
      auto c = request.characteristic;
      // Kept with the request so that an answer that comes after the link has moved on to another
      // session is dropped by liveLink().
      uint64_t session = link.session;
      submit(central, link, *path, CharacteristicQueue::Kind::read, op,
             [this, centralId, device, op, path = *path, c, p, failure, session](uint64_t ticket) {
               Link* link = liveLink(centralId, device, session);
               if (link == nullptr) return;
               // Counted when the read is sent, not when it is queued, and before the call: from
               // here on valueChanged() holds back the values it hears until the answer tells
               // which one is the read's own.
               ++link->readsInFlight[path];
               call(path, kCharacteristicInterface, "ReadValue", appendEmptyOptions,
                    [this, centralId, device, op, path, c, p, failure, session, ticket](sd_bus_message* reply) {
                      // This must come before requestAnswered(), which may send the next read of
                      // this characteristic at once. That read would raise the count and collect
                      // values of its own before those of this one were settled.
                      readAnswered(centralId, device, op, path, c, p, failure, session, reply);
                      requestAnswered(centralId, device, path, session, ticket);
                    });
             });
      return;
    }
    case GattKind::write: {
      auto path = characteristicPath();
      if (!path) {
        fail(invalidHandle);
        return;
      }
      auto c = request.characteristic;
      Bytes value = request.value;
      uint64_t session = link.session;
      submit(central, link, *path, CharacteristicQueue::Kind::write, op,
             [this, centralId, device, op, path = *path, c, p, failure, session, value](uint64_t ticket) {
        call(
            path, kCharacteristicInterface, "WriteValue",
            [value](sd_bus_message* m) { return appendWrite(m, value, "request"); },
            [this, centralId, device, op, path, p, c, failure, session, ticket](sd_bus_message* reply) {
              auto busy = errorOfReply(reply);
              // Checked before anything is reported: a write put back in the queue has not ended,
              // so neither complete() nor requestAnswered() may run for it. An InProgress that
              // does not belong to a write sent beside a read goes on as an ordinary error.
              if (busy && busy->first == "org.bluez.Error.InProgress" &&
                  refusedBeside(centralId, device, path, session, ticket)) {
                return;  // sent again once the read is answered
              }
              if (CentralRecord* central = centralRecord(centralId)) {
                if (auto error = errorOfReply(reply)) {
                  auto e = errorFromDBus(error->first, error->second, true, false);
                  complete(*central, device, op, [failure, e] { failure(e); });
                } else {
                  complete(*central, device, op, [p, c] {
                    if (auto d = p->delegate()) d->peripheralDidWriteValue(p, c, std::nullopt);
                  });
                }
              }
              requestAnswered(centralId, device, path, session, ticket);
            });
      });
      return;
    }
    case GattKind::notify: {
      auto path = characteristicPath();
      if (!path) {
        fail(invalidHandle);
        return;
      }
      auto c = request.characteristic;
      bool on = request.on;
      uint64_t session = link.session;
      auto answer = [this, centralId, device, op, p, c, on] {
        CentralRecord* central = centralRecord(centralId);
        if (central == nullptr) return;
        // The state changes at once, even if the delegate call waits behind earlier answers,
        // because the next notify request compares against it when its turn comes.
        c->setNotifying(on);
        complete(*central, device, op, [p, c] {
          if (auto d = p->delegate()) d->peripheralDidUpdateNotificationState(p, c, std::nullopt);
        });
      };
      submit(
          central, link, *path, CharacteristicQueue::Kind::notify, op,
          [this, centralId, device, op, path = *path, c, on, failure, session, answer](uint64_t ticket) {
            // Asked for the state the characteristic is in already (by an earlier request, or by BlueZ ending
            // it): nothing to send; bluetoothd would refuse it as "Already notifying" / "Not notifying".
            if (c->isNotifying() == on) {
              answer();
              // The pump has already marked this request as out. Without this call the mark would
              // stay and hold up what waits behind it.
              requestAnswered(centralId, device, path, session, ticket);
              return;
            }
            call(path, kCharacteristicInterface, on ? "StartNotify" : "StopNotify", {},
                 [this, centralId, device, op, path, on, failure, session, answer, ticket](sd_bus_message* reply) {
                   auto error = errorOfReply(reply);
                   // A refusal that says the wanted state is already there counts as success,
                   // since the outcome is the one asked for.
                   if (!error || notifyStateAlreadyReached(error->first, error->second, on)) {
                     answer();
                   } else if (CentralRecord* central = centralRecord(centralId)) {
                     auto e = errorFromDBus(error->first, error->second, true, false);
                     complete(*central, device, op, [failure, e] { failure(e); });
                   }
                   requestAnswered(centralId, device, path, session, ticket);
                 });
          });
      return;
    }
    case GattKind::rssi:
      return;  // answered above
  }
}

// Settles a read: first the values held back while it was out, then its own answer. If the read
// returns 5 and the values 3, 5, 5 were heard, one 5 is dropped as the read's own, 3 and 5 go out
// as notifications, and the read reports 5. On an error nothing is dropped, because no value is
// known to belong to the read.
void BluezClient::readAnswered(uint64_t centralId, const std::string& device, uint64_t op, const std::string& path,
                               const std::shared_ptr<BleCharacteristic>& c, const std::shared_ptr<BluezPeripheral>& p,
                               const std::function<void(const VanyxError&)>& failure, uint64_t session,
                               sd_bus_message* reply) {
  CentralRecord* central = centralRecord(centralId);
  Link* link = liveLink(centralId, device, session);
  if (central == nullptr || link == nullptr) return;
  if (link->readsInFlight[path] > 0) --link->readsInFlight[path];
  // Taken out of the link before use, so the next read starts with an empty list.
  auto echoes = std::move(link->readEchoes[path]);
  link->readEchoes.erase(path);
  std::optional<Bytes> value;
  auto error = errorOfReply(reply);
  if (!error) value = readBytesReply(reply);
  // Value changes heard while the read was out came before its answer; the one equal to what the read
  // returned is the read's own update of the property, not a notification.
  if (value) {
    auto echo = std::find(echoes.begin(), echoes.end(), *value);
    if (echo != echoes.end()) echoes.erase(echo);
  }
  for (auto& v : echoes) {
    // Values are held back whether or not the owner subscribed, so the subscription is checked
    // here.
    if (!c->isNotifying()) continue;
    post(*central, [p, c, v] {
      // Set inside the posted call, so that a delegate that looks at the characteristic sees the
      // value it is being told of and not a later one.
      c->setValue(v);
      if (auto d = p->delegate()) d->peripheralDidUpdateValue(p, c, v);
    });
  }
  if (error) {
    auto e = errorFromDBus(error->first, error->second, true, true);
    complete(*central, device, op, [failure, e] { failure(e); });
  } else if (value) {
    Bytes v = *value;
    complete(*central, device, op, [p, c, v] {
      c->setValue(v);
      if (auto d = p->delegate()) d->peripheralDidReadValue(p, c, v, std::nullopt);
    });
  } else {
    auto e = makeBleError(kBleErrorUnknown, "BlueZ answered the read with something other than bytes.");
    complete(*central, device, op, [failure, e] { failure(e); });
  }
}

// Finds the link again by its keys, for callbacks that may run after the link is gone or replaced.
// A different session counts as no link. The pointer leads into central.links, so callers look it
// up anew after anything that can change the links and do not keep it.
BluezClient::Link* BluezClient::liveLink(uint64_t centralId, const std::string& device, uint64_t session) {
  CentralRecord* central = centralRecord(centralId);
  if (central == nullptr) return nullptr;
  auto it = central->links.find(device);
  if (it == central->links.end() || it->second.session != session) return nullptr;
  return &it->second;
}

// Puts a request at the end of its characteristic's queue and lets the pump send what may go now.
// Each characteristic has its own queue, so a slow read on one does not hold up another. The send
// function may run before this returns.
void BluezClient::submit(CentralRecord& central, Link& link, const std::string& path, CharacteristicQueue::Kind kind,
                         uint64_t op, std::function<void(uint64_t ticket)> send) {
  link.queues[path].waiting.push_back({kind, op, std::move(send)});
  pump(central.id, link.handle->path(), path, link.session);
}

// Frees the place of the request with this ticket and sends what waits. The ticket tells the write
// beside a read from the read itself; one that matches neither is ignored, so a late or repeated
// answer cannot free the place of another request.
void BluezClient::requestAnswered(uint64_t centralId, const std::string& device, const std::string& path,
                                  uint64_t session, uint64_t ticket) {
  Link* link = liveLink(centralId, device, session);
  if (link == nullptr) return;
  auto it = link->queues.find(path);
  if (it == link->queues.end()) return;
  auto& queue = it->second;
  if (queue.beside && queue.besideTicket == ticket) {
    queue.beside.reset();
  } else if (queue.requestOut && queue.ticket == ticket) {
    queue.requestOut = false;
    // The read that was in the way is over, so a later read may have a write beside it again.
    queue.besideRefused = false;
  } else {
    return;
  }
  pump(centralId, device, path, session);
}

// Takes back a write that BlueZ refused because of the read it was sent beside. True means it is
// queued again and its refusal must not be reported; false means the ticket is not that of such a
// write, and the caller treats the error as final.
bool BluezClient::refusedBeside(uint64_t centralId, const std::string& device, const std::string& path,
                                uint64_t session, uint64_t ticket) {
  Link* link = liveLink(centralId, device, session);
  if (link == nullptr) return false;
  auto it = link->queues.find(path);
  if (it == link->queues.end() || !it->second.beside || it->second.besideTicket != ticket) return false;
  auto& queue = it->second;
  uint64_t op = queue.beside->op;
  // Put at the front, so that it stays ahead of the requests made after it.
  queue.waiting.push_front(std::move(*queue.beside));
  queue.beside.reset();
  // Keeps the pump from sending it beside the same request again, only to be refused again.
  queue.besideRefused = true;
  // In line again: its answer follows the read's.
  for (auto& pending : link->pending) {
    if (pending.id == op) pending.overtakes = false;
  }
  return true;
}

// Sends from the front of the queue until something must wait. With a read, write B and write C
// queued, the read goes out, B goes beside it and C waits; once B is answered, C may go beside the
// read. Behind a write or a notify request that is out, nothing is sent.
void BluezClient::pump(uint64_t centralId, const std::string& device, const std::string& path, uint64_t session) {
  using Kind = CharacteristicQueue::Kind;
  // Looked up again after each send: a send whose call fails at once answers (and pumps) before it returns.
  for (;;) {
    Link* link = liveLink(centralId, device, session);
    if (link == nullptr) return;
    auto it = link->queues.find(path);
    if (it == link->queues.end()) return;
    auto& queue = it->second;
    if (queue.waiting.empty()) return;
    // Drawn on each pass, even if nothing is sent then. Tickets need only differ, so gaps do no
    // harm.
    uint64_t ticket = nextTicket_++;
    if (queue.requestOut) {
      // Only a write at the very front may go beside, and only one at a time. A write behind a
      // waiting command or notify request does not jump over it.
      bool besideRead = queue.kindOut == Kind::read && !queue.beside && !queue.besideRefused &&
                        queue.waiting.front().kind == Kind::write;
      if (!besideRead) return;
      // The whole item stays in the queue's record while it is out, because refusedBeside() may
      // have to send it again.
      queue.beside = std::move(queue.waiting.front());
      queue.waiting.pop_front();
      queue.besideTicket = ticket;
      uint64_t op = queue.beside->op;
      for (auto& pending : link->pending) {
        // Its answer may come before the read's, and with this mark complete() posts it without
        // waiting for that one.
        if (pending.id == op) pending.overtakes = true;
      }
      auto send = queue.beside->send;  // the queue may move the item while it is sent
      send(ticket);
      continue;
    }
    auto next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    // A command leaves the queue free, so the next item can follow at once. It still waits its
    // turn behind a request that is out, which keeps the writes to a characteristic in the order
    // they were made.
    if (next.kind != Kind::command) {
      queue.requestOut = true;
      queue.kindOut = next.kind;
      queue.ticket = ticket;
    }
    // The queue's state is complete before this call, since a send that fails at once comes back
    // into requestAnswered() and the pump. The item was moved out first for the same reason, and
    // the queue is looked up anew afterwards.
    next.send(ticket);
  }
}

// Has no error path to the owner: a write on a link that is not connected, or to a characteristic
// that is not this link's, is dropped without a word. The owner paces itself by canSend and the
// delegate's ready call.
void BluezClient::writeWithoutResponse(uint64_t id, const std::shared_ptr<BluezPeripheral>& peripheral,
                                       const std::shared_ptr<BleCharacteristic>& characteristic, Bytes value) {
  work([this, id, peripheral, characteristic, value = std::move(value)] {
    CentralRecord* central = centralRecord(id);
    if (central == nullptr) return;
    Link& link = linkFor(*central, peripheral);
    if (link.phase != Link::Phase::connected) return;
    auto it = link.paths.find(characteristic->handle());
    if (it == link.paths.end() || link.characteristics[it->second] != characteristic) return;
    // Counted when queued, so commands waiting behind a read count as well. The eighth one sets
    // full. If a ninth is still made, the first answer leaves 8 and the link stays full; the next
    // leaves 7 and opens it again.
    if (++link.commandsInFlight >= kCommandsInFlight) {
      link.full = true;
      peripheral->setCanSend(false);
    }
    std::string device = peripheral->path();
    std::string path = it->second;
    uint64_t session = link.session;
    // The op is 0 because no place was taken in link.pending: no delegate call reports this write,
    // so there is no answer to put in order.
    submit(*central, link, path, CharacteristicQueue::Kind::command, 0,
           [this, id, device, path, session, value](uint64_t) {
      call(
          path, kCharacteristicInterface, "WriteValue",
          [value](sd_bus_message* m) { return appendWrite(m, value, "command"); },
          [this, id, device, session](sd_bus_message*) {
            // The reply is not read: an error frees the place just as a success does.
            CentralRecord* central = centralRecord(id);
            Link* link = liveLink(id, device, session);
            if (central == nullptr || link == nullptr) return;
            if (link->commandsInFlight > 0) --link->commandsInFlight;
            // Told only on the change from full to free, so the owner hears it once and not at
            // every answer.
            if (link->full && link->commandsInFlight < kCommandsInFlight && link->phase == Link::Phase::connected) {
              link->full = false;
              link->handle->setCanSend(true);
              post(*central, [p = link->handle] {
                if (auto d = p->delegate()) d->peripheralIsReadyToSendWriteWithoutResponse(p);
              });
            }
          });
    });
  });
}

// BlueZ's Notifying of a characteristic went false without a request of ours (the peer's link to the
// subscription ended, or bluetoothd dropped it): the owner hears the notifications stopped.
void BluezClient::notifyingChanged(const std::string& path) {
  bool notifying;
  {
    std::lock_guard lock(mutex_);
    // Read under the lock from the tree as it is now. A characteristic that is gone reads as not
    // notifying, so its subscription ends too.
    notifying = boolProperty(properties(path, kCharacteristicInterface), "Notifying");
  }
  if (notifying) return;
  for (auto& [id, central] : centrals_) {
    for (auto& [device, link] : central.links) {
      if (link.phase != Link::Phase::connected) continue;
      auto found = link.characteristics.find(path);
      if (found == link.characteristics.end() || !found->second->isNotifying()) continue;
      auto queue = link.queues.find(path);
      // While a start or stop of ours is out, its reply decides the state and makes the delegate
      // call; acting here as well would report it twice.
      if (queue != link.queues.end() && queue->second.requestOut &&
          queue->second.kindOut == CharacteristicQueue::Kind::notify) {
        continue;  // our own request's echo
      }
      auto c = found->second;
      c->setNotifying(false);
      post(central, [p = link.handle, c] {
        if (auto d = p->delegate()) d->peripheralDidUpdateNotificationState(p, c, std::nullopt);
      });
    }
  }
}

// Passes a changed value on to the centrals subscribed to it. The signal names only the
// characteristic, so its device is found through the tree, by the Service property and then that
// service's Device property; if either is missing the value is dropped.
void BluezClient::valueChanged(const std::string& path) {
  std::optional<Bytes> value;
  std::string device;
  {
    std::lock_guard lock(mutex_);
    const PropertyMap* c = properties(path, kCharacteristicInterface);
    if (c == nullptr) return;
    value = bytesProperty(*c, "Value");
    auto service = pathProperty(*c, "Service");
    if (const PropertyMap* s = service ? properties(*service, kServiceInterface) : nullptr) {
      device = pathProperty(*s, "Device").value_or("");
    }
  }
  if (!value || device.empty()) return;
  for (auto& [id, central] : centrals_) {
    auto it = central.links.find(device);
    if (it == central.links.end() || it->second.phase != Link::Phase::connected) continue;
    Link& link = it->second;
    auto found = link.characteristics.find(path);
    if (found == link.characteristics.end()) continue;
    // The value may be the read's own update, which cannot be told before its answer. It is held
    // for readAnswered(), together with those that follow, so that their order is kept.
    if (link.readsInFlight[path] > 0) {
      link.readEchoes[path].push_back(*value);
      continue;
    }
    auto c = found->second;
    // BlueZ may signal a value for another program's read or subscription, so an owner that did
    // not subscribe hears nothing.
    if (!c->isNotifying()) continue;
    post(central, [p = link.handle, c, v = *value] {
      c->setValue(v);
      if (auto d = p->delegate()) d->peripheralDidUpdateValue(p, c, v);
    });
  }
}

}  // namespace vanyx::bluez
