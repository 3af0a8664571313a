#include "testbed/cloud/world_ext_modules.h"

#include <map>
#include <mutex>

namespace vanyx::testbed {

struct WorldExtModules::Store {
  mutable std::mutex mutex;
  std::map<std::string, Value> answers;        // devId -> result
  std::map<std::string, std::string> failures;  // devId -> cloud code
  std::vector<ExtModuleReportCall> calls;
};

namespace {

bool extWorldLowerHex(const std::string& text) {
  if (text.size() % 2) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

ExtModuleReportCall extWorldRead(const Value& post) {
  ExtModuleReportCall call;
  call.postData = post;
  if (!post.is_object()) return call;
  const Value devId = post.value("devId", Value());
  const Value options = post.value("options", Value());
  const Value type = post.value("type", Value());
  if (!devId.is_string() || devId.get<std::string>().empty() || !options.is_string() || !type.is_number_integer()) {
    return call;
  }
  call.type = type.get<int>();
  const Value inner = Value::parse(options.get<std::string>(), nullptr, false);
  if (!inner.is_object()) return call;
  const Value record = inner.value("bleDeviceReportData", Value());
  const Value trigger = inner.value("triggerType", Value());
  if (!record.is_string() || !trigger.is_number_integer()) return call;
  call.record = record.get<std::string>();
  call.triggerType = trigger.get<int>();
  call.wellFormed = extWorldLowerHex(call.record) && (call.triggerType == 1 || call.triggerType == 2) &&
                    (call.type == 1 || call.type == 2) && inner.size() == 2;
  return call;
}

}  // namespace

WorldExtModules::WorldExtModules(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  std::weak_ptr<Store> weak = store_;
  cloud.on("vanyx.m.ble.ext.module.report", "2.0", [weak](const CloudCall& call) {
    auto store = weak.lock();
    if (!store) return CloudReply::fail("SERVICE_BUSY");
    auto read = extWorldRead(call.postData);
    std::lock_guard lock(store->mutex);
    store->calls.push_back(read);
    if (!read.wellFormed) return CloudReply::fail("PARAM_ERROR", "ext module report");
    const std::string devId = call.postData["devId"].get<std::string>();
    if (auto f = store->failures.find(devId); f != store->failures.end()) return CloudReply::fail(f->second);
    if (auto a = store->answers.find(devId); a != store->answers.end()) return CloudReply::ok(a->second);
    return CloudReply::ok(defaultReport(devId));
  });
}

Value WorldExtModules::defaultReport(const std::string& devId) {
  return Value{{"devId", devId + "em"}, {"secKey", "emSecKey0123456"}, {"localKey", "emLocalKey01234"},
               {"env", "pre"}, {"region", "EU"}};
}

void WorldExtModules::answerReport(const std::string& devId, Value result) {
  std::lock_guard lock(store_->mutex);
  store_->failures.erase(devId);
  store_->answers[devId] = std::move(result);
}

void WorldExtModules::failReport(const std::string& devId, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failures[devId] = code;
}

std::vector<ExtModuleReportCall> WorldExtModules::calls() const {
  std::lock_guard lock(store_->mutex);
  return store_->calls;
}

}  // namespace vanyx::testbed
