// WorldSharing: the test cloud's device and group sharing. Installs the sharing APIs on a TestCloud and
// answers them from a small world: accounts with their names, the relations in which the user shares devices
// and groups with other accounts (members), the accounts that share with the user (sharers) with their
// devices and groups, and invitations to the user. Whatever the user receives is kept in the shared lists of
// a WorldHomes, so that accepting an invitation, giving a share back or removing a sharer changes what the
// shared device and group lists answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"
#include "testbed/cloud/world_homes.h"

namespace vanyx::testbed {

class WorldSharing {
 public:
  // The handlers share the store (and `homes`' store) with this object and stay valid after it is gone.
  WorldSharing(TestCloud& cloud, const WorldHomes& homes);

  // An account the user may share with: its name is answered as the new relation's "receiverName".
  void addAccount(const std::string& account, const std::string& name);
  // A relation in which the user shares with another account: {"id", "username", "memberName" or
  // "receivedName", "uid", "headPic", "mobile", "nameWithoutRemark", "remarkName", "homeId", "devIds", "devGroupIds"}.
  void addMember(Value member);
  // An account that shares with the user: {"id", "name", "username", "mobile", "email", "uid"}, with the device
  // dictionaries (as the shared device list answers them) and group dictionaries it shares.
  void addSharer(Value sharer, Value devices, Value groups = Value::array());
  // An invitation to the user: accepting share id `shareId` puts `device` into the shared devices.
  void addInvitation(int64_t shareId, Value device);

  // The relation of `id` as the world holds it now (null when none).
  Value member(int64_t id) const;
  // The invitations the user sent: [{"id", "countryCode", "userAccount", "resId", "resType"}].
  Value sentInvitations() const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
