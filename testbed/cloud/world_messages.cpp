/*
 * Keeps one list of messages sorted newest first and answers the message APIs from it. addMessage
 * inserts and sorts; the list calls filter that order, and the paged versions cut a page out of
 * it. The read and remove calls change the same list, so later lists, unread() and messageCount()
 * show the effect. One mutex guards the handlers and the public methods alike. Message ids may be
 * numbers or text and are compared as text.
 */
#include "testbed/cloud/world_messages.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace vanyx::testbed {

namespace {

// Accepts a number or numeric text, so 20 and "20" agree. The fallback covers a missing member or
// another kind of value; text without a number gives 0 instead.
int64_t number(const Value& post, const char* key, int64_t fallback = 0) {
  if (!post.is_object() || !post.contains(key)) return fallback;
  const Value& v = post[key];
  if (v.is_number()) return v.get<int64_t>();
  return v.is_string() ? std::atoll(v.get<std::string>().c_str()) : fallback;
}

std::string text(const Value& post, const char* key) {
  if (!post.is_object() || !post.contains(key) || !post[key].is_string()) return {};
  return post[key].get<std::string>();
}

// Drops empty pieces, so "3,,7" gives 3 and 7. Spaces are kept: "3, 7" gives "3" and " 7".
std::set<std::string> commaList(const std::string& joined) {
  std::set<std::string> out;
  size_t start = 0;
  while (start <= joined.size()) {
    size_t end = joined.find(',', start);
    if (end == std::string::npos) end = joined.size();
    if (end > start) out.insert(joined.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::string idOf(const Value& message) {
  const Value id = message.value("id", Value());
  return id.is_string() ? id.get<std::string>() : id.dump();
}

}  // namespace

struct WorldMessages::Store {
  mutable std::mutex mutex;
  std::vector<Value> messages;  // newest first
  std::map<std::string, std::string> businessKeys;

  // The messages that pass `keep`, one page of them.
  Value page(const Value& post, const std::function<bool(const Value&)>& keep) const {
    Value out = Value::array();
    const int64_t offset = number(post, "offset");
    const int64_t limit = number(post, "limit", 1000);
    int64_t index = 0;
    for (const auto& message : messages) {
      if (!keep(message)) continue;
      // The offset counts messages that passed the filter, not positions in the store. With offset
      // 2 and limit 2, five passing messages give the third and fourth.
      if (index++ < offset) continue;
      if (static_cast<int64_t>(out.size()) >= limit) break;
      out.push_back(message);
    }
    return out;
  }
  // A missing msgType counts as 0 on both sides, so a call that names no type reaches the messages
  // of type 0, not the whole list.
  static bool ofType(const Value& message, const Value& post) {
    return message.value("msgType", int64_t(0)) == number(post, "msgType");
  }
};

WorldMessages::WorldMessages(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  using Answer = std::function<Value(Store&, const Value& post)>;
  auto on = [&](const char* api, const char* version, Answer answer) {
    cloud.on(api, version, [store = store_, answer = std::move(answer)](const CloudCall& call) {
      std::lock_guard lock(store->mutex);
      return CloudReply::ok(answer(*store, call.postData));
    });
  };
  on("vanyx.m.msg.list", "2.0", [](Store& s, const Value&) { return Value(s.messages); });
  on("vanyx.m.msg.list", "3.0", [](Store& s, const Value& post) {
    return Value{{"datas", s.page(post, [](const Value&) { return true; })}};
  });
  on("vanyx.m.msg.list", "4.0", [](Store& s, const Value& post) {
    return Value{{"datas", s.page(post, [&](const Value& m) { return Store::ofType(m, post); })}};
  });
  // The detail lists: one source, or every source when none is named; "5.2" only encrypted messages.
  for (const char* version : {"5.0", "5.1", "5.2"}) {
    // Copied into the handler, because the loop variable is gone when a call arrives. The inner
    // filter can capture by reference, since page() uses it before returning.
    const bool encryptedOnly = std::string(version) == "5.2";
    on("vanyx.m.msg.list", version, [encryptedOnly](Store& s, const Value& post) {
      const bool anySource = !post.contains("msgSrcId");
      return Value{{"datas", s.page(post, [&](const Value& m) {
                      if (!Store::ofType(m, post)) return false;
                      if (!anySource && m.value("msgSrcId", std::string()) != text(post, "msgSrcId")) return false;
                      return !encryptedOnly || m.value("isNeedPullEncKey", false);
                    })}};
    });
  }
  on("vanyx.m.msg.read.batch", "1.0", [](Store& s, const Value& post) {
    auto ids = commaList(text(post, "ids"));
    for (auto& m : s.messages) {
      if (Store::ofType(m, post) && ids.count(idOf(m))) m["hasNotRead"] = false;
    }
    return Value(true);
  });
  on("vanyx.m.msg.read.all", "1.0", [](Store& s, const Value& post) {
    for (auto& m : s.messages) {
      if (Store::ofType(m, post)) m["hasNotRead"] = false;
    }
    return Value(true);
  });
  // Removes by id whatever the type, while version 2.0 below wants the type to match and then an
  // id or a source.
  on("vanyx.m.msg.remove", "1.0", [](Store& s, const Value& post) {
    auto ids = commaList(text(post, "ids"));
    std::erase_if(s.messages, [&](const Value& m) { return ids.count(idOf(m)) > 0; });
    return Value(true);
  });
  on("vanyx.m.msg.remove", "2.0", [](Store& s, const Value& post) {
    auto ids = commaList(text(post, "ids"));
    auto sources = commaList(text(post, "msgSrcIds"));
    std::erase_if(s.messages, [&](const Value& m) {
      return Store::ofType(m, post) && (ids.count(idOf(m)) || sources.count(m.value("msgSrcId", std::string())));
    });
    return Value(true);
  });
  on("vanyx.m.msg.maxtime", "1.0", [](Store& s, const Value&) {
    int64_t newest = 0;
    for (const auto& m : s.messages) newest = std::max(newest, m.value("time", int64_t(0)));
    return Value(newest);
  });
  on("vanyx.m.msg.new", "1.0", [](Store& s, const Value&) {
    // The list is sorted, so its front is the newest message. Read flags play no part in hasNew.
    return s.messages.empty() ? Value{{"hasNew", false}} : Value{{"hasNew", true}, {"message", s.messages.front()}};
  });
  on("vanyx.m.ipc.biz.key.get", "1.0", [](Store& s, const Value& post) {
    Value keys = Value::array();
    // The requests come as JSON text; text that does not parse is no array and gives an empty
    // answer. Business numbers without a key are left out.
    Value requests = Value::parse(text(post, "input"), nullptr, false);
    if (!requests.is_array()) return keys;
    for (const auto& request : requests) {
      std::string businessNo = request.is_object() ? request.value("businessNo", std::string()) : std::string();
      auto it = s.businessKeys.find(businessNo);
      if (it != s.businessKeys.end()) keys.push_back(Value{{"businessNo", businessNo}, {"businessKey", it->second}});
    }
    return keys;
  });
}

void WorldMessages::addMessage(Value message) {
  if (!message.contains("hasNotRead")) message["hasNotRead"] = true;
  std::lock_guard lock(store_->mutex);
  store_->messages.push_back(std::move(message));
  // Keeps the order that page() and the newest-message call rely on. The sort is stable: times 5,
  // 9, 5 give 9, then the two 5s in order of arrival. A message without a time counts as 0.
  std::stable_sort(store_->messages.begin(), store_->messages.end(), [](const Value& a, const Value& b) {
    return a.value("time", int64_t(0)) > b.value("time", int64_t(0));
  });
}

void WorldMessages::setBusinessKey(const std::string& businessNo, const std::string& businessKey) {
  std::lock_guard lock(store_->mutex);
  store_->businessKeys[businessNo] = businessKey;
}

std::optional<bool> WorldMessages::unread(const std::string& id) const {
  std::lock_guard lock(store_->mutex);
  for (const auto& m : store_->messages) {
    if (idOf(m) == id) return m.value("hasNotRead", false);
  }
  return std::nullopt;
}

size_t WorldMessages::messageCount() const {
  std::lock_guard lock(store_->mutex);
  return store_->messages.size();
}

}  // namespace vanyx::testbed
