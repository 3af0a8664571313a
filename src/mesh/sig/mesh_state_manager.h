// MeshStateManager: the one store of a SIG mesh network's local state on the phone (keys, addresses, IV
// index, TTL, the sequence and TID counters, the node device keys, the replay list) with the fixed keys and
// address that replace the real ones while quick provisioning runs. MeshNodeEntry, MeshAddressTypes and
// MeshReplayList are its small companions.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"
#include "mesh/sig/mesh_iv_index.h"
#include "mesh/sig/sequence_number.h"

namespace vanyx {

class VanyxSmartDeviceModel;

inline constexpr std::string_view kVanyxAppKeyName = "VanyxAppKey";

struct MeshNodeEntry {
  MeshNodeEntry() = default;
  // Node address first, device key second.
  MeshNodeEntry(Bytes nodeId, Bytes deviceKey) : deviceKey(std::move(deviceKey)), nodeUnicast(std::move(nodeId)) {}
  Bytes deviceKey;    // 16 bytes
  Bytes nodeUnicast;  // 2 bytes
};

class MeshAddressTypes {
 public:
  enum : uint32_t { Unassigned = 0, Unicast = 1, Virtual = 2, Group = 3, AllNodes = 4 };
  static uint32_t convertTypeFromData(const Bytes& address);
};

// What a mesh accepted last from each source. A message is taken only when its (IV index, SEQ) (for a
// segmented message its SeqAuth) is above the last one accepted from its source; the entry moves only once
// the message has authenticated. The mesh's own nodes (`known`) always keep their entry: were one dropped,
// its old messages would be taken again. Other sources fill at most `capacity` entries; once those are
// full a message from a new unknown source is refused rather than forgetting anyone, so nothing an
// outsider sends can empty the list. In memory: the phone is a client that re-learns node states, and
// writing every accepted SEQ would rewrite the settings file per message.
class MeshReplayList {
 public:
  explicit MeshReplayList(size_t capacity) : capacity_(capacity) {}
  bool isAcceptable(uint16_t src, uint32_t ivIndex, uint32_t seq, bool known) const;
  // Records an accepted message; false (nothing stored) for a new unknown source while the list is full.
  bool accept(uint16_t src, uint32_t ivIndex, uint32_t seq, bool known);
  void remove(uint16_t src);
  size_t size() const;
  // Entries of sources that are not nodes of the mesh.
  size_t unknownCount() const;

 private:
  struct Entry {
    uint64_t last;  // IV index << 24 | SEQ
    bool known;
  };
  mutable std::mutex mutex_;
  size_t capacity_;
  size_t unknown_ = 0;
  std::unordered_map<uint16_t, Entry> entries_;
};

class MeshStateManager : public std::enable_shared_from_this<MeshStateManager> {
 public:
  MeshStateManager();
  static std::shared_ptr<MeshStateManager> create() { return std::make_shared<MeshStateManager>(); }

  // Quick provisioning: fixed for the object's life.
  Bytes quickActiveAddress() const { return quickActiveAddress_; }
  Bytes quickActiveAppKey() const { return quickActiveAppKey_; }
  Bytes quickActiveNetKey() const { return quickActiveNetKey_; }
  std::shared_ptr<SequenceNumber> quickActiveSeq() const { return quickActiveSeq_; }

  bool quickActiving() const;
  void setQuickActiving(bool v);
  bool standardActiving() const;
  void setStandardActiving(bool v);
  bool beaconActiving() const;
  void setBeaconActiving(bool v);

  std::string meshId() const;
  // Another mesh id than the one held: a mesh joined anew, whose sources all start afresh, and whose IV
  // index procedure goes on from what this phone kept of it when it last ran (see MeshIvWindowRecord).
  void setMeshId(std::string meshId);
  Bytes commonSubscriptionAddress() const;
  void setCommonSubscriptionAddress(Bytes address);

  // These switch to the quick values while quickActiving is set.
  Bytes sourceAddress() const;
  void setSourceAddress(Bytes address);
  Bytes netKey() const;
  // Stores the key and loads its sequence counter anew from the store.
  void setNetKey(Bytes key);
  std::map<std::string, Bytes> appKeys() const;
  void setAppKeys(std::map<std::string, Bytes> keys);
  // The first application key, or none.
  std::optional<Bytes> firstAppKey() const;
  // The IV index messages are sent with (the old one while an IV update is in progress).
  Bytes ivIndex() const;
  // The IV index received messages count from: they carry it or the one before it, by their IVI bit.
  Bytes receiveIvIndex() const;
  // An IV index from the store (the cloud's record of the mesh), in Normal operation. The same index again
  // keeps the update state the beacons have set (MeshIvIndexProcedure::takeStoredIndex).
  void setIvIndex(Bytes ivIndex);
  // An authenticated secure network beacon of the mesh's own network: its IV index and IV Update flag,
  // taken only by the IV Update and IV Index Recovery rules (on the monotonic clock).
  MeshBeaconVerdict takeBeaconIvIndex(uint32_t beaconIvIndex, bool ivUpdateFlag);
  bool ivUpdateInProgress() const;
  std::shared_ptr<SequenceNumber> seq() const;
  // The mesh's own network key, first application key (none when it has none) and IV index, whatever
  // quickActiving says: the quick key message carries them, and reading them must not switch the quick
  // values off under a message being sent.
  Bytes ownNetKey() const;
  std::optional<Bytes> ownFirstAppKey() const;
  // The mesh's IV Index state (the index its beacons carry).
  Bytes ownIvIndex() const;

  std::vector<MeshNodeEntry> provisionedNodes() const;
  // A node listed here for the first time starts with a fresh replay entry: what was recorded under its
  // address before it was listed (by a sender squatting the address) must not refuse its messages.
  void setProvisionedNodes(std::vector<MeshNodeEntry> nodes);
  Bytes keyIndex() const;
  void setKeyIndex(Bytes keyIndex);
  // "08" when unset.
  Bytes ttl();
  void setTtl(Bytes ttl);
  // The address given to the node being provisioned; its replay entries start afresh.
  Bytes unicastAddr() const;
  void setUnicastAddr(Bytes address);
  Bytes flags() const;
  void setFlags(Bytes flags);
  std::vector<Bytes> prepareAppModels() const;
  void setPrepareAppModels(std::vector<Bytes> models);
  Bytes tempPairDeviceKey() const;
  void setTempPairDeviceKey(Bytes key);

  // The next vendor TID of this mesh (0 to 255, then 0 again), persisted under the mesh id + "tid".
  int64_t messageTid();
  // Pending vendor TID messages by the TID in decimal.
  std::map<std::string, Bytes> tidMessage() const;
  void setTidMessage(const std::string& tid, Bytes data);
  void removeTidMessage(const std::string& tid);

  // A network key and at least one application key are known.
  bool checkMeshIntegrity() const;
  // The device key of a node address; rebuilt from the manager's device list when unknown.
  std::optional<Bytes> deviceKeyForUnicast(const Bytes& unicast);
  bool verifyNodeIdentity(const Bytes& serviceData, const Bytes& unicast) const;
  bool verifyNetworkIdentity(const Bytes& serviceData) const;
  // The models of a device's element to subscribe to a group.
  std::vector<Bytes> appModels(const VanyxSmartDeviceModel& device, uint32_t nodeId) const;
  // Classifies an advertisement (the platform dictionary form): 0 ignore, 1 unprovisioned device, 2 a
  // wanted proxy node of this mesh (its address in `nodeId`), 3 a proxy node of this mesh.
  uint32_t SIGMeshFilter(const Value& advertisementData, int64_t rssi, std::string* nodeId,
                         const std::vector<Bytes>& nodeIds) const;

  // A source address of one of the mesh's own nodes: a provisioned node's address or one of its elements'
  // (node addresses are given in steps of 8), or the node just provisioned whose device key is held.
  bool isKnownSource(uint16_t src) const;
  // The replay list of the network key in use (the quick key while quick provisioning runs).
  std::shared_ptr<MeshReplayList> replayList() const;
  std::shared_ptr<MeshReplayList> replayListForNetKey(const Bytes& netKey) const;
  // A node address that is provisioned again or reset starts afresh: the address and the element
  // addresses a node there may have (the rest of its block of 8).
  void resetReplayProtectionForAddress(const Bytes& unicast);
  // Every source starts afresh (a mesh joined anew).
  void clearReplayLists();
  // Forgets the mesh's secrets and what was received under them (the user signed out): network,
  // application and device keys, pending TID messages, the replay lists and the reassembly entries of the
  // network key, and the settings entries of its sequence counter (their values stay as a floor that names
  // no key, so a later user of the key never reuses a number).
  void forgetKeys();

 private:
  // With mutex_ held: the IV window of the mesh id held, from its record; and the window written there
  // when it changed.
  void restoreIvWindowLocked();
  void keepIvWindowLocked();

  mutable std::mutex mutex_;
  Bytes quickActiveAddress_;
  Bytes quickActiveAppKey_;
  Bytes quickActiveNetKey_;
  std::shared_ptr<SequenceNumber> quickActiveSeq_;
  bool quickActiving_ = false;
  bool standardActiving_ = false;
  bool beaconActiving_ = false;
  std::string meshId_;
  Bytes commonSubscriptionAddress_;
  Bytes sourceAddress_;
  std::vector<MeshNodeEntry> provisionedNodes_;
  // Every source address the provisioned nodes cover (a node's address and its element addresses), kept
  // with the node list: the receive path asks for every PDU and segment.
  std::unordered_set<uint16_t> knownSources_;
  Bytes netKey_;
  std::map<std::string, Bytes> appKeys_;
  Bytes keyIndex_;
  MeshIvIndexProcedure ivIndex_;
  std::optional<MeshIvIndexWindow> keptIvWindow_;  // what the mesh's record holds, as read or last written
  std::shared_ptr<SequenceNumber> seq_;
  Bytes ttl_;
  Bytes unicastAddr_;
  Bytes flags_;
  std::vector<Bytes> prepareAppModels_;
  Bytes tempPairDeviceKey_;
  std::map<std::string, Bytes> tidMessage_;
  mutable std::map<std::string, std::shared_ptr<MeshReplayList>> replayLists_;
};

}  // namespace vanyx
