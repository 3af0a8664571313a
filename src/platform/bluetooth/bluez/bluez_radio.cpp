/*
 * Puts one started BlueZ client behind the radio interface. The factory starts the client before
 * wrapping it, and managers are then registered with that client or made by it, so they share it.
 * The description is built from the options and the environment alone, without asking the client.
 */
#include "platform/bluetooth/bluez/bluez_radio.h"

#include <cstdlib>

#include "platform/bluetooth/bluez/bluez_client.h"
#include "platform/bluetooth/bluez/bluez_handles.h"

namespace vanyx {

std::shared_ptr<BluezRadio> BluezRadio::create(BluezRadioOptions options) {
  // The options go in as an lvalue because the radio takes them by move at the return and keeps
  // them for describe().
  auto client = std::make_shared<bluez::BluezClient>(options);
  client->start();
  return std::shared_ptr<BluezRadio>(new BluezRadio(std::move(client), std::move(options)));
}

BluezRadio::~BluezRadio() = default;

std::shared_ptr<BleCentralManager> BluezRadio::makeCentralManager(std::weak_ptr<BleCentralManagerDelegate> delegate,
                                                                  std::shared_ptr<Executor> executor,
                                                                  BleCentralManagerOptions) {
  // BlueZ keeps no connections for a later process, so a restore identifier restores nothing.
  auto central = std::make_shared<bluez::BluezCentral>(client_, std::move(delegate));
  client_->addCentral(central, std::move(executor));
  return central;
}

std::shared_ptr<BlePeripheralManager> BluezRadio::makePeripheralManager(
    std::weak_ptr<BlePeripheralManagerDelegate> delegate, std::shared_ptr<Executor> executor) {
  return client_->makePeripheralManager(std::move(delegate), std::move(executor));
}

std::string BluezRadio::describe() const {
  std::string bus;
  // An address in the options wins over the environment. A variable that is set but empty counts
  // as unset, so the text then reads "the system bus".
  if (!options_.busAddress.empty()) {
    bus = "the bus at " + options_.busAddress;
  } else if (const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); system && *system) {
    bus = std::string("the system bus at ") + system + " (DBUS_SYSTEM_BUS_ADDRESS)";
  } else {
    bus = "the system bus";
  }
  std::string adapter = options_.adapterPath.empty() ? "the first adapter BlueZ lists" : options_.adapterPath;
  return "BlueZ (org.bluez) on " + bus + ", adapter " + adapter;
}

void BluezRadio::flush() { client_->flush(); }

uint64_t BluezRadio::activity() const { return client_->activity(); }

int64_t BluezRadio::heldRequestCount() const { return client_->heldRequests(); }

}  // namespace vanyx
