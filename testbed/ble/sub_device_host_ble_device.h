// A simulated Security-generation device that carries sub-devices, built on the simulated Security device:
// - as a leader with followers it reads the phone's relation frames (00, type, count, followers) against the
//   followers it knows, checks each follower's keys and MAC bytes (the bind frame's key field, the sync
//   frame's 4-byte key check: MD5 of local key, secondary key and MAC, first 4 bytes), answers a bind with
//   its 20-byte reply, a sync with a status and the uuids it wants bound again, the follower info query
//   (0x8020 00 00) with a follower report, DP queries (41) by their target, and reads the DP commands it
//   carries for its followers (40);
// - as a main device with accessories it answers the accessory info query (0x8020 00 01 ..) with a report
//   of the records the test chose, reads the node-info publish (0x8022) and answers the chosen verdict, and
//   answers DP queries or stays silent.
// Reports follow the sub-device list layout (version, attach data, count, records), built here byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testbed/ble/security_ble_device.h"

namespace vanyx::testbed {

// One record of a sub-device list report.
struct SubDeviceRecord {
  std::string uuid;
  uint8_t status = 1;  // 0 absent
  uint8_t idType = 0;
  std::string productId = "pidacc01";
  uint16_t shortId = 0;  // 0: not activated
  Bytes firmware;        // 7-byte entries
  uint8_t encryptedType = 0;
  Bytes encryptedData;
};
Bytes subDeviceReportBytes(const Bytes& attach, const std::vector<SubDeviceRecord>& records);

// A follower as the leader knows it.
struct KnownFollower {
  std::string uuid;
  std::string localKey;
  std::string secKey;
  Bytes mac;  // 6 bytes
};

// One relation frame the leader read.
struct RelationFrame {
  uint8_t type = 0;
  uint8_t count = 0;
  std::vector<std::string> uuids;  // followers recognised, in frame order
  bool keysMatch = true;           // every key field / key check matched the known follower
  bool wellFormed = true;          // nothing left over, nothing unknown
  Bytes raw;
};

// One node-info publish the main device read.
struct NodeInfoPublish {
  Bytes nodeId;
  std::string uuid;
  uint8_t result = 0;
  bool wellFormed = true;
};

// One DP query the device read: the target (0 itself, 1 accessory, 2 follower) and the node id.
struct SubDeviceDpQuery {
  uint8_t target = 0;
  Bytes nodeId;
  Bytes dpIds;
  bool wellFormed = true;
};

// One DP command the device carried for a child node (config type 40): how the child was addressed (sec
// type 1: id bytes, 2: id text), its id, and the DPs' KLV bytes.
struct ChildDpPublish {
  uint8_t secType = 0;
  uint8_t idKind = 0;
  Bytes nodeId;
  Bytes klv;
  bool wellFormed = true;
};

struct SubDeviceHostBehaviour {
  std::vector<KnownFollower> followers;
  // Byte 19 of the bind reply; none: silent. `bindReplySize` other than 20 sends a reply of that size.
  std::optional<uint8_t> bindVerdict = 0x00;
  size_t bindReplySize = 20;
  // The sync reply: status (none: silent), the uuids asked to be bound again (16 characters each), and the
  // reply cut to a size (0: whole).
  std::optional<uint8_t> syncStatus = 0x00;
  std::vector<std::string> syncRebind;
  size_t syncReplySize = 0;
  // What the follower info query is answered with (sent as a report after its acknowledgement).
  std::vector<SubDeviceRecord> followerReport;
  // The accessory report the accessory info query brings, and its attach data.
  std::vector<SubDeviceRecord> accessoryReport;
  Bytes accessoryAttach{0x01};
  // The verdict of the node-info publish; none: silent; empty: an empty reply.
  std::optional<Bytes> nodeInfoVerdict = Bytes{0x00};
  // The answer to DP queries (41); none: silent.
  std::optional<Bytes> dpQueryAnswer = Bytes{0x00};
};

class SubDeviceHostBleDevice : public SecurityBleDevice {
 public:
  static std::shared_ptr<SubDeviceHostBleDevice> create(VirtualAir& air, SecurityDeviceProfile profile,
                                                        SecurityDeviceKeys keys, SubDeviceHostBehaviour behaviour);
  void setBehaviour(SubDeviceHostBehaviour behaviour);
  SubDeviceHostBehaviour behaviour() const;

  std::vector<RelationFrame> relationFrames() const;
  std::vector<NodeInfoPublish> nodeInfoPublishes() const;
  std::vector<SubDeviceDpQuery> dpQueries() const;
  // The payloads of the info queries (0x8020) received.
  std::vector<Bytes> infoQueries() const;
  // The DP commands for child nodes received, read from the commands of config type 40.
  std::vector<ChildDpPublish> childDpPublishes() const;

  // The refusal of a sync frame's write (relation type 0), for setWriteRefusal: the sync fails while the
  // link stays up. Needs a profile that writes with response only.
  static WriteRefusal syncRefusal();

  // The 4-byte key check the leader expects of a follower.
  static Bytes keyCheck(const KnownFollower& follower);
  // Sends a follower or accessory report by itself.
  void sendSubDeviceReport(const Bytes& attach, const std::vector<SubDeviceRecord>& records);

 protected:
  std::optional<std::optional<Bytes>> variantAnswer(const SecurityDeviceCommand& command) override;
  void afterVariantAnswer(const SecurityDeviceCommand& command) override;

 private:
  RelationFrame readRelation(const Bytes& payload) const;
  std::optional<Bytes> relationAnswer(const RelationFrame& frame) const;

  mutable std::mutex hostMutex_;
  SubDeviceHostBehaviour behaviour_;
  std::vector<RelationFrame> relations_;
  std::vector<NodeInfoPublish> nodeInfos_;
  std::vector<SubDeviceDpQuery> dpQueries_;
  std::vector<Bytes> infoQueries_;
};

}  // namespace vanyx::testbed
