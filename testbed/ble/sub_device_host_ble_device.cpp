/*
 * Parses what the phone writes to a simulated device with sub-devices and builds its replies and
 * list reports byte by byte. create stores the chosen behaviour and sets the device up; afterwards
 * variantAnswer parses and records the command types it knows and picks the reply, and
 * afterVariantAnswer sends the report an info query asks for. Behaviour and records share
 * hostMutex_, which variantAnswer holds while the relation helpers run. Child DP commands are
 * instead parsed from the command log when a test asks.
 */
#include "testbed/ble/sub_device_host_ble_device.h"

#include <openssl/evp.h>

#include <algorithm>

namespace vanyx::testbed {

namespace {

constexpr uint16_t kHostTransparent = 0x0023;
constexpr uint16_t kHostDpQuery = 0x0029;
constexpr uint16_t kHostInfoQuery = 0x8020;
constexpr uint16_t kHostReport = 0x8021;
constexpr uint16_t kHostNodeInfo = 0x8022;
constexpr uint16_t kHostChildDps = 0x0028;
// The head of a version-4 DP command before the child's address: three zero bytes and the 2-byte sn.
constexpr size_t kHostChildDpsHead = 5;

void hostAppend(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

bool hostStartsWith(const Bytes& data, size_t at, const Bytes& expected) {
  return data.size() >= at + expected.size() && std::equal(expected.begin(), expected.end(), data.begin() + at);
}

}  // namespace

// Each length and the record count take one byte, so they can state at most 255. The short id goes
// high byte first. Attach data 01 with no records gives 01 01 01 00.
Bytes subDeviceReportBytes(const Bytes& attach, const std::vector<SubDeviceRecord>& records) {
  Bytes out{0x01, static_cast<uint8_t>(attach.size())};
  out.insert(out.end(), attach.begin(), attach.end());
  out.push_back(static_cast<uint8_t>(records.size()));
  for (const auto& r : records) {
    out.push_back(static_cast<uint8_t>(r.uuid.size()));
    hostAppend(out, r.uuid);
    out.push_back(r.status);
    out.push_back(r.idType);
    out.push_back(static_cast<uint8_t>(r.productId.size()));
    hostAppend(out, r.productId);
    out.push_back(static_cast<uint8_t>(r.shortId >> 8));
    out.push_back(static_cast<uint8_t>(r.shortId));
    out.push_back(static_cast<uint8_t>(r.firmware.size()));
    out.insert(out.end(), r.firmware.begin(), r.firmware.end());
    out.push_back(r.encryptedType);
    out.push_back(static_cast<uint8_t>(r.encryptedData.size()));
    out.insert(out.end(), r.encryptedData.begin(), r.encryptedData.end());
  }
  return out;
}

std::shared_ptr<SubDeviceHostBleDevice> SubDeviceHostBleDevice::create(VirtualAir& air, SecurityDeviceProfile profile,
                                                                     SecurityDeviceKeys keys,
                                                                     SubDeviceHostBehaviour behaviour) {
  VirtualPeripheralConfig config;
  config.maximumMtu = profile.maximumMtu;
  auto device = createAs<SubDeviceHostBleDevice>(air, config);
  // Stored before setUp, so whatever setUp starts already finds the followers and verdicts.
  device->setBehaviour(std::move(behaviour));
  device->setUp(std::move(profile), std::move(keys));
  return device;
}

void SubDeviceHostBleDevice::setBehaviour(SubDeviceHostBehaviour behaviour) {
  std::lock_guard lock(hostMutex_);
  behaviour_ = std::move(behaviour);
}
SubDeviceHostBehaviour SubDeviceHostBleDevice::behaviour() const {
  std::lock_guard lock(hostMutex_);
  return behaviour_;
}
std::vector<RelationFrame> SubDeviceHostBleDevice::relationFrames() const {
  std::lock_guard lock(hostMutex_);
  return relations_;
}
std::vector<NodeInfoPublish> SubDeviceHostBleDevice::nodeInfoPublishes() const {
  std::lock_guard lock(hostMutex_);
  return nodeInfos_;
}
std::vector<SubDeviceDpQuery> SubDeviceHostBleDevice::dpQueries() const {
  std::lock_guard lock(hostMutex_);
  return dpQueries_;
}
std::vector<Bytes> SubDeviceHostBleDevice::infoQueries() const {
  std::lock_guard lock(hostMutex_);
  return infoQueries_;
}

std::vector<ChildDpPublish> SubDeviceHostBleDevice::childDpPublishes() const {
  std::vector<ChildDpPublish> out;
  for (const auto& command : commandsOfType(kHostChildDps)) {
    // The head, the sec type, the address block's length, then the block: the id kind, the id's length and
    // the id; the KLV list follows.
    const Bytes& p = command.payload;
    ChildDpPublish publish;
    const size_t at = kHostChildDpsHead;
    // The size is tested before the block length is read, and the id's length must be the block's
    // less two. With 01 04 00 02 AB CD from byte 5, the id is AB CD and the KLV list starts at
    // byte 11.
    if (p.size() < at + 4 || p[at + 1] < 2 || p.size() < at + 2 + p[at + 1] || p[at + 3] + 2u != p[at + 1]) {
      publish.wellFormed = false;
    } else {
      publish.secType = p[at];
      publish.idKind = p[at + 2];
      const auto id = p.begin() + static_cast<std::ptrdiff_t>(at + 4);
      publish.nodeId.assign(id, id + p[at + 3]);
      publish.klv.assign(id + p[at + 3], p.end());
    }
    out.push_back(std::move(publish));
  }
  return out;
}

SecurityBleDevice::WriteRefusal SubDeviceHostBleDevice::syncRefusal() {
  WriteRefusal refusal;
  refusal.type = kHostTransparent;
  // The second byte is the relation type, so a bind frame, which begins 00 01, does not match.
  refusal.payloadPrefix = {0x00, 0x00};
  return refusal;
}

// The parts are hashed without separators. The MAC is padded or cut to 6 bytes, and an empty
// secondary key adds nothing, unlike in the bind frame, where it becomes 16 zero bytes.
Bytes SubDeviceHostBleDevice::keyCheck(const KnownFollower& follower) {
  Bytes input;
  hostAppend(input, follower.localKey);
  hostAppend(input, follower.secKey);
  Bytes mac = follower.mac;
  mac.resize(6, 0x00);
  input.insert(input.end(), mac.begin(), mac.end());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(input.data(), input.size(), digest, &size, EVP_md5(), nullptr);
  return Bytes(digest, digest + 4);
}

void SubDeviceHostBleDevice::sendSubDeviceReport(const Bytes& attach, const std::vector<SubDeviceRecord>& records) {
  sendReport(kHostReport, subDeviceReportBytes(attach, records));
}

// Reads the followers of a relation frame by the uuids the leader knows (the frame has no lengths).
RelationFrame SubDeviceHostBleDevice::readRelation(const Bytes& payload) const {
  // Reads behaviour_ without locking: the caller must hold hostMutex_, and calling behaviour()
  // from here would lock it twice. A head that fails the check leaves type at 0, so relationAnswer
  // treats the frame as a sync.
  RelationFrame frame;
  frame.raw = payload;
  if (payload.size() < 3 || payload[0] != 0x00) {
    frame.wellFormed = false;
    return frame;
  }
  frame.type = payload[1];
  frame.count = payload[2];
  size_t at = 3;
  for (size_t i = 0; i < frame.count && at < payload.size(); ++i) {
    const KnownFollower* known = nullptr;
    for (const auto& f : behaviour_.followers) {
      // The search does not stop at a match: where one uuid begins with another, the later
      // follower in the list wins.
      if (hostStartsWith(payload, at, Bytes(f.uuid.begin(), f.uuid.end()))) known = &f;
    }
    if (!known) {
      frame.wellFormed = false;
      return frame;
    }
    frame.uuids.push_back(known->uuid);
    at += known->uuid.size();
    if (frame.type == 0) {
      frame.keysMatch = frame.keysMatch && hostStartsWith(payload, at, keyCheck(*known));
      // Advances even when the check fails, so later followers stay aligned and a cut field leaves
      // at past the payload's end. A sync with one 16-character uuid is 3 + 16 + 4 = 23 bytes.
      at += 4;
    } else if (frame.type == 1) {
      Bytes keys(known->localKey.begin(), known->localKey.end());
      if (known->secKey.empty()) {
        keys.insert(keys.end(), 16, 0x00);
      } else {
        hostAppend(keys, known->secKey);
      }
      Bytes mac = known->mac;
      mac.resize(6, 0x00);
      keys.insert(keys.end(), mac.begin(), mac.end());
      frame.keysMatch = frame.keysMatch && hostStartsWith(payload, at, keys);
      at += keys.size();
    }
  }
  // The equality catches both leftover bytes and a cut last field; the uuid count catches a
  // payload that ended before the promised number of followers.
  frame.wellFormed = frame.wellFormed && at == payload.size() && frame.uuids.size() == frame.count;
  return frame;
}

std::optional<Bytes> SubDeviceHostBleDevice::relationAnswer(const RelationFrame& frame) const {
  if (frame.type == 1) {
    if (!behaviour_.bindVerdict) return std::nullopt;
    Bytes reply(behaviour_.bindReplySize, 0x00);
    // The verdict sits in the last byte, whatever the size. Wrong keys or a malformed frame
    // replace the chosen verdict with 01.
    if (!reply.empty()) reply.back() = frame.keysMatch && frame.wellFormed ? *behaviour_.bindVerdict : 0x01;
    return reply;
  }
  if (frame.type == 0) {
    if (!behaviour_.syncStatus) return std::nullopt;
    Bytes reply{*behaviour_.syncStatus, 0x00, static_cast<uint8_t>(behaviour_.syncRebind.size())};
    for (const auto& uuid : behaviour_.syncRebind) {
      std::string record = uuid;
      // Records carry no length of their own, so each is padded with spaces or cut to 16
      // characters. One uuid makes a reply of 3 + 16 = 19 bytes.
      record.resize(16, ' ');
      hostAppend(reply, record);
    }
    if (behaviour_.syncReplySize && behaviour_.syncReplySize < reply.size()) reply.resize(behaviour_.syncReplySize);
    return reply;
  }
  return Bytes{0x00};
}

std::optional<std::optional<Bytes>> SubDeviceHostBleDevice::variantAnswer(const SecurityDeviceCommand& command) {
  std::lock_guard lock(hostMutex_);
  const Bytes& p = command.payload;
  switch (command.type) {
    case kHostTransparent: {
      auto frame = readRelation(p);
      relations_.push_back(frame);
      // The outer optional is filled even when the inner one is empty: the type is handled but
      // stays silent. An empty outer one, as in default, means this class does not handle the
      // type.
      return relationAnswer(frame);
    }
    case kHostInfoQuery:
      infoQueries_.push_back(p);
      return std::optional<Bytes>(Bytes{0x00});
    case kHostNodeInfo: {
      NodeInfoPublish publish;
      // 00 01, two node id bytes, the uuid's length and text, the result byte.
      if (p.size() < 6 || p[0] != 0x00 || p[1] != 0x01) {
        publish.wellFormed = false;
      } else {
        publish.nodeId = Bytes(p.begin() + 2, p.begin() + 4);
        const size_t len = p[4];
        if (p.size() != 5 + len + 1) {
          publish.wellFormed = false;
        } else {
          publish.uuid.assign(p.begin() + 5, p.begin() + 5 + static_cast<std::ptrdiff_t>(len));
          publish.result = p.back();
        }
      }
      nodeInfos_.push_back(publish);
      return behaviour_.nodeInfoVerdict;
    }
    case kHostDpQuery: {
      SubDeviceDpQuery query;
      // 00, the target, for a sub-device its node-info block with its length, 00, the DP ids.
      if (p.size() < 3 || p[0] != 0x00) {
        query.wellFormed = false;
      } else {
        query.target = p[1];
        size_t at = 2;
        if (query.target != 0x00) {
          const size_t blockLen = p[2];
          // The first two tests make the reads of p[3] and p[4] valid, so they must stay in front.
          // For 00 01 04 00 02 AB CD 00 05 the node id is AB CD, at becomes 7, and the DP ids
          // after the 00 are 05.
          if (p.size() < 3 + blockLen + 1 || blockLen < 2 || p[3] != 0x00 || p[4] + 2u != blockLen) {
            query.wellFormed = false;
          } else {
            query.nodeId.assign(p.begin() + 5, p.begin() + 3 + static_cast<std::ptrdiff_t>(blockLen));
            at = 3 + blockLen;
          }
        }
        if (query.wellFormed && (at >= p.size() || p[at] != 0x00)) query.wellFormed = false;
        if (query.wellFormed) query.dpIds.assign(p.begin() + static_cast<std::ptrdiff_t>(at) + 1, p.end());
      }
      dpQueries_.push_back(query);
      return behaviour_.dpQueryAnswer;
    }
    default:
      return std::nullopt;
  }
}

void SubDeviceHostBleDevice::afterVariantAnswer(const SecurityDeviceCommand& command) {
  if (command.type != kHostInfoQuery || command.payload.size() < 2) return;
  // Works on a copy, so hostMutex_ is free while the report is sent. A second payload byte other
  // than 00 or 01 brings no report.
  const auto b = behaviour();
  if (command.payload[1] == 0x00) {
    sendSubDeviceReport({}, b.followerReport);
  } else if (command.payload[1] == 0x01) {
    sendSubDeviceReport(b.accessoryAttach, b.accessoryReport);
  }
}

}  // namespace vanyx::testbed
