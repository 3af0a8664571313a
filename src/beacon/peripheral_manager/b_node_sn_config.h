// The phone's node in each home's quick-beacon network: VanyxBNodeSnModel (node id, 16-bit command serial,
// the home's beacon key) and VanyxBNodeSnConfig, which finds a home's record in memory, then in the beacon
// store, then in the cloud (which creates the home's beacon mesh and allocates the phone's node id), and saves
// it each time a serial is used, so a new process continues where the last one stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

inline constexpr std::string_view kVanyxBBeaconMeshCreateApi = "vanyx.m.device.beacon.mesh.create";
inline constexpr std::string_view kVanyxBBeaconMeshSourceIdAllocApi = "vanyx.m.beacon.mesh.source.id.alloc";
// Node id of a record the cloud did not give one: no quick-beacon command is sent from it.
inline constexpr std::string_view kVanyxBNoNodeId = "00";

class VanyxBeacon2UpdateSnProtocol {
 public:
  virtual ~VanyxBeacon2UpdateSnProtocol() = default;
  virtual void updateLocalSnModelWithHomdId(int64_t homeId) = 0;
};

class VanyxBNodeSnModel {
 public:
  int64_t homeId = 0;
  std::string meshId;
  std::string nodeId;
  std::string beaconKey;  // hex text, the cloud's "appKey"
  std::weak_ptr<VanyxBeacon2UpdateSnProtocol> snUpdateDelegate;

  // Consumes one serial: 1, 2, ... 65535, 0, 1, ...; then tells the update delegate (which saves the
  // record), and answers the new value. Safe from any thread.
  uint64_t sn();
  // Stores a serial without side effects.
  void setSn(uint64_t sn);
  // The stored serial, not advanced.
  uint64_t currentSn() const;

  // The saved form {"homeId", "meshId", "nodeId", "sn", "beaconKey"}; empty texts left out.
  Value modeToDict() const;
  // A record from its saved form; none unless a dictionary with at least one key.
  static std::shared_ptr<VanyxBNodeSnModel> fromDict(const Value& dict);

 private:
  mutable std::mutex snLock_;
  uint64_t sn_ = 0;
};

class VanyxBNodeSnConfig : public VanyxBeacon2UpdateSnProtocol,
                           public std::enable_shared_from_this<VanyxBNodeSnConfig> {
 public:
  // The record, or none with the error (exactly one call per query).
  using Result = std::function<void(std::shared_ptr<VanyxBNodeSnModel>, std::optional<VanyxError>)>;

  static std::shared_ptr<VanyxBNodeSnConfig> create();

  // The home's record, answered once, always. Cached or stored records (and, when `meshId` is given and
  // nothing is stored, a bare record of that home and mesh) answer on the caller's thread before the call
  // returns; otherwise the cloud is asked (two queries for one home share its calls) and the answer comes
  // on the main queue. Home id 0 or less: code 1 of the beacon domain. A cloud failure: the cloud's error
  // with a bare record (node id "00", serial 0) that is neither cached nor saved, so the next query asks
  // again.
  void queryNodeWithHomeId(int64_t homeId, const std::optional<std::string>& meshId, Result result);
  void queryNodeWithHomeId(int64_t homeId, Result result) { queryNodeWithHomeId(homeId, std::nullopt, std::move(result)); }

  // Replaces the beacon key of the home's cached record (saved with its next serial use).
  void updateBeaconKey(const std::string& beaconKey, int64_t homeId);
  void saveCacheWithNodeSnModel(const std::shared_ptr<VanyxBNodeSnModel>& model);
  void saveFileWithNodeSnModel(const VanyxBNodeSnModel& model);
  std::shared_ptr<VanyxBNodeSnModel> getNodeSnModelWithHomeId(int64_t homeId);
  // Saves the home's cached record (called at every serial use).
  void updateLocalSnModelWithHomdId(int64_t homeId) override;

  // The store name of a home's record: "beaconMeshId-<home id>".
  static std::string storeName(int64_t homeId);

 private:
  VanyxBNodeSnConfig() = default;
  void askCloud(int64_t homeId);
  void finishCloud(int64_t homeId, std::shared_ptr<VanyxBNodeSnModel> model, std::optional<VanyxError> error);

  std::mutex nodeModeLock_;  // guards the tables and the saving of records
  std::map<int64_t, std::shared_ptr<VanyxBNodeSnModel>> nodeSnDictionary_;
  std::map<int64_t, std::vector<Result>> pending_;  // queries waiting for one cloud answer
};

}  // namespace vanyx
