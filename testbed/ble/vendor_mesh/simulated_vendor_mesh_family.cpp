// The product families of a DP-serving vendor mesh node, as a node maker builds them from the command
// table: a command frame (plaintext bytes 5-19: destination, opcode, pcc, parameters from byte 10) changes
// the node's state and the node reports back; status reports are DB frames, extended ones EB, group answers
// D4 and E1. A node that is not the connected one reports through it, its id in the sender byte.
#include <algorithm>

#include "testbed/ble/vendor_mesh/simulated_vendor_mesh_node.h"

namespace vanyx::testbed {

namespace {

// Compared with the low byte of config_.type only: type 0x1201 is a light.
constexpr uint8_t kFamilyLight = 0x01;
constexpr uint8_t kFamilyElectrician = 0x02;
constexpr uint8_t kFamilySensor = 0x04;
constexpr uint8_t kFamilyActuator = 0x10;

}  // namespace

SimulatedVendorMeshNode::FamilyState SimulatedVendorMeshNode::familyState() const {
  std::lock_guard lock(nodeMutex_);
  return state_;
}

void SimulatedVendorMeshNode::setFamilyState(FamilyState state) {
  std::lock_guard lock(nodeMutex_);
  state_ = std::move(state);
}

// A light gives its brightness, or 0 when off. An electrician node gives one bit per switch from
// 0x80 down, so switches 0 and 2 on give 0xA0. Other families give 0.
uint8_t SimulatedVendorMeshNode::onlineStateByte() const {
  std::lock_guard lock(nodeMutex_);
  const uint8_t family = static_cast<uint8_t>(config_.type);
  if (family == kFamilyLight) return state_.on ? state_.brightness : 0;
  if (family == kFamilyElectrician) {
    uint8_t bits = 0;
    for (int i = 0; i < 6; ++i)
      if (state_.sub[i]) bits |= static_cast<uint8_t>(0x80 >> i);
    return bits;
  }
  return 0;
}

// Overwrites the first two body bytes with the type, high byte first, so callers pass at least two
// bytes and put their data from index 2. Without a session of its own, the node sends through the
// connected one; if there is none, the report is dropped.
void SimulatedVendorMeshNode::deliver(uint8_t opcode, Bytes body) {
  uint8_t sender;
  {
    std::lock_guard lock(nodeMutex_);
    sender = config_.nodeId;
    body[0] = static_cast<uint8_t>(config_.type >> 8);
    body[1] = static_cast<uint8_t>(config_.type);
  }
  if (hasSession()) {
    sendNotification(opcode, body, sender);
    return;
  }
  if (auto mesh = mesh_.lock())
    if (auto via = mesh->connected()) via->sendNotification(opcode, body, sender);
}

void SimulatedVendorMeshNode::report() {
  Bytes body(12, 0);  // frame bytes 8-19
  {
    std::lock_guard lock(nodeMutex_);
    const uint8_t family = static_cast<uint8_t>(config_.type);
    const auto& s = state_;
    if (family == kFamilyLight) {
      body[2] = s.r;
      body[3] = s.g;
      body[4] = s.b;
      body[5] = s.warm;
      body[6] = s.cool;
      body[7] = s.on ? s.brightness : 0;
      // The colour and white values are the same bits that mark the colour and warm/cool fields as
      // valid in an E2 09 command.
      body[9] = s.mode == FamilyState::Mode::colour ? 0xE0 : s.mode == FamilyState::Mode::white ? 0x18 : 0x01;
    } else if (family == kFamilyElectrician) {
      for (int i = 0; i < 6; ++i) body[2 + i] = s.sub[i] ? 1 : 0;
    } else {
      // Actuators report DPs 131-138, sensors 131-137.
      const int count = family == kFamilySensor ? 7 : 8;
      for (int i = 0; i < count; ++i) {
        auto it = s.values.find(131 + i);
        // A DP not yet set reports 0, and only the low byte of a larger value fits: 300 is
        // reported as 44.
        body[2 + i] = it == s.values.end() ? 0 : static_cast<uint8_t>(it->second);
      }
    }
  }
  deliver(0xDB, std::move(body));
}

void SimulatedVendorMeshNode::reportOnline(uint8_t otherNode, bool otherOnline, uint8_t otherState) {
  Bytes body(12, 0);
  // Two entries in 4-byte slots, this node's at 2 and the other's at 6. The body bypasses deliver,
  // so its first two bytes stay zero instead of carrying the type.
  body[2] = config().nodeId;
  body[3] = 1;
  body[4] = onlineStateByte();
  body[6] = otherNode;
  body[7] = otherOnline ? 1 : 0;
  body[8] = otherState;
  sendNotification(0xDC, body);
}

void SimulatedVendorMeshNode::serveDps(const Bytes& p) {
  // The frame must hold all 20 bytes, as the branches below read parameters up to a[9], which is
  // p[19].
  const uint8_t opcode = p[7];
  const uint8_t* a = p.data() + 10;  // parameters
  const uint8_t family = static_cast<uint8_t>(config().type);
  bool sendStatus = false;
  std::optional<Bytes> extended;  // an EB body

  if (opcode == 0xE3) {
    // Kick-out: back to the factory state.
    {
      std::lock_guard lock(nodeMutex_);
      config_.meshName = "idle_in_fog";
      config_.meshPassword = "870219";
      config_.nodeId = 0;
      groups_.clear();
      state_ = FamilyState();
    }
    readvertise();
    return;
  }
  if (opcode == 0xD7) {
    // Low byte first: 01 80 is group 0x8001.
    const uint16_t group = static_cast<uint16_t>(a[1] | (a[2] << 8));
    {
      std::lock_guard lock(nodeMutex_);
      if (a[0] == 0x01)
        groups_.insert(group);
      else
        groups_.erase(group);
    }
    Bytes body(12, 0);
    body[2] = 0xFF;
    body[3] = 0x01;
    deliver(0xD4, std::move(body));
    return;
  }
  if (opcode == 0xDD) {
    Bytes body(12, 0);
    const uint8_t id = config().nodeId;
    const auto joined = groups();
    body[2] = id;
    if (!joined.empty()) {
      // Only the first joined group is reported; with none, these bytes stay zero.
      body[4] = static_cast<uint8_t>(*joined.begin());
      body[5] = static_cast<uint8_t>(*joined.begin() >> 8);
    }
    deliver(0xE1, std::move(body));
    return;
  }
  if (opcode == 0xDA) {
    report();
    return;
  }

  {
    // Changes are made under the lock, while replies are only prepared here and sent after it is
    // released, because report and deliver lock nodeMutex_ themselves.
    std::lock_guard lock(nodeMutex_);
    auto& s = state_;
    if (family == kFamilyLight) {
      if (opcode == 0xD0) {
        s.on = a[0] == 0x01;
        // A light that is on with brightness 0 would be reported as off. Switching off keeps the
        // brightness for the next switch-on.
        if (s.on && s.brightness == 0) s.brightness = 100;
        sendStatus = true;
      } else if (opcode == 0xE2 && a[0] == 0x09) {
        // Each bit admits one field, so 0x84 sets red and brightness and leaves the rest as they
        // were.
        const uint8_t valid = a[8];
        if (valid & 0x80) s.r = a[1];
        if (valid & 0x40) s.g = a[2];
        if (valid & 0x20) s.b = a[3];
        if (valid & 0x10) s.warm = a[4];
        if (valid & 0x08) s.cool = a[5];
        if (valid & 0x04) {
          s.brightness = a[6];
          s.on = a[6] != 0;
        }
        if (valid & 0xE0) s.mode = FamilyState::Mode::colour;
        // Runs after the colour test, so white wins when both kinds of field are valid; brightness
        // alone keeps the mode.
        if (valid & 0x18) s.mode = FamilyState::Mode::white;
        sendStatus = true;
      } else if (opcode == 0xE2 && a[0] == 0x0A) {
        if (a[1] == 0x00) {
          s.mode = FamilyState::Mode::white;
        } else if (a[1] == 0x01) {
          s.mode = FamilyState::Mode::colour;
        } else {
          // The scene number travels as two decimal digits, one scene above the index.
          s.mode = FamilyState::Mode::scene;
          // For example, 0x12 gives 1 * 10 + 2 - 1 = 11.
          s.scene = (a[1] >> 4) * 10 + (a[1] & 0x0F) - 1;
        }
        sendStatus = true;
      } else if (opcode == 0xF2) {
        // The scene number is in the upper five bits: 0x60 is stored as scene 12. All ten bytes
        // are kept, so a query returns them unchanged.
        s.scenes[a[0] >> 3] = Bytes(a, a + 10);
      } else if (opcode == 0xEA && a[0] == 0x10 && a[1] == 0x01) {
        // 0xFF asks for the current scene; adding one turns the stored index 11 back into number
        // 12. A number with no stored scene gets no answer.
        const int model = a[2] == 0xFF ? s.scene + 1 : (a[2] >> 4) * 10 + (a[2] & 0x0F);
        auto it = s.scenes.find(model);
        if (it != s.scenes.end()) {
          Bytes body(12, 0);
          std::copy(it->second.begin(), it->second.end(), body.begin() + 2);
          extended = std::move(body);
        }
      }
    } else if (family == kFamilyElectrician) {
      if (opcode == 0xD0) {
        for (auto& sub : s.sub) sub = a[0] == 0x01;
        sendStatus = true;
      } else if (opcode == 0xE2 && a[0] == 0x01) {
        // The mask in a[7] starts at 0x80 for switch 0, so 0xA0 changes switches 0 and 2 only.
        for (int i = 0; i < 6; ++i)
          if (a[7] & (0x80 >> i)) s.sub[i] = a[1 + i] == 0x01;
        sendStatus = true;
      } else if (opcode == 0xD2) {
        s.countdown = Bytes(a, a + 9);
      } else if (opcode == 0xE2 && a[0] == 0xF1) {
        s.timer = Bytes(a + 1, a + 8);
      } else if (opcode == 0xEA && a[0] == 0x10 && (a[1] == 0x01 || a[1] == 0x02)) {
        Bytes body(12, 0);
        body[2] = a[1];
        const Bytes& source = a[1] == 0x01 ? s.countdown : s.timer;
        // Nine bytes of room remain, which the countdown fills exactly; the 7-byte timer leaves
        // two zeros.
        std::copy(source.begin(), source.end(), body.begin() + 3);
        extended = std::move(body);
      }
    } else if (family == kFamilyActuator && opcode == 0xD2) {
      // Alarm entries: DP id, kind (02 number of 2 bytes high first, 03 text of 1 byte), then the value.
      Bytes body(12, 0);
      size_t at = 0, out = 2;
      // The bound keeps a[at + 3] inside the ten parameters, and two 5-byte answers fill the body
      // exactly. 85 02 02 01 2C stores 300 for DP 133 and is echoed unchanged; 85 03 01 07 is
      // echoed as the two-byte number 85 02 02 00 07.
      for (int entry = 0; entry < 2 && at + 3 < 10; ++entry) {
        const uint8_t id = a[at];
        if (id == 0) break;
        int value;
        if (a[at + 1] == 0x02) {
          value = (a[at + 3] << 8) | a[at + 4];
          at += 5;
        } else {
          value = a[at + 3];
          at += 4;
        }
        s.values[id] = value;
        body[out] = id;
        body[out + 1] = 2;
        body[out + 2] = 2;
        body[out + 3] = static_cast<uint8_t>(value >> 8);
        body[out + 4] = static_cast<uint8_t>(value);
        out += 5;
      }
      extended = std::move(body);
    }
  }
  // The lock is released by now, as both calls need.
  if (sendStatus) report();
  if (extended) deliver(0xEB, std::move(*extended));
}

}  // namespace vanyx::testbed
