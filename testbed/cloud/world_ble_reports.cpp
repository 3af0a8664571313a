#include "testbed/cloud/world_ble_reports.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace vanyx::testbed {

struct WorldBleReports::Store {
  mutable std::mutex mutex;
  std::condition_variable released;
  std::map<std::string, std::deque<Outcome>> queued;
  std::map<std::string, Outcome> defaults;
  std::vector<Call> calls;
  uint64_t releaseGeneration = 0;
  Outcome releaseOutcome = Outcome::success;
  size_t silent = 0;
  bool stopping = false;

  static CloudReply replyOf(Outcome outcome) {
    switch (outcome) {
      case Outcome::success: return CloudReply::ok(true);
      case Outcome::illegal: return CloudReply::fail("ILLEGAL", "illegal data");
      case Outcome::permissionDenied: return CloudReply::fail("PERMISSION_DENIED", "permission denied");
      case Outcome::notExists: return CloudReply::fail("NOT_EXISTS", "device does not exist");
      case Outcome::otherCode: return CloudReply::fail("SERVICE_BUSY", "try again later");
      case Outcome::silence: break;
    }
    return CloudReply::ok(true);
  }

  CloudReply answer(const std::string& api, const CloudCall& call) {
    std::unique_lock lock(mutex);
    calls.push_back(Call{api, call.version, call.postData});
    Outcome outcome = Outcome::success;
    if (auto q = queued.find(api); q != queued.end() && !q->second.empty()) {
      outcome = q->second.front();
      q->second.pop_front();
    } else if (auto d = defaults.find(api); d != defaults.end()) {
      outcome = d->second;
    }
    if (outcome != Outcome::silence) return replyOf(outcome);
    ++silent;
    const uint64_t generation = releaseGeneration;
    released.wait(lock, [&] { return stopping || releaseGeneration != generation; });
    --silent;
    return replyOf(stopping ? Outcome::success : releaseOutcome);
  }
};

WorldBleReports::WorldBleReports(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  auto store = store_;
  auto route = [&cloud, store](const char* api, const char* version) {
    const std::string name = api;
    cloud.on(api, version, [store, name](const CloudCall& call) { return store->answer(name, call); });
  };
  for (const char* version : {"1.0", "3.0", "4.0"}) route(kReportApi, version);
  route(kReportFilterApi, "1.0");
  for (const char* version : {"1.0", "2.0"}) route(kBatchReportApi, version);
}

WorldBleReports::~WorldBleReports() {
  std::lock_guard lock(store_->mutex);
  store_->stopping = true;
  store_->released.notify_all();
}

void WorldBleReports::queue(const std::string& api, std::vector<Outcome> outcomes) {
  std::lock_guard lock(store_->mutex);
  auto& q = store_->queued[api];
  q.insert(q.end(), outcomes.begin(), outcomes.end());
}

void WorldBleReports::setDefault(const std::string& api, Outcome outcome) {
  std::lock_guard lock(store_->mutex);
  store_->defaults[api] = outcome;
}

void WorldBleReports::releaseSilent(Outcome outcome) {
  std::lock_guard lock(store_->mutex);
  store_->releaseOutcome = outcome == Outcome::silence ? Outcome::success : outcome;
  ++store_->releaseGeneration;
  store_->released.notify_all();
}

size_t WorldBleReports::silentCount() const {
  std::lock_guard lock(store_->mutex);
  return store_->silent;
}

std::vector<WorldBleReports::Call> WorldBleReports::calls(const std::string& api) const {
  std::lock_guard lock(store_->mutex);
  std::vector<Call> out;
  for (const auto& call : store_->calls) {
    if (call.api == api) out.push_back(call);
  }
  return out;
}

void WorldBleReports::clearCalls() {
  std::lock_guard lock(store_->mutex);
  store_->calls.clear();
}

}  // namespace vanyx::testbed
