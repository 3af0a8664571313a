// VanyxMeshOnlineStatus: the process-wide table of vendor mesh nodes as their gateways report them: node id
// (hexadecimal text as the gateway sends it) to one entry per reporting gateway ("nodeId", "gatewayDevId",
// "isOnline" and the other keys of the node record).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/value.h"

namespace vanyx {

class VanyxMeshOnlineStatus {
 public:
  static VanyxMeshOnlineStatus& sharedInstance();
  VanyxMeshOnlineStatus() = default;
  VanyxMeshOnlineStatus(const VanyxMeshOnlineStatus&) = delete;
  VanyxMeshOnlineStatus& operator=(const VanyxMeshOnlineStatus&) = delete;

  // Rebuilds the table from the home's mesh relations (gateway id to an array of node records), then
  // announces each vendor mesh device of the home whose node was listed (by its gateway form).
  void updateMeshOnlineStatus(const Value& relations, int64_t homeId);
  // Sets the flag of each listed node's entry of this gateway; a node without entries gets one, a node known
  // only through other gateways stays unchanged.
  void updateMeshOnlineStatusWithNodeIdArr(const Value& nodeIds, const std::string& gwId, bool status);
  // Node id as a vendor mesh record holds it (decimal text): true when an entry under the node's gateway
  // form (two lower-case hex digits) is online and the cached model of that entry's gateway is online.
  bool isOnline(const std::string& nodeId) const;
  void clear();

  Value meshList() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Value>> meshList_;
};

}  // namespace vanyx
