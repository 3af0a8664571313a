// VanyxRouterService: the LAN side of setting up a new router's broadband uplink before it is paired. It
// listens to the LAN channel's broadcasts for a router that is not yet active, opens a TCP session to it
// through the shared VanyxSmartSocketChannel and exchanges command-type-66 frames with it (which connection
// types it supports; the connection set-up). Each phase (discovery, set-up) has its own limit, checked
// every 2 s; an answer of the router ends the checks.
//
// Only the router the service is talking to is heard: type-66 answers of other devices are ignored. A stop
// closes only the TCP sessions the service opened itself, so that the sessions of the user's paired
// devices stay up.
//
// The set-up does not outlive the user's session: at sign-out it stops as stopConfigRouter does, and a
// phase still waiting for the router's answer gets it once, as its time-out report with the signed-out
// error, before sign-out answers. Nothing is sent or reported for the run afterwards.
//
// Main queue only (the socket channel calls its delegates there); no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "foundation/clock.h"
#include "foundation/delayed_calls.h"
#include "foundation/error.h"
#include "foundation/value.h"
#include "lan/socket_channel_delegate.h"

namespace vanyx {

class VanyxSmartBroadbandActivator;

class VanyxRouterService : public VanyxSmartSocketChannelDelegate,
                           public std::enable_shared_from_this<VanyxRouterService> {
 public:
  // How often a phase's limit is checked, and how long a connect or send waits before it tries again.
  static constexpr double kPollInterval = 2.0;

  VanyxRouterService();
  // Leaves the session end.
  ~VanyxRouterService() override;

  // Starts the discovery phase (its clock and limit in seconds) and joins the socket channel's delegates.
  // The activator's delegate receives every report.
  void startDiscoverRouterWithActivator(const std::shared_ptr<VanyxSmartBroadbandActivator>& activator,
                                        double timeout);
  // While running and within the phase's limit: connects to the inactive router (retrying every 2 s until
  // its session is up), then asks for its connection types. Past the limit: the time-out report.
  void connectToInactiveDevice(const std::string& devId);
  // The connection-type query {"reqType": "broadbandConnType"}; the answer arrives as a frame.
  void queryDeviceBroadbandConnSetting(const std::string& devId, VanyxSuccessDict success, VanyxFailureError failure);
  // A new phase: sends the app's connection information unchanged and checks the new limit every 2 s.
  void setupConnectWithDevId(const std::string& devId, const Value& connectInfo, double timeout);
  // Ends everything: no checks or retries run, the service leaves the channel and closes its sessions.
  void stopConfigRouter();

  // Sends a type-`type` frame to the device when its session is up; otherwise, while running and within the
  // limit, opens one and tries again 2 s later; after a stop or past the limit the send is dropped.
  void sendTcpRequestWithDevice(const std::string& devId, int32_t type, const Value& body,
                                const std::optional<Bytes>& localKeyData, VanyxSuccessDict success,
                                VanyxFailureError failure);

  // VanyxSmartSocketChannelDelegate
  void socketDidReceiveUdpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model) override;
  void socketDidReceiveTcpData(VanyxSmartSocketChannel& channel, const VanyxSmartSocketReadModel& model, long tag,
                               const std::string& devId) override;

  bool isRunning() const { return isRunning_; }
  bool isScaned() const { return isScaned_; }
  double timeout() const { return timeout_; }
  // The router the service is talking to (the last one connected to or set up); empty before.
  const std::string& routerDevId() const { return routerDevId_; }
  // The elapsed time of the current phase is greater than its limit.
  bool isTimeout() const;

 private:
  void startTcpConnecting(const std::string& devId);
  void searchPolling();
  // The report a phase gives when it ends unanswered: the set-up's once a router was heard, else the
  // connection types'.
  void timeoutReport();
  void reportUnanswered(const VanyxError& error);
  void handleAnswer(const Value& body);
  void joinSessionEnd();
  // The user signed out: the run stops, and a phase still owed its answer gets the signed-out error.
  void endAtSessionEnd();
  std::shared_ptr<VanyxSmartBroadbandActivator> activator() const { return activator_.lock(); }

  std::weak_ptr<VanyxSmartBroadbandActivator> activator_;
  MonoTime startDate_{};
  double timeout_ = 0;
  bool isRunning_ = false;
  bool phaseOwed_ = false;  // the current phase has given the delegate neither the router's answer nor its limit
  uint64_t sessionEndToken_ = 0;
  std::atomic<bool> isScaned_{false};  // read from any thread
  std::string routerDevId_;
  std::set<std::string> openedClients_;  // device ids of the TCP sessions this service opened
  DelayedCalls delayed_;                  // the limit checks and connect retries (cancelled by an answer)
  DelayedCalls resends_;                  // sends waiting for a session (end by their own checks)
};

}  // namespace vanyx
