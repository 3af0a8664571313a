// WorldMessages: the test cloud's message centre. Installs the message APIs ("vanyx.m.msg." and the
// decryption-key API) on a TestCloud and answers them from a store of messages per type and source with read
// flags: every list version with its paging, marking read by batch or all, removal by id or source, the
// latest message and the newest time, and the decryption keys of business numbers.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldMessages {
 public:
  // The handlers share the store with this object and stay valid after it is gone.
  explicit WorldMessages(TestCloud& cloud);

  // A message as the lists answer it: {"id", "msgType", "msgSrcId", "time", "msgContent", "attachPics",
  // "extendParams", "isNeedPullEncKey", ...}. "hasNotRead" is true unless given. Lists answer newest first.
  void addMessage(Value message);
  // The key the cloud hands out for a business number.
  void setBusinessKey(const std::string& businessNo, const std::string& businessKey);

  // Whether the message is unread; none once it is removed (or was never added).
  std::optional<bool> unread(const std::string& id) const;
  size_t messageCount() const;

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
