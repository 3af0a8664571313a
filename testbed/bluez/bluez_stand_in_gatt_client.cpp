// The GATT requests the SDK makes as a central (org.bluez.GattCharacteristic1's ReadValue, WriteValue and
// notifications) and their answers from the radio.
#include "testbed/bluez/bluez_stand_in_core.h"

namespace vanyx::testbed {

using namespace bluez_stand_in_detail;

// Finds the record by the characteristic object, since the radio's answers carry that and not the
// D-Bus path. Null once the link's end has cleared the records.
BluezStandInCore::CharRecord* BluezStandInCore::recordOf(Device& d, const std::shared_ptr<BleCharacteristic>& c) {
  for (auto& [path, r] : d.characteristics) {
    if (r.characteristic == c) return &r;
  }
  return nullptr;
}

// A request that failed without an ATT error failed with its link: it is answered once the link's end
// has been signalled, as BlueZ tells a dropped link before the requests it took with it.
void BluezStandInCore::answerFailure(Device& d, Held held, const VanyxError& error) {
  // An ATT error is the peer's own answer and says nothing about the link, so it is passed on at
  // once.
  if (error.domain == kBleAttErrorDomain) {
    auto [name, text] = attErrorReply(error.code);
    replyError(held.call, name, text);
    return;
  }
  // In idle the end of the link has already been signalled, and nothing would empty lostWithLink
  // until the next one.
  if (d.phase == Device::Phase::idle) {
    replyError(held.call, "org.bluez.Error.NotConnected", "Not connected");
    return;
  }
  d.lostWithLink.push_back(std::move(held));
}

void BluezStandInCore::peripheralDidReadValue(const std::shared_ptr<BlePeripheral>& peripheral,
                                              const std::shared_ptr<BleCharacteristic>& c, const Bytes& value,
                                              const std::optional<VanyxError>& error) {
  Device* d = deviceOf(peripheral);
  CharRecord* r = d ? recordOf(*d, c) : nullptr;
  // Nothing waits, for example because the link's end has already answered and cleared the reads.
  if (r == nullptr || r->reads.empty()) return;
  // Taken out of the queue before anything is answered: while an entry stays there,
  // characteristicMethod() refuses the next read with InProgress.
  Held held = std::move(r->reads.front());
  r->reads.pop_front();
  if (error) {
    answerFailure(*d, std::move(held), *error);
    return;
  }
  setProps(r->path, kCharacteristic1, {{"Value", bytes(value)}}, {"Value"});
  sd_bus_message* reply = nullptr;
  // The byte array is appended as a block, so the reply is built by hand. sd_bus_send() with no
  // bus takes the bus of the message, and the unref drops the reference made here.
  if (sd_bus_message_new_method_return(held.call, &reply) >= 0) {
    sd_bus_message_append_array(reply, 'y', value.data(), value.size());
    sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
  }
}

void BluezStandInCore::peripheralDidWriteValue(const std::shared_ptr<BlePeripheral>& peripheral,
                                               const std::shared_ptr<BleCharacteristic>& c,
                                               const std::optional<VanyxError>& error) {
  Device* d = deviceOf(peripheral);
  CharRecord* r = d ? recordOf(*d, c) : nullptr;
  if (r == nullptr || r->writes.empty()) return;
  Held held = std::move(r->writes.front());
  r->writes.pop_front();
  if (error) {
    answerFailure(*d, std::move(held), *error);
    return;
  }
  sd_bus_reply_method_return(held.call, "");
}

void BluezStandInCore::peripheralDidUpdateNotificationState(const std::shared_ptr<BlePeripheral>& peripheral,
                                                            const std::shared_ptr<BleCharacteristic>& c,
                                                            const std::optional<VanyxError>& error) {
  Device* d = deviceOf(peripheral);
  CharRecord* r = d ? recordOf(*d, c) : nullptr;
  if (r == nullptr || r->notifies.empty()) return;
  auto [held, on] = std::move(r->notifies.front());
  r->notifies.pop_front();
  if (error) {
    answerFailure(*d, std::move(held), *error);
    return;
  }
  // The state is taken from the characteristic and not from what was asked, so the property shows
  // what the radio ended up with.
  setProps(r->path, kCharacteristic1, {{"Notifying", boolean(c->isNotifying())}});
  sd_bus_reply_method_return(held.call, "");
}

void BluezStandInCore::peripheralDidUpdateValue(const std::shared_ptr<BlePeripheral>& peripheral,
                                                const std::shared_ptr<BleCharacteristic>& c, const Bytes& value) {
  Device* d = deviceOf(peripheral);
  CharRecord* r = d ? recordOf(*d, c) : nullptr;
  if (r == nullptr) return;
  // A notification answers no call; it just becomes a change of Value, which is how BlueZ hands
  // notifications to its clients.
  setProps(r->path, kCharacteristic1, {{"Value", bytes(value)}}, {"Value"});
}

void BluezStandInCore::peripheralIsReadyToSendWriteWithoutResponse(const std::shared_ptr<BlePeripheral>& peripheral) {
  Device* d = deviceOf(peripheral);
  if (d == nullptr) return;
  sendCommands(*d);
}

void BluezStandInCore::sendCommands(Device& d) {
  // Sends until the queue is empty or the link takes no more for now. What is left waits for
  // peripheralIsReadyToSendWriteWithoutResponse(), which comes back here.
  while (!d.commands.empty() && d.handle->canSendWriteWithoutResponse()) {
    auto [held, value] = std::move(d.commands.front());
    d.commands.pop_front();
    auto it = d.characteristics.find(d.commandPath);
    if (it != d.characteristics.end()) {
      d.handle->writeValue(value, it->second.characteristic, BleWriteType::withoutResponse);
    }
    sd_bus_reply_method_return(held.call, "");
  }
}

int BluezStandInCore::characteristicMethod(sd_bus_message* m, const std::string& path, const std::string& member) {
  Device* d = deviceByPath(path);
  // With no device the iterator is an empty placeholder; the test below looks at d first and so
  // does not compare it.
  auto it = d ? d->characteristics.find(path) : decltype(d->characteristics.end()){};
  if (d == nullptr || it == d->characteristics.end() || d->phase != Device::Phase::connected) {
    replyError(m, "org.bluez.Error.Failed", "Not connected");
    return 1;
  }
  CharRecord& r = it->second;
  auto c = r.characteristic;
  // One read and one write request of a characteristic at a time; the next of its kind is refused while one
  // is out (a write without response too, while a write request is). A write goes out beside a read.
  if (member == "ReadValue" && !r.reads.empty()) {
    replyError(m, "org.bluez.Error.InProgress", "In Progress");
    return 1;
  }
  if (member == "ReadValue") {
    // Queued before the read is started, so a second ReadValue is refused even while holdOrRun()
    // still keeps this one back.
    r.reads.emplace_back(m);
    // The sender may be null, and a std::string must not be built from null.
    std::string sender = sd_bus_message_get_sender(m) ? sd_bus_message_get_sender(m) : "";
    holdOrRun(member, sender, [this, path] {
      // The work may run later, when the device or its tree has gone, so it finds both again by
      // path and captures no pointer to them.
      Device* d = deviceByPath(path);
      auto found = d ? d->characteristics.find(path) : decltype(d->characteristics.end()){};
      if (d == nullptr || found == d->characteristics.end() || d->phase != Device::Phase::connected) return;
      d->handle->readValue(found->second.characteristic);
    });
    return 1;
  }
  if (member == "WriteValue") {
    const void* data = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) {
      replyError(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
      return 1;
    }
    // Copied, because sd-bus lends a pointer into the message.
    Bytes value(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    // Without a type option the write asks for a response. Other options are skipped, as a value
    // left unread would stop the loop at the wrong place.
    std::string type = "request";
    if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
      while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        if (key && std::string(key) == "type") {
          const char* t = nullptr;
          sd_bus_message_read(m, "v", "s", &t);
          if (t) type = t;
        } else {
          sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
      }
      sd_bus_message_exit_container(m);
    }
    if (!r.writes.empty()) {
      replyError(m, "org.bluez.Error.InProgress", "In Progress");
      return 1;
    }
    if (type == "command") {
      if (!(c->properties() & kBlePropertyWriteWithoutResponse)) {
        replyError(m, "org.bluez.Error.NotPermitted", "Write without response not permitted");
        return 1;
      }
      // A write without response has to fit in one packet: with a limit of 244, 244 bytes go and
      // 245 are refused.
      if (value.size() > d->handle->maximumWriteValueLength(BleWriteType::withoutResponse)) {
        replyError(m, "org.bluez.Error.InvalidValueLength", "Invalid value length");
        return 1;
      }
      // The link's buffer decides when a command goes out; it is answered once it went.
      d->commandPath = path;
      d->commands.emplace_back(Held(m), std::move(value));
      // Tried at once; with room for the whole queue the call is answered before this returns.
      sendCommands(*d);
      return 1;
    }
    // Queued before writeValue(), so the answer finds its call in peripheralDidWriteValue().
    r.writes.emplace_back(m);
    d->handle->writeValue(value, c, BleWriteType::withResponse);
    return 1;
  }
  if (member == "StartNotify" || member == "StopNotify") {
    bool on = member == "StartNotify";
    if (!(c->properties() & (kBlePropertyNotify | kBlePropertyIndicate))) {
      replyError(m, "org.bluez.Error.NotSupported", "Notify not supported");
      return 1;
    }
    if (!r.notifies.empty()) {
      replyError(m, "org.bluez.Error.InProgress", "In Progress");
      return 1;
    }
    // Compared with the present state: a start while notifying and a stop while not both fail
    // instead of reaching the radio.
    if (c->isNotifying() == on) {
      replyError(m, "org.bluez.Error.Failed", on ? "Already notifying" : "Not notifying");
      return 1;
    }
    r.notifies.emplace_back(Held(m), on);
    d->handle->setNotifyValue(on, c);
    return 1;
  }
  replyError(m, "org.bluez.Error.NotSupported", "Not supported");
  return 1;
}

}  // namespace vanyx::testbed
