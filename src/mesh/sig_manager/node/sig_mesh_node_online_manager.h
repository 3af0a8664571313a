// VanyxSIGMeshNodeOnlineManager: what the phone knows of its mesh nodes' presence. SIG mesh nodes do not
// announce that they went away, so after an acknowledged command the node has 2 s to report; then it is
// asked for its state, and when that also stays unanswered for 2 s it is marked offline in the device
// cache. A batch query asks every offline node of the mesh in turn, 0.6 s apart.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vanyx {

class VanyxSIGMeshGCDTimer;
class VanyxSmartSIGMeshManager;

class VanyxSIGMeshNodeOnlineManager : public std::enable_shared_from_this<VanyxSIGMeshNodeOnlineManager> {
 public:
  static constexpr double kReportWaitSeconds = 2.0;
  static constexpr double kQueryWaitSeconds = 2.0;
  static constexpr double kBatchSpacingSeconds = 0.6;

  explicit VanyxSIGMeshNodeOnlineManager(std::weak_ptr<VanyxSmartSIGMeshManager> manager);

  // After an acknowledged command (flag false) to a node: (re)arms its 2 s report timer. Unacknowledged
  // commands and empty ids are ignored. Node ids are compared as 4 lower-case hex digits.
  void addToOperateRecordListWithNodeId(const std::string& nodeId, bool useUnacknowledged);
  // The node reported: its report and answer timers stop. An empty id changes nothing.
  void removeFromOperateRecordListWhenNodeReport(const std::string& nodeId);
  // Asks the node for its state (the vendor query CC D0 07 80 01 when its category extension supports it,
  // else Generic OnOff Get) and arms the 2 s answer timer whose firing marks it offline.
  void queryNodeStatus(const std::string& nodeId);
  // Marks the first SIG mesh device of the manager's mesh with that node id offline on mesh Bluetooth.
  void updateNodeOffline(const std::string& nodeId);
  // Starts the batch query of offline nodes when the manager is logged in and none is running.
  void queryOffLineNodeStatus();
  // Stops every timer and the batch query (the proxy connection is gone).
  void invalidteAllTimer();

  bool queryOfflineIsRunning() const;
  // Node ids with a pending report timer, and with a pending answer timer (sorted).
  std::vector<std::string> pendingReports() const;
  std::vector<std::string> pendingQueries() const;

 private:
  void query();
  void queryNext(std::vector<std::string> nodeIds, size_t index, uint64_t run);

  const std::weak_ptr<VanyxSmartSIGMeshManager> manager_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VanyxSIGMeshGCDTimer>> nodeList_;
  std::map<std::string, std::shared_ptr<VanyxSIGMeshGCDTimer>> queryList_;
  bool queryOfflineIsRunning_ = false;
  uint64_t batchRun_ = 0;  // the batch query a pacing timer belongs to
  std::shared_ptr<VanyxSIGMeshGCDTimer> batchTimer_;
};

}  // namespace vanyx
