// VanyxBLEMeshAction: one step of a vendor-mesh pairing chain (log in, fetch the auth key, assign the address,
// hand over the new mesh credentials). An action is idle until execute(), then waits with an armed time-out
// on the SDK clock and ends by sending the activator exactly one message or one failure; anything that
// arrives after that is ignored. Runs on the main queue. Also the factory that makes an action by its name.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"

namespace vanyx {

class VanyxSmartBleMeshActivator;
class VanyxSmartBleMeshChannel;

class VanyxBLEMeshAction : public std::enable_shared_from_this<VanyxBLEMeshAction> {
 public:
  virtual ~VanyxBLEMeshAction() = default;
  // Arms the time-out, then starts the work.
  virtual void execute() = 0;
  virtual void handleActionTimeout() = 0;
  void cancelTimeoutHandler() { delayed_.cancelAll(); }
  std::shared_ptr<VanyxSmartBleMeshActivator> activator() const { return activator_.lock(); }
  void setActivator(std::weak_ptr<VanyxSmartBleMeshActivator> activator) { activator_ = std::move(activator); }

 protected:
  void armTimeout(Duration timeout);
  // True while the action waits for its answer.
  bool running() const { return running_; }
  // The ends of the action: each cancels the time-out and stops the action before telling the activator.
  void sendMessage(int64_t message);
  void failWithCode(int64_t code, const std::string& step);
  void failWithError(const VanyxError& error, const std::string& step);
  std::shared_ptr<VanyxSmartBleMeshChannel> channel() const;

  bool running_ = false;

 private:
  void stop();
  std::weak_ptr<VanyxSmartBleMeshActivator> activator_;
  DelayedCalls delayed_;
};

// A new action of that class name, or none for a name that is no action.
std::shared_ptr<VanyxBLEMeshAction> vanyxsdk_makeVendorMeshAction(std::string_view className);

}  // namespace vanyx
