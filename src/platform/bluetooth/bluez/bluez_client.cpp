/*
 * Drives org.bluez over one D-Bus connection and turns what it says into events of central and
 * peripheral managers. Calls of the managers become tasks on the bus thread through work();
 * signals and answers arrive on that thread too, update a cached object tree and move each
 * central's links between idle, connecting and connected. Callbacks are posted to the executor of
 * the manager concerned. mutex_ guards what retrieve() and its like read on the caller's thread:
 * the tree, the chosen adapter and the handles. start() has to come before anything is posted.
 */
#include "platform/bluetooth/bluez/bluez_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <future>
#include <string_view>

#include "platform/bluetooth/ble_error.h"
#include "platform/bluetooth/bluez/bluez_client_detail.h"
#include "platform/bluetooth/bluez/bluez_handles.h"
#include "platform/bluetooth/bluez/bluez_peripheral_manager.h"

namespace vanyx::bluez {
using namespace client_detail;
namespace {

// A connect stays pending until it is answered or cancelled, as the platform's does.
constexpr uint64_t kNoTimeout = UINT64_MAX;

}  // namespace

BluezClient::BluezClient(BluezRadioOptions options) : options_(std::move(options)) {}

// No shared_ptr holds the client any more, so weak_from_this() locks to nothing: call() still
// sends each Disconnect below, but its answer is dropped.
BluezClient::~BluezClient() {
  stopRetry_.cancel();
  if (bus_) {
    bus_->stop([this](sd_bus*) {
      // Every central is gone by now. Their links end as removeCentral ends them: when the client ends on
      // its own bus thread, the removals queued before are dropped with the thread's other tasks. Our
      // discovery session ends with the connection.
      for (auto& [id, central] : centrals_) {
        for (auto& [path, link] : central.links) endLink(path, link);
      }
      centrals_.clear();
    });
  }
}

void BluezClient::work(Task task) {
  ++work_;
  // Held for the whole task: a task that lets go of the last central (or the delegate it tells) would
  // otherwise end the client while its own method still runs. When the client is already being destroyed
  // (on another thread, which waits for this one), the task still runs: removals close what they opened.
  bus_->async([weak = weak_from_this(), task = std::move(task)] {
    auto self = weak.lock();
    task();
  });
}

// Needs a client already held by a shared_ptr: onReady() hands weak_from_this() to its handlers,
// and inside the constructor that would be empty. Until this has run there is no bus_ for work()
// or flush() to post to.
void BluezClient::start() {
  bus_ = std::make_shared<dbus::Connection>(options_.busAddress, [this](sd_bus* bus) { onReady(bus); });
}

void BluezClient::flush() {
  // On the bus thread itself the wait below would block the very thread that has to deliver the
  // ping's answer.
  if (bus_->isCurrent()) return;
  // Shared with the tasks, so an answer that comes after the wait has given up still finds a
  // promise to set.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  bus_->async([this, done] {
    if (sdbus_ == nullptr) {
      done->set_value();
      return;
    }
    // org.bluez answers in order: once the ping is back, everything it sent before has been handled. Without
    // an owner the bus itself is pinged, which answers after the look-up of the owner.
    bool toOwner = !owner_.empty();
    dbus::call(sdbus_, toOwner ? owner_ : "org.freedesktop.DBus", toOwner ? "/" : "/org/freedesktop/DBus",
               "org.freedesktop.DBus.Peer", "Ping", {}, [done](sd_bus_message*) { done->set_value(); }, 5'000'000);
  });
  // The ping gives up after 5 seconds (5'000'000 microseconds); the longer wait leaves room for
  // tasks queued ahead of it. The result is not looked at, so a caller cannot tell a flush that
  // ran out of time from a finished one.
  future.wait_for(std::chrono::seconds(10));
}

void BluezClient::call(const std::string& path, const char* interface, const char* member,
                       const std::function<int(sd_bus_message*)>& append, Reply reply, uint64_t timeoutUs) {
  // Here the reply runs with null before call() returns, so a caller sets its own state first:
  // connect() has the phase and the attempt number in place by then.
  if (sdbus_ == nullptr || owner_.empty()) {
    reply(nullptr);
    return;
  }
  // To the unique name that owns org.bluez now: a request never reaches a later owner that knows nothing of it.
  dbus::call(
      sdbus_, owner_, path, interface, member, append,
      [weak = weak_from_this(), reply = std::move(reply)](sd_bus_message* answer) {
        auto self = weak.lock();
        if (!self) return;  // destroyed meanwhile: nobody waits for the answer
        ++self->work_;
        reply(answer);
      },
      timeoutUs);
}

// ---- the bus and the owner of org.bluez ----

void BluezClient::onReady(sd_bus* bus) {
  sdbus_ = bus;
  if (bus == nullptr) {
    loaded_ = true;  // no bus: unsupported, for good
    publishState();
    return;
  }
  // Each handler runs with the client held, as replies and tasks do.
  auto match = [this, bus](const char* rule, void (BluezClient::*handler)(sd_bus_message*)) {
    // The match holds the client only weakly. A strong hold would keep it alive as long as its own
    // connection, and it would never be destroyed.
    dbus::addLastingMatch(bus, rule, [weak = weak_from_this(), handler](sd_bus_message* m) {
      auto self = weak.lock();
      if (!self) return;
      ++self->work_;
      (self.get()->*handler)(m);
    });
  };
  match("type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesAdded'",
        &BluezClient::onInterfacesAdded);
  match("type='signal',interface='org.freedesktop.DBus.ObjectManager',member='InterfacesRemoved'",
        &BluezClient::onInterfacesRemoved);
  match("type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',path_namespace='/org/bluez'",
        &BluezClient::onPropertiesChanged);
  match("type='signal',interface='org.bluez.Device1',member='Disconnected',path_namespace='/org/bluez'",
        &BluezClient::onDisconnectedSignal);
  match("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',member='NameOwnerChanged',"
        "arg0='org.bluez'",
        &BluezClient::onNameOwnerChanged);

  // Asked after the matches are set up, so an owner that appears in between is noticed one way or
  // the other. If NameOwnerChanged was first, owner_ is already set and this answer is ignored,
  // which saves loading the tree a second time.
  dbus::call(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
      [](sd_bus_message* m) { return sd_bus_message_append(m, "s", kBluezService); },
      [this, weak = weak_from_this()](sd_bus_message* reply) {
        auto self = weak.lock();
        if (!self) return;
        ++work_;
        const char* owner = nullptr;
        if (!errorOfReply(reply) && sd_bus_message_read(reply, "s", &owner) > 0 && owner != nullptr &&
            owner_.empty()) {
          ownerGained(owner);
          return;
        }
        if (owner_.empty()) {
          loaded_ = true;  // nobody owns org.bluez (yet): unsupported until NameOwnerChanged says otherwise
          publishState();
        }
      });
}

void BluezClient::onNameOwnerChanged(sd_bus_message* message) {
  if (std::string(sd_bus_message_get_sender(message) ? sd_bus_message_get_sender(message) : "") !=
      "org.freedesktop.DBus") {
    return;
  }
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0 || name == nullptr ||
      std::string(name) != kBluezService) {
    return;
  }
  // One signal can carry both names, so the old owner's links and servers end before the new
  // owner's tree is loaded. Going from :1.5 straight to :1.9 runs both steps here; a stop and
  // later start sends two signals, each with one name empty, and runs one step for each.
  if (!owner_.empty() && oldOwner != nullptr && owner_ == oldOwner) ownerLost();
  if (newOwner != nullptr && *newOwner != '\0') ownerGained(newOwner);
}

// The bus stamps messages with the sender's unique name, so the comparison is with owner_ and not
// with org.bluez. Signals are dropped while the tree is loading: messages of one sender arrive in
// order, so a change signalled before the GetManagedObjects answer is already part of that answer.
bool BluezClient::fromBluez(sd_bus_message* message) const {
  const char* sender = sd_bus_message_get_sender(message);
  return sender != nullptr && !owner_.empty() && owner_ == sender && loaded_;
}

void BluezClient::ownerGained(const std::string& owner) {
  owner_ = owner;
  loaded_ = false;
  // A new owner knows nothing of our session; the answers of the last one are not waited for.
  discovery_ = Discovery::idle;
  restartDiscovery_ = false;
  discoveryRefused_ = false;
  stopRetry_.cancel();
  stopRetryDelay_ = {};
  discoveryFilterKey_.clear();
  // Tells the answer of this load from that of an earlier one. If generation 1 is loading when the
  // owner goes (2) and another comes (3), the answer that captured 1 no longer matches and cannot
  // overwrite the newer tree.
  uint64_t generation = ++ownerGeneration_;
  call("/", kObjectManager, "GetManagedObjects", {}, [this, generation](sd_bus_message* reply) {
    if (generation != ownerGeneration_) return;
    // Stays empty when the call failed or the answer has another shape. The load still completes
    // then, with no adapter and the state unsupported, and an adapter announced later by
    // InterfacesAdded is taken up as usual.
    std::map<std::string, InterfaceMap> objects;
    if (!errorOfReply(reply)) {
      DBusValue tree;
      if (readValue(reply, tree) && tree.kind == DBusValue::Kind::dict) {
        for (auto& [path, interfaces] : tree.entries) {
          if (path.kind != DBusValue::Kind::objectPath || interfaces.kind != DBusValue::Kind::dict) continue;
          InterfaceMap& target = objects[path.text];
          for (auto& [name, props] : interfaces.entries) {
            if (name.kind != DBusValue::Kind::string || props.kind != DBusValue::Kind::dict) continue;
            PropertyMap& properties = target[name.text];
            for (auto& [key, value] : props.entries) {
              if (key.kind == DBusValue::Kind::string) properties[key.text] = std::move(value);
            }
          }
        }
      }
    }
    {
      std::lock_guard lock(mutex_);
      objects_ = std::move(objects);
    }
    // The order matters: publishState() tells nobody anything while loaded_ is false, and the
    // first state it sends has to be worked out from the new tree and the adapter chosen from it.
    chooseAdapter();
    loaded_ = true;
    publishState();
    applyScan();
  });
}

void BluezClient::ownerLost() {
  owner_.clear();
  // Makes the answer of a load still under way stale, so it cannot bring back the objects cleared
  // below.
  ++ownerGeneration_;
  discovery_ = Discovery::idle;
  restartDiscovery_ = false;
  stopRetry_.cancel();
  stopRetryDelay_ = {};
  discoveryFilterKey_.clear();
  {
    std::lock_guard lock(mutex_);
    objects_.clear();
    adapter_.clear();
  }
  // Without an owner the state is known to be unsupported. Left false, as it is when the owner
  // vanishes during its load, publishState() would see unknown and stay silent.
  loaded_ = true;
  // A manager let go of by its owner meanwhile ends after the loop, not inside it.
  std::vector<std::shared_ptr<BluezPeripheralManager>> servers;
  for (auto& server : servers_) {
    if (auto handle = server.handle.lock()) {
      handle->stackGone();
      servers.push_back(std::move(handle));
    }
  }
  publishState();
  // publishState() has already ended the links of every living central whose state changed; this
  // catches the ones it passed over. A link it handled is idle by now, so its owner does not hear
  // of the loss twice.
  for (auto& [id, central] : centrals_) {
    for (auto& [path, link] : central.links) {
      if (link.phase == Link::Phase::connecting) failConnect(central, link, serviceGoneError());
      if (link.phase == Link::Phase::connected) linkDown(central, link, serviceGoneError());
    }
  }
}

// A configured path is taken or nothing is: there is no falling back to another adapter. Otherwise
// the first in path order wins, so /org/bluez/hci0 goes before /org/bluez/hci1. Takes mutex_
// itself, so callers release it first.
void BluezClient::chooseAdapter() {
  std::lock_guard lock(mutex_);
  adapter_.clear();
  if (!options_.adapterPath.empty()) {
    auto it = objects_.find(options_.adapterPath);
    if (it != objects_.end() && it->second.count(kAdapterInterface)) adapter_ = options_.adapterPath;
    return;
  }
  for (const auto& [path, interfaces] : objects_) {
    if (interfaces.count(kAdapterInterface)) {
      adapter_ = path;
      return;
    }
  }
}

// The caller holds mutex_ and keeps it for as long as it uses the result, which points into
// objects_ and would dangle once a signal removes the interface.
const PropertyMap* BluezClient::properties(const std::string& path, const char* interface) const {
  auto it = objects_.find(path);
  if (it == objects_.end()) return nullptr;
  auto found = it->second.find(interface);
  return found == it->second.end() ? nullptr : &found->second;
}

// Unknown lasts only until the first load or the finding that there is no bus or owner. Like
// chooseAdapter() it takes mutex_ itself.
BleManagerState BluezClient::currentState() const {
  if (!loaded_) return BleManagerState::unknown;
  std::lock_guard lock(mutex_);
  if (owner_.empty() || adapter_.empty()) return BleManagerState::unsupported;
  // Powered turns true as the adapter starts powering on; PowerState, where BlueZ has it, says when it is on.
  const PropertyMap* adapter = properties(adapter_, kAdapterInterface);
  std::optional<std::string> power;
  if (adapter != nullptr) power = pathProperty(*adapter, "PowerState");
  // Powered true with PowerState off-enabling still counts as off; where PowerState is absent,
  // Powered alone decides.
  bool on = boolProperty(adapter, "Powered") && (!power || *power == "on");
  return on ? BleManagerState::poweredOn : BleManagerState::poweredOff;
}

// Owners are told through here and not called directly from the bus thread. With a serial executor
// the order of the posts is the order in which the owner hears things, which linkDown() and
// publishState() rely on. A central without an executor hears nothing.
void BluezClient::post(CentralRecord& central, std::function<void()> task) {
  if (central.executor) central.executor->async(std::move(task));
}

void BluezClient::publishState() {
  BleManagerState state = currentState();
  if (state == BleManagerState::unknown) return;
  bool powered = state == BleManagerState::poweredOn;
  // The handles locked here end after the loops, not inside them: the owner may let go of a manager as soon
  // as it hears of the state, and the lock can be the last hold on it.
  std::vector<std::shared_ptr<BluezCentral>> centrals;
  std::vector<std::shared_ptr<BluezPeripheralManager>> servers;
  for (auto& [id, central] : centrals_) {
    auto handle = central.handle.lock();
    if (!handle) continue;
    centrals.push_back(handle);
    // Each central hears a state once per change, so publishState() may be called whenever
    // something might have changed.
    if (central.sentState == state) continue;
    central.sentState = state;
    if (!powered) {
      central.scanning = false;
      handle->setScanning(false);
    }
    // The reported state is set in the posted task, right before the delegate call, so it changes
    // on the owner's executor together with the event and not ahead of it. The weak handle lets
    // the task lapse when the manager has gone.
    post(central, [weak = central.handle, state] {
      if (auto c = weak.lock()) {
        c->setReportedState(state);
        if (auto d = c->delegate()) d->centralManagerDidUpdateState(*c);
      }
    });
    if (!powered) {
      // Three reasons for the loss: the adapter is there but off, org.bluez has no owner, or the
      // adapter is gone. The links fail after the state update was posted, so the owner hears of
      // the state first and of its links next.
      VanyxError off = state != BleManagerState::unsupported
                           ? makeBleError(kBleErrorPeripheralDisconnected, "Bluetooth was turned off.")
                       : owner_.empty() ? serviceGoneError()
                                        : makeBleError(kBleErrorUnknown, "The Bluetooth adapter was removed.");
      for (auto& [path, link] : central.links) {
        if (link.phase == Link::Phase::connecting) failConnect(central, link, off);
        if (link.phase == Link::Phase::connected) linkDown(central, link, off);
      }
    }
  }
  // bluetoothd ends every discovery session with the power; a start or stop on its way ends at its answer.
  if (!powered && discovery_ == Discovery::on) {
    discovery_ = Discovery::idle;
    restartDiscovery_ = false;
  }
  for (auto it = servers_.begin(); it != servers_.end();) {
    auto handle = it->handle.lock();
    // Expired peripheral managers are dropped from the list here, whereas an expired central is
    // only skipped above and its record waits for removeCentral(), which still has links to end.
    if (!handle) {
      it = servers_.erase(it);
      continue;
    }
    servers.push_back(handle);
    if (it->sentState != state) {
      it->sentState = state;
      handle->executor()->async([weak = it->handle, state] {
        if (auto m = weak.lock()) {
          m->setReportedState(state);
          if (auto d = m->delegate()) d->peripheralManagerDidUpdateState(*m);
        }
      });
    }
    ++it;
  }
}

std::shared_ptr<BlePeripheralManager> BluezClient::makePeripheralManager(
    std::weak_ptr<BlePeripheralManagerDelegate> delegate, std::shared_ptr<Executor> executor) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    // Central and peripheral managers draw from the same counter, so no two managers share an id.
    // The lock is needed because managers can be made on any thread.
    id = nextCentral_++;
  }
  auto manager =
      std::make_shared<BluezPeripheralManager>(shared_from_this(), std::move(delegate), std::move(executor), id);
  work([this, weak = std::weak_ptr<BluezPeripheralManager>(manager)] {
    // With no sent state yet, the record differs from whatever state is current, so publishState()
    // reports to the new manager. During a load it says nothing, and the publish at the end of the
    // load does it.
    servers_.push_back(ServerRecord{weak, std::nullopt});
    publishState();
  });
  return manager;
}

// ---- central managers and scanning ----

void BluezClient::addCentral(const std::shared_ptr<BluezCentral>& central, std::shared_ptr<Executor> executor) {
  uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextCentral_++;
  }
  // Set before the task is posted, so the central can be used at once: what it asks for queues up
  // behind its own registration.
  central->setId(id);
  work([this, id, weak = std::weak_ptr<BluezCentral>(central), executor = std::move(executor)] {
    CentralRecord& record = centrals_[id];
    record.id = id;
    record.handle = weak;
    record.executor = executor;
    publishState();
  });
}

void BluezClient::removeCentral(uint64_t id) {
  work([this, id] {
    auto it = centrals_.find(id);
    if (it == centrals_.end()) return;
    // The links have to end while the record still exists, since endLink() reads their phase.
    // After the erase, applyScan() sees the centrals without this one.
    for (auto& [path, link] : it->second.links) endLink(path, link);
    centrals_.erase(it);
    {
      std::lock_guard lock(mutex_);
      handles_.erase(id);
    }
    applyScan();
  });
}

void BluezClient::endLink(const std::string& devicePath, const Link& link) {
  // A connect still pending gets a Disconnect too, or BlueZ would go on and complete it for
  // nobody. The link's phase is left alone and no owner is told, so this suits links whose record
  // is about to go.
  if (link.phase != Link::Phase::idle) call(devicePath, kDeviceInterface, "Disconnect", {}, [](sd_bus_message*) {});
}

// Answers look the record up again by id instead of keeping a pointer, because the central can be
// removed while a call is under way.
BluezClient::CentralRecord* BluezClient::centralRecord(uint64_t id) {
  auto it = centrals_.find(id);
  return it == centrals_.end() ? nullptr : &it->second;
}

// Answers from the cached tree on the caller's thread, with no request to BlueZ. The result
// follows the order of the identifiers and leaves out those without a device, so it can be shorter
// than the list; an identifier given twice yields the same handle twice.
std::vector<std::shared_ptr<BlePeripheral>> BluezClient::retrieve(uint64_t id,
                                                                  const std::vector<std::string>& identifiers) {
  std::vector<std::shared_ptr<BlePeripheral>> out;
  std::lock_guard lock(mutex_);
  for (const auto& identifier : identifiers) {
    auto address = addressFromIdentifier(identifier);
    if (!address) continue;
    for (const auto& [path, interfaces] : objects_) {
      auto device = interfaces.find(kDeviceInterface);
      if (device == interfaces.end()) continue;
      // A device that names no adapter counts as belonging to the chosen one; those of other
      // adapters are passed over.
      if (pathProperty(device->second, "Adapter").value_or(adapter_) != adapter_) continue;
      auto a = pathProperty(device->second, "Address");
      if (!a || identifierFromAddress(*a) != identifier) continue;
      // One handle for each central and device path, kept in handles_, so repeated look-ups give
      // the owner the same object and not a second one with its own state.
      auto& slot = handles_[id][path];
      if (!slot) slot = std::make_shared<BluezPeripheral>(weak_from_this(), id, identifier, path);
      auto name = pathProperty(device->second, "Name");
      slot->setName(name ? name : advertisementFromDevice(device->second).localName);
      out.push_back(slot);
      break;
    }
  }
  return out;
}

std::vector<std::shared_ptr<BlePeripheral>> BluezClient::retrieveConnected(uint64_t id,
                                                                           const std::vector<BleUuid>& services) {
  std::vector<std::shared_ptr<BlePeripheral>> out;
  std::lock_guard lock(mutex_);
  for (const auto& [path, interfaces] : objects_) {
    auto device = interfaces.find(kDeviceInterface);
    if (device == interfaces.end() || !boolProperty(&device->second, "Connected")) continue;
    if (pathProperty(device->second, "Adapter").value_or(adapter_) != adapter_) continue;
    BleAdvertisementData offered = advertisementFromDevice(device->second);
    // Connected is BlueZ's view of the device, so one that another program connected qualifies as
    // well, whatever this central's link says. An empty list of services matches nothing, because
    // any_of over an empty range is false.
    if (!std::any_of(services.begin(), services.end(), [&](const BleUuid& u) { return offered.advertisesService(u); })) {
      continue;
    }
    auto identifier = identifierFromAddress(pathProperty(device->second, "Address").value_or(""));
    if (!identifier) continue;
    auto& slot = handles_[id][path];
    if (!slot) slot = std::make_shared<BluezPeripheral>(weak_from_this(), id, *identifier, path);
    auto name = pathProperty(device->second, "Name");
    slot->setName(name ? name : offered.localName);
    out.push_back(slot);
  }
  return out;
}

// ---- signals ----

void BluezClient::onInterfacesAdded(sd_bus_message* message) {
  if (!fromBluez(message)) return;
  const char* path = nullptr;
  if (sd_bus_message_read(message, "o", &path) < 0 || path == nullptr) return;
  InterfaceMap interfaces;
  if (!readInterfaces(message, interfaces)) return;
  // The tree is changed under the lock, but the handlers run after its release, as they take
  // mutex_ themselves. This list carries what they need across.
  std::vector<std::pair<std::string, std::set<std::string>>> changes;
  {
    std::lock_guard lock(mutex_);
    auto& object = objects_[path];
    for (auto& [name, props] : interfaces) {
      std::set<std::string> keys;
      for (auto& [key, value] : props) keys.insert(key);
      object[name] = std::move(props);
      changes.emplace_back(name, std::move(keys));
    }
  }
  for (const auto& [name, keys] : changes) {
    if (name == kAdapterInterface) {
      bool hadAdapter;
      {
        std::lock_guard lock(mutex_);
        hadAdapter = !adapter_.empty();
      }
      // An adapter in use is not swapped for a newcomer: with hci1 chosen, hci0 turning up changes
      // nothing here.
      if (!hadAdapter) {
        chooseAdapter();
        publishState();
      }
      continue;
    }
    if (name == kDeviceInterface) reportDiscovery(path, keys, true);
    objectChanged(path, name, keys);
  }
}

void BluezClient::onInterfacesRemoved(sd_bus_message* message) {
  if (!fromBluez(message)) return;
  const char* path = nullptr;
  if (sd_bus_message_read(message, "o", &path) < 0 || path == nullptr) return;
  DBusValue names;
  if (!readValue(message, names)) return;
  auto list = names.asStrings().value_or(std::vector<std::string>{});
  bool device = false;
  bool adapter = false;
  bool service = false;
  {
    std::lock_guard lock(mutex_);
    auto it = objects_.find(path);
    // An object not in the tree has nothing to lose, so the handlers below are not called for it.
    if (it == objects_.end()) return;
    for (const auto& name : list) {
      device = device || name == kDeviceInterface;
      adapter = adapter || name == kAdapterInterface;
      service = service || name == kServiceInterface;
      it->second.erase(name);
    }
    if (it->second.empty()) objects_.erase(it);
  }
  if (device) deviceGone(path);
  if (service) serviceRemoved(path);
  // Choosing again covers the loss of the adapter in use: another may take its place, or adapter_
  // ends up empty and the state turns unsupported. If the state comes out the same, publishState()
  // tells nobody.
  if (adapter) {
    chooseAdapter();
    publishState();
  }
}

void BluezClient::onPropertiesChanged(sd_bus_message* message) {
  if (!fromBluez(message)) return;
  const char* interface = nullptr;
  if (sd_bus_message_read(message, "s", &interface) < 0 || interface == nullptr) return;
  PropertyMap changed;
  if (!readProperties(message, changed)) return;
  DBusValue invalidated;
  readValue(message, invalidated);
  std::string path = sd_bus_message_get_path(message) ? sd_bus_message_get_path(message) : "";
  std::set<std::string> keys;
  {
    std::lock_guard lock(mutex_);
    auto object = objects_.find(path);
    // A change to an object or interface not in the tree is dropped; its full set of properties
    // comes with InterfacesAdded or the load.
    if (object == objects_.end()) return;
    auto props = object->second.find(interface);
    if (props == object->second.end()) return;
    for (auto& [key, value] : changed) {
      keys.insert(key);
      props->second[key] = std::move(value);
    }
    // Invalidated properties arrive without a value, so the old one is erased to keep it from
    // being read as current. Their names count as changed too, so the handlers still look at them.
    for (const auto& key : invalidated.asStrings().value_or(std::vector<std::string>{})) {
      keys.insert(key);
      props->second.erase(key);
    }
  }
  std::string name = interface;
  if (name == kDeviceInterface) reportDiscovery(path, keys, false);
  objectChanged(path, name, keys);
}

void BluezClient::onDisconnectedSignal(sd_bus_message* message) {
  if (!fromBluez(message)) return;
  const char* reason = nullptr;
  const char* text = nullptr;
  if (sd_bus_message_read(message, "ss", &reason, &text) < 0 || reason == nullptr) return;
  std::string path = sd_bus_message_get_path(message) ? sd_bus_message_get_path(message) : "";
  for (auto& [id, central] : centrals_) {
    auto it = central.links.find(path);
    // Only noted here; the link ends in deviceStateChanged() once Connected turns false. The
    // reason has to be in by then, else the owner gets the general disconnect error. connect() and
    // linkUp() clear it, so an old reason cannot explain a later loss.
    if (it != central.links.end()) it->second.lastReason = reason;
  }
}

void BluezClient::objectChanged(const std::string& path, const std::string& interface,
                                const std::set<std::string>& changed) {
  if (interface == kAdapterInterface) {
    // Other adapters of the host may change without touching the state or the scan.
    if (path != adapter_) return;
    if (changed.count("Powered") || changed.count("PowerState")) {
      publishState();
      if (currentState() == BleManagerState::poweredOn) applyScan();
    } else if (discoveryRefused_ && changed.count("Discovering")) {
      applyScan();  // a start or stop that was on its way when ours was refused has ended
    }
    return;
  }
  if (interface == kDeviceInterface) {
    if (changed.count("Connected") || changed.count("ServicesResolved")) deviceStateChanged(path);
    if (changed.count("Name")) {
      std::lock_guard lock(mutex_);
      auto name = pathProperty(*properties(path, kDeviceInterface), "Name");
      for (auto& [id, handles] : handles_) {
        if (auto it = handles.find(path); it != handles.end() && name) it->second->setName(name);
      }
    }
    return;
  }
  if (interface == kCharacteristicInterface && changed.count("Value")) valueChanged(path);
  if (interface == kCharacteristicInterface && changed.count("Notifying")) notifyingChanged(path);
}

std::string BluezClient::adapterPath() const {
  std::lock_guard lock(mutex_);
  return adapter_;
}

std::optional<std::string> BluezClient::addressOfDevice(const std::string& path) const {
  {
    std::lock_guard lock(mutex_);
    if (const PropertyMap* device = properties(path, kDeviceInterface)) {
      if (auto address = pathProperty(*device, "Address")) return address;
    }
  }
  // A device BlueZ names without having listed it: its path ends in dev_AA_BB_CC_DD_EE_FF.
  auto slash = path.rfind("/dev_");
  if (slash == std::string::npos) return std::nullopt;
  // Skips the 5 characters of "/dev_" and turns underscores into colons:
  // /org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF gives AA:BB:CC:DD:EE:FF. The check below refuses a rest
  // that is no address.
  std::string address = path.substr(slash + 5);
  std::replace(address.begin(), address.end(), '_', ':');
  if (!identifierFromAddress(address)) return std::nullopt;
  return address;
}

// ---- links ----

BluezClient::Link& BluezClient::linkFor(CentralRecord& central, const std::shared_ptr<BluezPeripheral>& peripheral) {
  // Makes an idle link on first use. A link that exists keeps its first handle, so events of the
  // device carry the same object even when the caller passes another handle of that path.
  Link& link = central.links[peripheral->path()];
  if (!link.handle) link.handle = peripheral;
  return link;
}

void BluezClient::connect(uint64_t id, const std::shared_ptr<BluezPeripheral>& peripheral) {
  work([this, id, peripheral] {
    CentralRecord* central = centralRecord(id);
    if (central == nullptr) return;
    Link& link = linkFor(*central, peripheral);
    // Connecting a connected peripheral is answered again at once, without a request to BlueZ, so
    // every connect in this phase gets its event.
    if (link.phase == Link::Phase::connected) {
      post(*central, [weak = central->handle, peripheral] {
        if (auto c = weak.lock()) {
          if (auto d = c->delegate()) d->centralManagerDidConnect(*c, peripheral);
        }
      });
      return;
    }
    if (link.phase == Link::Phase::connecting) return;  // the same connect
    bool known;
    {
      std::lock_guard lock(mutex_);
      known = properties(peripheral->path(), kDeviceInterface) != nullptr;
    }
    // Set before the checks below, so a connect refused at once takes the same way through
    // failConnect() as one that BlueZ turns down.
    link.phase = Link::Phase::connecting;
    link.cancelling = false;
    link.lastReason.reset();
    peripheral->setState(BlePeripheralState::connecting);
    if (currentState() != BleManagerState::poweredOn) {
      failConnect(*central, link, makeBleError(kBleErrorConnectionFailed, "Bluetooth is not powered on."));
      return;
    }
    if (!known) {
      failConnect(*central, link, makeBleError(kBleErrorUnknownDevice, "BlueZ does not know the device."));
      return;
    }
    // Ties the answer to this connect. Connect as attempt 1, cancel (2) and connect again (3): the
    // answer to the first Connect finds the phase connecting once more, but its 1 no longer
    // matches and it cannot fail or complete the new attempt.
    uint64_t attempt = ++link.attempt;
    std::string path = peripheral->path();
    call(
        path, kDeviceInterface, "Connect", {},
        [this, id, path, attempt](sd_bus_message* reply) {
          CentralRecord* central = centralRecord(id);
          if (central == nullptr) return;
          auto it = central->links.find(path);
          if (it == central->links.end()) return;
          Link& link = it->second;
          if (link.attempt != attempt || link.phase != Link::Phase::connecting) return;
          if (auto error = errorOfReply(reply)) {
            failConnect(*central, link, errorFromDBus(error->first, error->second, false, false));
            return;
          }
          // Success alone does not bring the link up: deviceStateChanged() also wants
          // ServicesResolved. If that is still false the link stays connecting, and the property
          // change that sets it calls the same method again.
          deviceStateChanged(path);
        },
        kNoTimeout);
  });
}

void BluezClient::cancel(uint64_t id, const std::shared_ptr<BluezPeripheral>& peripheral) {
  work([this, id, peripheral] {
    CentralRecord* central = centralRecord(id);
    if (central == nullptr) return;
    Link& link = linkFor(*central, peripheral);
    std::string path = peripheral->path();
    if (link.phase == Link::Phase::idle) return;
    if (link.phase == Link::Phase::connecting) {
      // Disconnect cancels a Connect that has not been answered; its answer is of no interest any more.
      ++link.attempt;
      call(path, kDeviceInterface, "Disconnect", {}, [](sd_bus_message*) {});
      // A cancelled connect ends as a disconnect without an error, not as a failure to connect.
      // The phase is idle from here on, so later signals leave the link alone until the next
      // connect.
      linkDown(*central, link, std::nullopt);
      return;
    }
    // Marks the loss as wanted, so that deviceStateChanged() reports it without an error.
    link.cancelling = true;
    call(path, kDeviceInterface, "Disconnect", {}, [this, id, path](sd_bus_message*) {
      CentralRecord* central = centralRecord(id);
      if (central == nullptr) return;
      auto it = central->links.find(path);
      // The property change and this answer can come in either order. Whichever is first calls
      // linkDown(), and the other finds the phase idle. If the device reconnected in between,
      // linkUp() has cleared cancelling and the new link is left alone.
      if (it != central->links.end() && it->second.phase == Link::Phase::connected && it->second.cancelling) {
        linkDown(*central, it->second, std::nullopt);
      }
    });
  });
}

void BluezClient::deviceStateChanged(const std::string& path) {
  bool connected;
  bool resolved;
  {
    std::lock_guard lock(mutex_);
    const PropertyMap* device = properties(path, kDeviceInterface);
    connected = boolProperty(device, "Connected");
    resolved = boolProperty(device, "ServicesResolved");
  }
  // BlueZ has one connection for each device, while several centrals may hold a link to it, so one
  // change can bring up or end the links of them all.
  for (auto& [id, central] : centrals_) {
    auto it = central.links.find(path);
    if (it == central.links.end()) continue;
    Link& link = it->second;
    if (link.phase == Link::Phase::connecting && connected && resolved) {
      linkUp(central, link);
    } else if (link.phase == Link::Phase::connected && !connected) {
      std::optional<VanyxError> error;
      if (!link.cancelling) {
        error = link.lastReason ? errorFromDisconnectReason(*link.lastReason)
                                : std::optional<VanyxError>(
                                      makeBleError(kBleErrorPeripheralDisconnected, "The peripheral disconnected."));
        // To the owner, no error means it ended the link itself. A reason that maps to no error
        // must therefore still get one here, since this central did not cancel.
        if (!error) error = makeBleError(kBleErrorUnknown, "The link was ended by another client of BlueZ.");
      }
      linkDown(central, link, error);
    }
  }
}

void BluezClient::linkUp(CentralRecord& central, Link& link) {
  link.phase = Link::Phase::connected;
  link.cancelling = false;
  link.lastReason.reset();
  link.commandsInFlight = 0;
  link.full = false;
  // Starts from 23, the ATT default, and takes the largest MTU any characteristic of the device
  // reports, up to 517. Reports of 185 and 600 give 185; no report at all leaves 23.
  size_t mtu = 23;
  {
    std::lock_guard lock(mutex_);
    // The closing slash limits the search to objects beneath this device and keeps out a path that
    // merely begins with the same text.
    std::string prefix = link.handle->path() + "/";
    for (const auto& [path, interfaces] : objects_) {
      if (path.rfind(prefix, 0) != 0) continue;
      auto c = interfaces.find(kCharacteristicInterface);
      if (c == interfaces.end()) continue;
      if (auto m = integerProperty(&c->second, "MTU"); m && *m > int64_t(mtu) && *m <= 517) mtu = size_t(*m);
    }
  }
  // The handle is brought up to date before the event is posted, so the owner can use the
  // peripheral from inside its callback.
  link.handle->setMtu(mtu);
  link.handle->setCanSend(true);
  link.handle->setState(BlePeripheralState::connected);
  post(central, [weak = central.handle, peripheral = link.handle] {
    if (auto c = weak.lock()) {
      if (auto d = c->delegate()) d->centralManagerDidConnect(*c, peripheral);
    }
  });
}

void BluezClient::failConnect(CentralRecord& central, Link& link, const VanyxError& error) {
  link.phase = Link::Phase::idle;
  // Makes the answer to the failed Connect stale. It may still come, for instance after the power
  // went off, and would otherwise hit the next attempt.
  ++link.attempt;
  link.handle->setState(BlePeripheralState::disconnected);
  post(central, [weak = central.handle, peripheral = link.handle, error] {
    if (auto c = weak.lock()) {
      if (auto d = c->delegate()) d->centralManagerDidFailToConnect(*c, peripheral, error);
    }
  });
}

void BluezClient::linkDown(CentralRecord& central, Link& link, std::optional<VanyxError> error) {
  link.phase = Link::Phase::idle;
  link.cancelling = false;
  // A link the owner ended itself carries no error, yet requests left open still need one to fail
  // with.
  VanyxError requestError = error ? *error : makeBleError(kBleErrorNotConnected, "The peripheral is not connected.");
  // What was asked of the link is answered first, in order (requests not yet answered fail with the link's
  // error; their late answers find no request of their id), then the owner hears the link is gone.
  std::deque<PendingGatt> pending;
  pending.swap(link.pending);
  link.readEchoes.clear();
  link.readsInFlight.clear();
  link.queues.clear();
  ++link.session;
  // A finished request may be waiting behind an unfinished one. With a read unanswered and a later
  // write done, the owner hears the read fail, then the write's result, then the disconnect. A
  // request that is neither done nor has a failure callback ends silently.
  for (auto& op : pending) {
    if (op.done) {
      post(central, std::move(op.deliver));
    } else if (op.failure) {
      post(central, [failure = std::move(op.failure), requestError] { failure(requestError); });
    }
  }
  // The owner may keep characteristic objects beyond the link, so they are told to stop notifying
  // before the link lets go of them. Clearing the maps makes the next connection start with no
  // discovered services.
  for (auto& [path, c] : link.characteristics) c->setNotifying(false);
  link.services.clear();
  link.characteristics.clear();
  link.paths.clear();
  link.handle->setServices({});
  link.handle->setState(BlePeripheralState::disconnected);
  post(central, [weak = central.handle, peripheral = link.handle, error] {
    if (auto c = weak.lock()) {
      if (auto d = c->delegate()) d->centralManagerDidDisconnect(*c, peripheral, error);
    }
  });
}

// A service went from a connected peripheral's tree (its database changed): the owner hears which of the
// services it discovered are gone, and they are out of services() with their characteristics.
void BluezClient::serviceRemoved(const std::string& path) {
  for (auto& [id, central] : centrals_) {
    for (auto& [devicePath, link] : central.links) {
      // A service that this link has not discovered was never shown to its owner, so the look-up
      // below finds nothing and no event is sent.
      if (link.phase != Link::Phase::connected) continue;
      auto it = link.services.find(path);
      if (it == link.services.end()) continue;
      auto service = it->second;
      link.services.erase(it);
      link.paths.erase(service->handle());
      for (auto c = link.characteristics.begin(); c != link.characteristics.end();) {
        // The added slash keeps the characteristics of a sibling apart: service001 is not taken
        // for the start of service0010.
        if (c->first.rfind(path + "/", 0) == 0) {
          link.paths.erase(c->second->handle());
          c->second->setNotifying(false);
          c = link.characteristics.erase(c);
        } else {
          ++c;
        }
      }
      // The owner may still hold the service, so it is emptied as well as taken off the list.
      service->setCharacteristics({});
      auto list = link.handle->services();
      list.erase(std::remove(list.begin(), list.end(), service), list.end());
      link.handle->setServices(list);
      // The service object travels with the event, so the owner can still tell which one went
      // after it has left services(). This goes to the peripheral's delegate, unlike link events,
      // which go to the central's.
      post(central, [p = link.handle, service] {
        if (auto d = p->delegate()) d->peripheralDidModifyServices(p, {service});
      });
    }
  }
}

// The owner gets the event that fits the phase: a pending connect fails, a live link disconnects.
// The link stays in the map as idle with its handle, and a new connect to that path fails until
// BlueZ lists the device again.
void BluezClient::deviceGone(const std::string& path) {
  for (auto& [id, central] : centrals_) {
    auto it = central.links.find(path);
    if (it == central.links.end()) continue;
    if (it->second.phase == Link::Phase::connecting) {
      failConnect(central, it->second, makeBleError(kBleErrorUnknownDevice, "The device is gone from BlueZ."));
    } else if (it->second.phase == Link::Phase::connected) {
      linkDown(central, it->second, makeBleError(kBleErrorPeripheralDisconnected, "The device is gone from BlueZ."));
    }
  }
}

}  // namespace vanyx::bluez
