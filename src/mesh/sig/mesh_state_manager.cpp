/*
 * Holds what one mesh needs to send and receive (keys, addresses, IV index, sequence counter,
 * replay lists) and recognises its nodes in Bluetooth adverts. While quickActiving_ is set, the
 * ordinary getters answer from the quick-provisioning set, and the "own" getters still give the
 * mesh's values. mutex_ guards the fields; functions ending in "Locked" expect it to be held
 * already. The mesh id has to be set before the IV index, because a new id starts the index
 * procedure afresh from that mesh's stored window.
 */
#include "mesh/sig/mesh_state_manager.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "device_model/records/device_model.h"
#include "foundation/crypto/compare.h"
#include "foundation/clock.h"
#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/never_destroyed.h"
#include "foundation/random.h"
#include "foundation/redact.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/mesh_iv_window_record.h"
#include "mesh/sig/mesh_settings.h"
#include "mesh/sig/mesh_stack_hooks.h"
#include "mesh/sig/smart_mesh_utils.h"
#include "platform/bluetooth/ble_advertisement_data.h"

namespace vanyx {
namespace {


// Puts the IV index above the 24-bit sequence number, so one comparison orders both. Index 1 with
// sequence 5 gives 0x1000005, which is above index 0 with sequence 0xFFFFFF: a sequence that
// restarts under a higher index still counts as newer.
uint64_t replayOrderOf(uint32_t ivIndex, uint32_t seq) { return (uint64_t{ivIndex} << 24) | (seq & 0xFFFFFF); }

Bytes stateHex(std::string_view text) { return vanyxsdk_dataFromHexString(text); }

// Highest byte first: index 258 becomes 00 00 01 02. setIvIndex reads the same order back.
Bytes ivBytes(uint32_t iv) {
  return Bytes{static_cast<uint8_t>(iv >> 24), static_cast<uint8_t>(iv >> 16), static_cast<uint8_t>(iv >> 8),
               static_cast<uint8_t>(iv)};
}

// Reads two bytes, high byte first, and gives nothing for any other length, so callers skip
// malformed addresses instead of treating them as address 0.
std::optional<uint16_t> addressOf(const Bytes& unicast) {
  if (unicast.size() != 2) return std::nullopt;
  return static_cast<uint16_t>(unicast[0] << 8 | unicast[1]);
}

// A node covers its address and the element addresses after it: the mesh gives node addresses in steps
// of 8, so the seven that follow.
constexpr uint32_t kNodeAddressSpan = 8;

}  // namespace

// ---- MeshAddressTypes

uint32_t MeshAddressTypes::convertTypeFromData(const Bytes& address) {
  // An empty address must be caught here, since the tests below read its first byte.
  if (address.empty() || (address.size() == 2 && address[0] == 0 && address[1] == 0)) return Unassigned;
  // Has to come before the group test, which would also match a first byte of 0xFF. By the same
  // order D0 00 is a group, 80 01 is virtual and 00 10 is unicast.
  if (address.size() >= 2 && address[0] == 0xFF && address[1] == 0xFF) return AllNodes;
  if (address[0] >= 0xC0) return Group;
  if (address[0] >= 0x80) return Virtual;
  return Unicast;
}

// ---- MeshReplayList

bool MeshReplayList::isAcceptable(uint16_t src, uint32_t ivIndex, uint32_t seq, bool known) const {
  // Only asks and changes nothing; accept does the recording. A source already listed must bring a
  // strictly higher value, so an exact repeat is refused. A source not yet listed passes if it is
  // known or if a place for unknown sources is free.
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(src);
  if (it != entries_.end()) return replayOrderOf(ivIndex, seq) > it->second.last;
  return known || unknown_ < capacity_;
}

bool MeshReplayList::accept(uint16_t src, uint32_t ivIndex, uint32_t seq, bool known) {
  std::lock_guard lock(mutex_);
  const uint64_t value = replayOrderOf(ivIndex, seq);
  auto it = entries_.find(src);
  if (it != entries_.end()) {
    // The mark only rises: an older value leaves it where it is and still returns true, so judging
    // freshness is left to isAcceptable.
    it->second.last = std::max(it->second.last, value);
    // An unknown source that has become known gives its place back. unknown_ must equal the number
    // of entries not marked known, or the capacity test drifts.
    if (known && !it->second.known) {
      it->second.known = true;
      --unknown_;
    }
    return true;
  }
  // Only unknown sources are limited. With a capacity of 2 and two unknown entries, a third
  // unknown source is refused while a known one is still added.
  if (!known && unknown_ >= capacity_) return false;
  entries_.emplace(src, Entry{value, known});
  if (!known) ++unknown_;
  return true;
}

void MeshReplayList::remove(uint16_t src) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(src);
  if (it == entries_.end()) return;
  // Only an entry counted as unknown gives a place back; lowering the count for a known one could
  // wrap it below zero.
  if (!it->second.known) --unknown_;
  entries_.erase(it);
}

size_t MeshReplayList::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

size_t MeshReplayList::unknownCount() const {
  std::lock_guard lock(mutex_);
  return unknown_;
}

// ---- MeshStateManager

namespace {

// The quick network key is the same for every mesh, so its sequence counter is one object for all of them
// while any lives: two counters of one key would each reserve blocks of the same stored counter and could
// hand out a value twice.
std::shared_ptr<SequenceNumber> sharedQuickSequence(const Bytes& quickNetKey) {
  struct Table {
    std::mutex mutex;
    // By the key's bytes as a string: GCC 12 gave the byte vectors' <=> (a memcmp) an impossible length
    // range in a release build (a false positive of -Wstringop-overread), which a string key does not meet.
    std::map<std::string, std::weak_ptr<SequenceNumber>> counters;
  };
  static NeverDestroyed<Table> table;
  // Held across both the lookup and the creation, so two threads asking for the same key at once
  // can not each make a counter.
  std::lock_guard lock(table->mutex);
  auto& slot = table->counters[std::string(quickNetKey.begin(), quickNetKey.end())];
  // The table holds weak pointers, so a counter ends with its last user; the next request finds
  // the slot expired and fills it again.
  auto counter = slot.lock();
  if (!counter) {
    counter = SequenceNumber::initWithNetkey(quickNetKey);
    slot = counter;
  }
  return counter;
}

}  // namespace

MeshStateManager::MeshStateManager() {
  // Draws from 0x6100 to 0x7FFE (24832 plus at most 7934), which stays below 0x8000, where
  // convertTypeFromData stops calling an address unicast.
  const uint32_t draw = 0x6100 + vanyxsdk_randomUInt32() % 7935;
  quickActiveAddress_ = Bytes{static_cast<uint8_t>(draw >> 8), static_cast<uint8_t>(draw)};
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "[QUICK ACTIVATOR]: activeAddress:{}", vanyxsdk_hexString(quickActiveAddress_));
  keyIndex_ = stateHex("00 00");
  flags_ = stateHex("00");
  commonSubscriptionAddress_ = stateHex("D0 00");
  prepareAppModels_ = {stateHex("10 00"), stateHex("13 00"), stateHex("13 03"), stateHex("13 06"), stateHex("13 07"), stateHex("07D0 0004")};
  const auto& settings = VanyxSIGMeshSettings::sharedInstance();
  // The quick keys are copied here once and not read from the settings again below, so a host must
  // change them before it creates this object.
  quickActiveAppKey_ = settings.quickActiveAppKey();
  quickActiveNetKey_ = settings.quickActiveNetKey();
  quickActiveSeq_ = sharedQuickSequence(quickActiveNetKey_);
}

// Generates a getter and setter that each take mutex_ for a single field. Reading two flags is
// therefore two separate locks, and the pair may change in between.
#define VANYX_MESH_STATE_FLAG(getter, setter, field) \
  bool MeshStateManager::getter() const {            \
    std::lock_guard lock(mutex_);                    \
    return field;                                    \
  }                                                  \
  void MeshStateManager::setter(bool v) {            \
    std::lock_guard lock(mutex_);                    \
    field = v;                                       \
  }
VANYX_MESH_STATE_FLAG(quickActiving, setQuickActiving, quickActiving_)
VANYX_MESH_STATE_FLAG(standardActiving, setStandardActiving, standardActiving_)
VANYX_MESH_STATE_FLAG(beaconActiving, setBeaconActiving, beaconActiving_)
#undef VANYX_MESH_STATE_FLAG

#define VANYX_MESH_STATE_FIELD(type, getter, setter, field) \
  type MeshStateManager::getter() const {                  \
    std::lock_guard lock(mutex_);                          \
    return field;                                          \
  }                                                        \
  void MeshStateManager::setter(type v) {                  \
    std::lock_guard lock(mutex_);                          \
    field = std::move(v);                                  \
  }
VANYX_MESH_STATE_FIELD(Bytes, commonSubscriptionAddress, setCommonSubscriptionAddress, commonSubscriptionAddress_)
VANYX_MESH_STATE_FIELD(Bytes, keyIndex, setKeyIndex, keyIndex_)
VANYX_MESH_STATE_FIELD(Bytes, flags, setFlags, flags_)
VANYX_MESH_STATE_FIELD(std::vector<Bytes>, prepareAppModels, setPrepareAppModels, prepareAppModels_)
VANYX_MESH_STATE_FIELD(Bytes, tempPairDeviceKey, setTempPairDeviceKey, tempPairDeviceKey_)
#undef VANYX_MESH_STATE_FIELD

std::string MeshStateManager::meshId() const {
  std::lock_guard lock(mutex_);
  return meshId_;
}
void MeshStateManager::setMeshId(std::string meshId) {
  bool joinedAnew = false;
  {
    std::lock_guard lock(mutex_);
    // Setting the same id again must change nothing: going on would discard the running IV
    // procedure and reload the stored window.
    if (meshId == meshId_) return;
    joinedAnew = !meshId_.empty();
    meshId_ = std::move(meshId);
    restoreIvWindowLocked();
  }
  // Replay marks belong to the mesh that was left, so they go when one id replaces another; the
  // first id ever set keeps them. clearReplayLists takes mutex_ itself, hence the call after the
  // scope has closed.
  if (joinedAnew) clearReplayLists();
}

void MeshStateManager::restoreIvWindowLocked() {
  // The procedure is reset before reading, so a mesh with no stored window starts fresh instead of
  // carrying on with the previous mesh's index.
  ivIndex_ = MeshIvIndexProcedure();
  keptIvWindow_ = MeshIvWindowRecord::read(meshId_);
  if (keptIvWindow_) ivIndex_.restore(*keptIvWindow_, MeshIvMoment::now());
}

void MeshStateManager::keepIvWindowLocked() {
  // Without a mesh id there is no record to write to, so the window then lives in memory only.
  if (meshId_.empty()) return;
  const MeshIvIndexWindow window = ivIndex_.window();
  // keptIvWindow_ mirrors the window last read or written, which spares a durable write when a
  // beacon or a stored index changed nothing. While it is empty it equals no window, so the first
  // one is written.
  if (keptIvWindow_ == window) return;
  // Rare (a store index, a step of the procedure) and durable before the step is told to anyone: a phone
  // that stops right after a recovery must not recover again at its next start.
  MeshIvWindowRecord::write(meshId_, window);
  keptIvWindow_ = window;
}

std::vector<MeshNodeEntry> MeshStateManager::provisionedNodes() const {
  std::lock_guard lock(mutex_);
  return provisionedNodes_;
}
// Replaces the node list and the set of known source addresses together. Nodes whose address was
// not known before lose their old replay marks, while those already known keep theirs, so listing
// a mesh again does not open it to repeated messages.
void MeshStateManager::setProvisionedNodes(std::vector<MeshNodeEntry> nodes) {
  std::unordered_set<uint16_t> known;
  std::vector<uint16_t> newlyListed;
  for (const auto& node : nodes) {
    const auto base = addressOf(node.nodeUnicast);
    if (!base) continue;
    // Base 0x0010 adds 0x0010 to 0x0017. The counter is 32 bits wide because a 16-bit one would
    // wrap at 0xFFFF and the loop would not end.
    for (uint32_t a = *base; a < uint32_t{*base} + kNodeAddressSpan && a <= 0xFFFF; ++a)
      known.insert(static_cast<uint16_t>(a));
  }
  {
    std::lock_guard lock(mutex_);
    for (const auto& node : nodes) {
      const auto base = addressOf(node.nodeUnicast);
      // Must compare with the old knownSources_, before it is replaced below; afterwards no
      // address would look new.
      if (base && !knownSources_.count(*base)) newlyListed.push_back(*base);
    }
    provisionedNodes_ = std::move(nodes);
    knownSources_ = std::move(known);
  }
  // Runs after the lock is released, as the reset takes mutex_ itself.
  for (const uint16_t base : newlyListed)
    resetReplayProtectionForAddress(Bytes{static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(base)});
}

Bytes MeshStateManager::unicastAddr() const {
  std::lock_guard lock(mutex_);
  return unicastAddr_;
}
void MeshStateManager::setUnicastAddr(Bytes address) {
  // Copied because the parameter is moved from before the reset below needs it.
  const Bytes given = address;
  {
    std::lock_guard lock(mutex_);
    unicastAddr_ = std::move(address);
  }
  // A node is being provisioned here: whatever was heard from the address before is not the node's.
  resetReplayProtectionForAddress(given);
}

Bytes MeshStateManager::sourceAddress() const {
  std::lock_guard lock(mutex_);
  // Source address, network key, application keys, IV index and sequence counter all switch on
  // this one flag. A PDU built from a mix of the two sets would not fit either network, so a new
  // getter of this kind has to follow the flag too.
  return quickActiving_ ? quickActiveAddress_ : sourceAddress_;
}
void MeshStateManager::setSourceAddress(Bytes address) {
  std::lock_guard lock(mutex_);
  sourceAddress_ = std::move(address);
}

Bytes MeshStateManager::netKey() const {
  std::lock_guard lock(mutex_);
  return quickActiving_ ? quickActiveNetKey_ : netKey_;
}
void MeshStateManager::setNetKey(Bytes key) {
  // The counter belongs to the key, so both are replaced under one lock and a reader of either
  // field can not find the new key beside the old counter for long enough to take it under the
  // lock.
  auto seq = SequenceNumber::initWithNetkey(key);
  std::lock_guard lock(mutex_);
  netKey_ = std::move(key);
  seq_ = std::move(seq);
}

std::map<std::string, Bytes> MeshStateManager::appKeys() const {
  std::lock_guard lock(mutex_);
  if (quickActiving_) return {{std::string(kVanyxAppKeyName), quickActiveAppKey_}};
  return appKeys_;
}
void MeshStateManager::setAppKeys(std::map<std::string, Bytes> keys) {
  std::lock_guard lock(mutex_);
  appKeys_ = std::move(keys);
}
std::optional<Bytes> MeshStateManager::firstAppKey() const {
  const auto keys = appKeys();
  // "First" means lowest by name, the order of the map. An empty key there gives nothing, even if
  // a later name holds a usable one.
  if (keys.empty() || keys.begin()->second.empty()) return std::nullopt;
  return keys.begin()->second;
}

Bytes MeshStateManager::ownNetKey() const {
  std::lock_guard lock(mutex_);
  return netKey_;
}
// Unlike firstAppKey, this reads the stored map directly, so it gives the mesh's own key during
// quick provisioning as well.
std::optional<Bytes> MeshStateManager::ownFirstAppKey() const {
  std::lock_guard lock(mutex_);
  if (appKeys_.empty() || appKeys_.begin()->second.empty()) return std::nullopt;
  return appKeys_.begin()->second;
}
Bytes MeshStateManager::ownIvIndex() const {
  std::lock_guard lock(mutex_);
  return ivBytes(ivIndex_.ivIndex());
}

// The index to send with, which can differ from the one receiveIvIndex gives: in Bluetooth Mesh a
// node still transmits under the previous index while an IV update is in progress. Quick
// provisioning uses index 0 for both.
Bytes MeshStateManager::ivIndex() const {
  std::lock_guard lock(mutex_);
  return quickActiving_ ? Bytes(4, 0) : ivBytes(ivIndex_.transmitIvIndex());
}
Bytes MeshStateManager::receiveIvIndex() const {
  std::lock_guard lock(mutex_);
  return quickActiving_ ? Bytes(4, 0) : ivBytes(ivIndex_.ivIndex());
}
void MeshStateManager::setIvIndex(Bytes ivIndex) {
  // Any other length is ignored, and the index in force stays.
  if (ivIndex.size() != 4) return;
  const uint32_t iv = static_cast<uint32_t>(ivIndex[0]) << 24 | static_cast<uint32_t>(ivIndex[1]) << 16 |
                      static_cast<uint32_t>(ivIndex[2]) << 8 | ivIndex[3];
  std::lock_guard lock(mutex_);
  ivIndex_.takeStoredIndex(iv, MeshIvMoment::now());
  keepIvWindowLocked();
}
MeshBeaconVerdict MeshStateManager::takeBeaconIvIndex(uint32_t beaconIvIndex, bool ivUpdateFlag) {
  std::lock_guard lock(mutex_);
  const MeshBeaconVerdict verdict = ivIndex_.takeBeacon(beaconIvIndex, ivUpdateFlag, MeshIvMoment::now());
  // Stored while the lock is still held and before the verdict is returned, so a caller acts on a
  // step only after the write has been attempted.
  keepIvWindowLocked();
  return verdict;
}
bool MeshStateManager::ivUpdateInProgress() const {
  std::lock_guard lock(mutex_);
  return ivIndex_.updateInProgress();
}

std::shared_ptr<SequenceNumber> MeshStateManager::seq() const {
  std::lock_guard lock(mutex_);
  return quickActiving_ ? quickActiveSeq_ : seq_;
}

Bytes MeshStateManager::ttl() {
  std::lock_guard lock(mutex_);
  // The default is filled in on first use, which is why this getter is not const. Setting an empty
  // value brings the default back.
  if (ttl_.empty()) ttl_ = stateHex("08");
  return ttl_;
}
void MeshStateManager::setTtl(Bytes ttl) {
  std::lock_guard lock(mutex_);
  ttl_ = std::move(ttl);
}

int64_t MeshStateManager::messageTid() {
  const std::string key = meshId() + "tid";
  const int64_t value = vanyxsdk_toInt(VanyxSDKUserDefault::vanyxsdk_getUserDefault(key));
  // Anything outside 0 to 255 counts as 0. The value read is returned and its successor stored for
  // the next call: 7 returns 7 and stores 8, 255 returns 255 and stores 0. The key contains the
  // mesh id, so each mesh counts on its own.
  const int64_t read = (value < 0 || value > 255) ? 0 : value;
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(read < 255 ? read + 1 : 0), key);
  return read;
}

std::map<std::string, Bytes> MeshStateManager::tidMessage() const {
  std::lock_guard lock(mutex_);
  return tidMessage_;
}
void MeshStateManager::setTidMessage(const std::string& tid, Bytes data) {
  std::lock_guard lock(mutex_);
  tidMessage_[tid] = std::move(data);
}
void MeshStateManager::removeTidMessage(const std::string& tid) {
  std::lock_guard lock(mutex_);
  tidMessage_.erase(tid);
}

// Uses the getters that follow the quick flag, so during quick provisioning it is the quick keys
// that are checked.
bool MeshStateManager::checkMeshIntegrity() const { return !netKey().empty() && !appKeys().empty(); }

// Looks in three places in order: the listed nodes, the key of the pairing under way, then the
// managers' device list through the hooks. The last also refreshes the node list, so a lookup here
// can change the known sources and the replay marks.
std::optional<Bytes> MeshStateManager::deviceKeyForUnicast(const Bytes& unicast) {
  for (const auto& node : provisionedNodes()) {
    if (node.nodeUnicast == unicast) {
      VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "node: {} - DeviceKey is {}", vanyxsdk_hexString(unicast),
                 vanyxsdk_redactSecret(vanyxsdk_hexString(node.deviceKey)));
      return node.deviceKey;
    }
  }
  // Answers for whatever address is not listed, and while it is set the list is not rebuilt.
  if (const Bytes temp = tempPairDeviceKey(); !temp.empty()) return temp;
  std::vector<MeshNodeEntry> rebuilt = vanyxMeshNodesOfMesh(meshId());
  std::optional<Bytes> found;
  // The search must finish before the list is moved away below. The first entry with this address
  // and a 16-byte key wins.
  for (const auto& node : rebuilt)
    if (!found && node.nodeUnicast == unicast && node.deviceKey.size() == 16) found = node.deviceKey;
  setProvisionedNodes(std::move(rebuilt));
  if (!found) VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "! deviceKey not found: {}", vanyxsdk_hexString(unicast));
  return found;
}

bool MeshStateManager::verifyNodeIdentity(const Bytes& serviceData, const Bytes& unicast) const {
  // The 17 bytes are one leading byte, an 8-byte hash and an 8-byte random; the address is not
  // sent, so the caller must supply each candidate to try.
  if (serviceData.size() != 17 || unicast.size() != 2) return false;
  const Bytes hash(serviceData.begin() + 1, serviceData.begin() + 9);
  const Bytes random(serviceData.begin() + 9, serviceData.end());
  VanyxSDKOpenSSLHelper helper;
  const Bytes identityKey = helper.calculateK1WithN(netKey(), helper.calculateSalt(stateHex("6E 6B 69 6B")),
                                                    stateHex("69 64 31 32 38 01"));
  if (identityKey.size() != 16) return false;
  // Six zero bytes, the random and the address, in one allocation.
  Bytes block;
  // 6 zero bytes, 8 of random and 2 of address make exactly one 16-byte AES block, and their order
  // is part of the computed value.
  block.reserve(6 + random.size() + unicast.size());
  block.resize(6, 0);
  block.insert(block.end(), random.begin(), random.end());
  block.insert(block.end(), unicast.begin(), unicast.end());
  const Bytes e = helper.calculateEvalueWithData(block, identityKey);
  if (e.size() != 16) return false;
  // Only the last 8 of the 16 result bytes are advertised, so only those are compared.
  return vanyxsdk_constantTimeEquals(Bytes(e.begin() + 8, e.end()), hash);
}

bool MeshStateManager::verifyNetworkIdentity(const Bytes& serviceData) const {
  // A leading zero byte and an 8-byte network id. The id is derived from the key alone, so a match
  // tells the mesh but not which node sent it.
  if (serviceData.size() != 9 || serviceData[0] != 0) return false;
  const Bytes networkId = VanyxSDKOpenSSLHelper().calculateK3WithN(netKey());
  return networkId.size() == 8 && Bytes(serviceData.begin() + 1, serviceData.end()) == networkId;
}

// Picks the models by the device's pcc and by the element addressed. With pcc "1234" and no
// automatic binding, nodeId 0x10 gives 07D0 0004, 10 00, 13 00, 13 03, 13 06 and 13 07; nodeId
// 0x11 gives the same without the first.
std::vector<Bytes> MeshStateManager::appModels(const VanyxSmartDeviceModel& device, uint32_t nodeId) const {
  std::vector<Bytes> models{stateHex("10 00")};
  const std::string pcc = device.pcc();
  if (pcc.size() <= 3) return models;
  // Node addresses go in steps of 8, so a multiple of 8 is the node's first element.
  if ((nodeId & 7) == 0) {
    // Replaces the list instead of adding to it: a device that binds the rest by itself gets this
    // one model only.
    if (VanyxSmartMeshUtils::isSupportAutoBindAppKeyAndGroupModel(device)) return {stateHex("07D0 0004")};
    models.insert(models.begin(), stateHex("07D0 0004"));
  }
  if (pcc[0] == '1') {
    for (const char* model : {"13 00", "13 03", "13 06", "13 07"}) models.push_back(stateHex(model));
  }
  return models;
}

// Sorts an advert into 0 for no match, 1 for a device waiting to be provisioned, 2 for a node from
// nodeIds and 3 for some node of this mesh. nodeId is written only for 2 and may be null.
uint32_t MeshStateManager::SIGMeshFilter(const Value& advertisementData, int64_t rssi, std::string* nodeId,
                                         const std::vector<Bytes>& nodeIds) const {
  if (!advertisementData.is_object()) return 0;
  const auto uuids = advertisementData.find(std::string(kCBAdvDataServiceUUIDs));
  if (uuids == advertisementData.end() || !uuids->is_array()) return 0;
  if (uuids->size() != 1 || !(*uuids)[0].is_string()) {
    VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: SIG advertisementData not found CBAdvertisementDataServiceUUIDsKey.");
    return 0;
  }
  // A received signal strength is normally negative, so zero or above is taken as no valid
  // reading.
  if (rssi >= 0) {
    VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: Invaild Sig mesh device");
    return 0;
  }
  std::string uuid = (*uuids)[0].get<std::string>();
  // Upper-cased so that "7fdd" and "7FDD" compare alike; the service data keys below get the same
  // treatment.
  std::transform(uuid.begin(), uuid.end(), uuid.begin(), [](unsigned char c) { return std::toupper(c); });
  if (uuid == "1827" || uuid == "7FDD") {
    VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: mesh( UN Provision )  1827 --- \n  adv is {}", advertisementData.dump());
    return 1;
  }
  if (uuid != "1828") return 0;
  VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: mesh( Proxyed )  1828 ---- \n  adv is {}", advertisementData.dump());
  Bytes serviceData;
  if (const auto data = advertisementData.find(std::string(kCBAdvDataServiceData));
      data != advertisementData.end() && data->is_object()) {
    for (const auto& [key, value] : data->items()) {
      std::string k = key;
      std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return std::toupper(c); });
      if (k == "1828" && value.is_string()) serviceData = vanyxsdk_dataFromHexString(value.get<std::string>());
    }
  }
  if (serviceData.size() == 17) {
    VANYX_LOGD(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: find proxy node 17 bits, will check verify node identity -- {}",
               vanyxsdk_hexString(serviceData));
    for (const auto& address : nodeIds) {
      if (verifyNodeIdentity(serviceData, address)) {
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: find proxy node 17 bits, node identity -- {} and the target node is {}",
                   vanyxsdk_hexString(serviceData), vanyxsdk_hexString(address));
        if (nodeId) *nodeId = vanyxsdk_hexString(address);
        VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: this is a device that we need to proxy.");
        return 2;
      }
    }
    // Data of this length can not pass the 9-byte network check, so the search ends here.
    return 0;
  }
  if (verifyNetworkIdentity(serviceData)) {
    VANYX_LOGI(kVanyxSmartBLEMeshKitLogModule, "[SIGMESH-SEARCH]: this is a proxyed device from mesh netkey: {}, should connect.",
               vanyxsdk_redactSecret(vanyxsdk_hexString(netKey())));
    return 3;
  }
  return 0;
}

std::shared_ptr<MeshReplayList> MeshStateManager::replayListForNetKey(const Bytes& netKey) const {
  const std::string key = vanyxsdk_hexString(netKey);
  std::lock_guard lock(mutex_);
  auto& list = replayLists_[key];
  // A list is made on the first request for its key and takes the capacity set at that moment; a
  // later change of the setting reaches only lists made after it.
  if (!list) list = std::make_shared<MeshReplayList>(VanyxSIGMeshSettings::sharedInstance().replayListCapacity());
  return list;
}

bool MeshStateManager::isKnownSource(uint16_t src) const {
  std::lock_guard lock(mutex_);
  if (knownSources_.count(src)) return true;
  // The address being provisioned counts as known once its device key is set, before the node is
  // listed. Only that exact address matches, not the seven after it.
  return !tempPairDeviceKey_.empty() && unicastAddr_.size() == 2 &&
         src == static_cast<uint16_t>(unicastAddr_[0] << 8 | unicastAddr_[1]);
}

std::shared_ptr<MeshReplayList> MeshStateManager::replayList() const { return replayListForNetKey(netKey()); }

void MeshStateManager::resetReplayProtectionForAddress(const Bytes& unicast) {
  const auto base = addressOf(unicast);
  if (!base) return;
  std::vector<std::shared_ptr<MeshReplayList>> lists;
  {
    std::lock_guard lock(mutex_);
    // The lists are copied as shared pointers so that mutex_ is released before their own locks
    // are taken, and they stay alive even if replayLists_ is cleared meanwhile.
    for (const auto& [key, list] : replayLists_) lists.push_back(list);
  }
  for (const auto& list : lists)
    for (uint32_t a = *base; a < uint32_t{*base} + kNodeAddressSpan && a <= 0xFFFF; ++a)
      list->remove(static_cast<uint16_t>(a));
}

// Drops the mesh's keys, nodes, pairing key and replay lists under one lock, then clears what
// other layers hold for them. The quick-provisioning set and the stored IV window are not touched.
void MeshStateManager::forgetKeys() {
  Bytes netKey;
  std::shared_ptr<SequenceNumber> seq;
  {
    std::lock_guard lock(mutex_);
    // Taken out, not just cleared, because the reassembly below is looked up by this key after the
    // field is empty.
    netKey = std::exchange(netKey_, {});
    seq = seq_;
    appKeys_.clear();
    provisionedNodes_.clear();
    knownSources_.clear();
    tempPairDeviceKey_.clear();
    tidMessage_.clear();
    replayLists_.clear();
  }
  LowerTransportLayer::removeReassemblyOfNetKey(netKey);
  if (seq) seq->removeStoredEntries();
}

void MeshStateManager::clearReplayLists() {
  std::lock_guard lock(mutex_);
  replayLists_.clear();
}

}  // namespace vanyx
