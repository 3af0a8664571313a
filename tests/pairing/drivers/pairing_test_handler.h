// A small pairing front for driver tests: answers the handler delegate's searches from a script and
// records what the driver reports. Runs on the main queue like the real front.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pairing/pairing_delegates.h"

namespace vanyx::pairingtest {

// One answer of a cloud look-up: a found device (its id and record), a failed device, or a retry.
struct ScriptedPoll {
  // Retry is the default on purpose: a default-built entry is what the handler answers with once
  // its script has run out.
  enum Kind { Retry, Found, Failed } kind = Retry;
  std::string devId;
  Value device;
};

// Answers each call from fields the test sets beforehand and appends its arguments to a list the
// test reads afterwards. Callbacks run inside the call itself, so a driver's reaction happens
// before the handler method returns. The lists have no lock, so calls have to stay on the main
// queue.
class PairingTestHandler : public VanyxSmartPairingHandlerDelegate {
 public:
  struct Report {
    Value result;
    std::optional<VanyxError> error;
    uint64_t step;
  };

  // A test switches an operation off by taking it out of served, or on by adding it; an empty set
  // makes a front that offers nothing.
  bool respondsTo(VanyxPairingHandlerOp op) const override { return served.count(op) > 0; }

  void pollingDeviceWithToken(const std::string& token, std::function<void()> retry,
                              VanyxPairSuccessDeviceBlock success, VanyxPairErrorDeviceBlock failure) override {
    // Recorded before the answer is chosen, so the list counts searches, including those that end
    // in a retry.
    polledTokens.push_back(token);
    ScriptedPoll next;
    // The entry is copied and removed before a callback runs, so a driver that polls again from
    // within the callback gets the next entry, not the same one. With polls {Retry, Found} the
    // third search gets the default Retry.
    if (!polls.empty()) {
      next = polls.front();
      polls.pop_front();
    }
    if (next.kind == ScriptedPoll::Found) {
      success({next.devId, next.device});
    } else if (next.kind == ScriptedPoll::Failed) {
      // The error is fixed; only the id and the record come from the script.
      failure({next.devId, VanyxError("com.vanyx.www", 1520, "gone"), next.device});
    } else {
      retry();
    }
  }
  void pairingWithResult(const Value& result, const std::optional<VanyxError>& error, uint64_t step) override {
    reports.push_back({result, error, step});
  }
  void checkDeviceStatusByDevId(const std::string& devId, const std::string& token,
                                std::function<void()> /*apCompensation*/) override {
    // Id and token are joined into one string, for instance old1/ab12cd34, so one comparison
    // covers both. The compensation callback is never run.
    checked.push_back(devId + "/" + token);
  }
  void checkGatewayInfo(const std::string& devId, const std::string& /*token*/, VanyxSuccessHandler success,
                        VanyxFailureError failure) override {
    gatewayChecks.push_back(devId);
    // The one scripted branch among the device calls: false, the default, answers with error 1501.
    if (cloudKnowsGateway) {
      success();
    } else {
      failure(VanyxError("com.vanyx.www", 1501, "unknown"));
    }
  }
  // Succeeds for any device, so a test cannot make a driver see a failed reset through this
  // handler.
  void resetDevice(const std::string& devId, const std::string& /*token*/, VanyxSuccessHandler success,
                   VanyxFailureError /*failure*/) override {
    resets.push_back(devId);
    success();
  }
  void deviceDataUpdate(const std::string& devId) override { updates.push_back(devId); }
  void fetchInitKeyWithUUID(const std::string& uuid, VanyxSuccessString success, VanyxFailureError /*failure*/) override {
    initKeyRequests.push_back(uuid);
    // The same key is returned whatever the uuid; the test sets initKey before the driver asks.
    success(initKey);
  }
  void fetchPSKInfoWithSL(const Value& /*securityLevel*/, VanyxSuccessDict success,
                          VanyxFailureError /*failure*/) override {
    success(pskInfo);
  }

  // The default set names the operations implemented above. A test that needs another one, such as
  // the mesh sub-device update, inserts it itself.
  std::set<VanyxPairingHandlerOp> served = {VanyxPairingHandlerOp::pollingDeviceWithToken,
                                            VanyxPairingHandlerOp::pairingWithResult,
                                            VanyxPairingHandlerOp::checkDeviceStatusByDevId,
                                            VanyxPairingHandlerOp::checkGatewayInfo,
                                            VanyxPairingHandlerOp::resetDevice,
                                            VanyxPairingHandlerOp::deviceDataUpdate,
                                            VanyxPairingHandlerOp::fetchInitKeyWithUUID,
                                            VanyxPairingHandlerOp::fetchPSKInfoWithSL};
  std::string initKey;
  Value pskInfo = Value::object();
  std::vector<std::string> initKeyRequests;
  // Used up from the front, one entry per search, so the order of the entries is the order of the
  // answers.
  std::deque<ScriptedPoll> polls;
  bool cloudKnowsGateway = false;
  std::vector<std::string> polledTokens;
  std::vector<Report> reports;
  std::vector<std::string> checked;
  std::vector<std::string> gatewayChecks;
  std::vector<std::string> resets;
  std::vector<std::string> updates;
};

}  // namespace vanyx::pairingtest
