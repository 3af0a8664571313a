#include "sdk/session_end.h"

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace vanyx {
namespace {

struct SessionEndActions {
  std::mutex mutex;
  VanyxSessionEndToken nextToken = 1;
  std::vector<std::pair<VanyxSessionEndToken, std::function<void()>>> actions;
};

SessionEndActions& sessionEndActions() {
  // Never destroyed: a queue still running at exit may remove its action.
  static auto* actions = new SessionEndActions;
  return *actions;
}

std::atomic<uint64_t> gSessionNumber{1};

}  // namespace

VanyxError vanyxsdk_signedOutError() {
  return VanyxError{std::string(kVanyxErrorDomain), VanyxErrorCodeSignedOut, std::string(kVanyxSignedOutMessage), nullptr};
}

uint64_t vanyxsdk_sessionNumber() { return gSessionNumber.load(std::memory_order_acquire); }

bool vanyxsdk_sessionEnded(uint64_t notedNumber) { return vanyxsdk_sessionNumber() != notedNumber; }

VanyxSessionEndToken vanyxsdk_addSessionEndAction(std::function<void()> action) {
  auto& table = sessionEndActions();
  std::lock_guard lock(table.mutex);
  const VanyxSessionEndToken token = table.nextToken++;
  table.actions.emplace_back(token, std::move(action));
  return token;
}

void vanyxsdk_removeSessionEndAction(VanyxSessionEndToken token) {
  auto& table = sessionEndActions();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.actions, [token](const auto& entry) { return entry.first == token; });
}

void vanyxsdk_endSession() {
  gSessionNumber.fetch_add(1, std::memory_order_acq_rel);
  auto& table = sessionEndActions();
  std::vector<std::pair<VanyxSessionEndToken, std::function<void()>>> snapshot;
  {
    std::lock_guard lock(table.mutex);
    snapshot = table.actions;
  }
  for (const auto& [token, action] : snapshot) {
    bool stillRegistered = false;
    {
      std::lock_guard lock(table.mutex);
      for (const auto& entry : table.actions) stillRegistered = stillRegistered || entry.first == token;
    }
    if (stillRegistered && action) action();
  }
}

}  // namespace vanyx
