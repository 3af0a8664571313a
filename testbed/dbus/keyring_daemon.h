// A Secret Service of the test's own: the real gnome-keyring-daemon (secrets component only) on a private
// bus, with its keyrings in a fresh folder and a login keyring created and unlocked with a password the test
// holds. The keyring is read independently of the SDK through secret-tool, and locked through the Secret
// Service API itself.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "testbed/dbus/private_bus.h"
#include "testbed/dbus/service_process.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::testbed {

class KeyringDaemon {
 public:
  KeyringDaemon();
  ~KeyringDaemon();

  bool running() const { return service_ && service_->running(); }
  const std::string& address() const { return bus_.address(); }

  // secret-tool lookup of the item with these attributes (name, value, name, value...): its secret text, or
  // none when there is no such item.
  std::optional<std::string> lookup(const std::vector<std::string>& attributes);
  // Locks, and unlocks with the login password (gnome-keyring's own unlock call), the login collection.
  bool lockDefault();
  bool unlockDefault();

 private:
  std::vector<std::pair<std::string, std::string>> environment() const;

  TempDir home_{"vanyx-keyring"};
  PrivateBus bus_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<BusClient> client_;
};

}  // namespace vanyx::testbed
