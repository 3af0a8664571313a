// Shared set-up of the pairing tests: a started SDK against the test cloud with its homes and pairing
// worlds, a capture of every analytics event and log line (to look for secrets in them), a recorder of
// pairing results, and a way to let the cloud's answers arrive while the manual clock stands still.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/device_cache_service.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_log_utils.h"
#include "pairing/smartlink/smart_link_sender.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_pairing.h"
#include "testbed/pairing/loopback_datagram_router.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx::pairingtest {

// Every analytics event and log line posted while it lives.
class EventCapture {
 public:
  EventCapture() {
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2,
                      kVanyxSmartAPMBeginEventNotification, kVanyxSmartAPMTrackEventNotification,
                      kVanyxSmartAPMEndEventNotification, kVanyxSmartLogNotification}) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        std::lock_guard lock(mutex_);
        entries_.push_back({n.name, n.userInfo});
      }));
    }
  }
  // The attributes of the analytics events of `eventId`, in order.
  std::vector<Value> events(std::string_view eventId) {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    std::vector<Value> out;
    for (const auto& [name, info] : entries_) {
      if (name != kVanyxSmartLogNotification && info.is_object() && info.value("event", "") == eventId) {
        out.push_back(info.value("attributes", Value()));
      }
    }
    return out;
  }
  // Every captured entry as text.
  std::string allText() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& [name, info] : entries_) text += name + " " + info.dump() + "\n";
    return text;
  }
  size_t size() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, Value>> entries_;
  std::vector<ObserverToken> tokens_;
};

// The results a service hands back: (result, error, step).
struct PairingResult {
  Value result;
  std::optional<VanyxError> error;
  int64_t step = -1;
};

class ResultRecorder {
 public:
  void add(const Value& result, const std::optional<VanyxError>& error, int64_t step) {
    std::lock_guard lock(mutex_);
    results_.push_back({result, error, step});
  }
  std::vector<PairingResult> all() {
    testbed::drainMainQueue();
    std::lock_guard lock(mutex_);
    return results_;
  }
  std::vector<int64_t> steps() {
    std::vector<int64_t> out;
    for (const auto& r : all()) out.push_back(r.step);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<PairingResult> results_;
};

// Runs `task` on the main queue and waits for it.
inline void onMain(const std::function<void()>& task) { vanyxsdk_dispatch_sync_on_main_thread(task); }

// Waits until no cloud call is in flight and what the answers queued has run. A request counts as in flight
// until its answer is queued, so once none is, the queues settling runs every answer and what it sets off;
// an answer may start another call, so the cloud must stay quiet over a few rounds.
inline void settleCloud() {
  int quietRounds = 0;
  for (int round = 0; round < 1000 && quietRounds < 3; ++round) {
    testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
    vanyxsdk_settleTaskLines();
    quietRounds = HttpSession::shared()->activeCount() == 0 ? quietRounds + 1 : 0;
  }
}

class PairingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    registerDeviceCacheHooks();
    VanyxCoreCacheService::sharedInstance().reset();
    VanyxLogSettings::setForwardingEnabled(true);
  }
  void TearDown() override {
    settleCloud();
    VanyxSmartLinkSender::sharedInstance().stop();
    VanyxLogSettings::setForwardingEnabled(false);
    VanyxCoreCacheService::sharedInstance().reset();
  }
  testbed::TestCloud& cloud() { return fixture.cloud(); }

  // Every datagram of a pairing run stays in the process unless a test maps it to loopback.
  std::shared_ptr<testbed::LoopbackDatagramRouter> router = testbed::LoopbackDatagramRouter::install();
  testbed::SdkFixture fixture;
  testbed::WorldHomes homes{fixture.cloud()};
  testbed::WorldPairing pairing{fixture.cloud(), homes};
  EventCapture capture;
};

}  // namespace vanyx::pairingtest
