/*
 * Builds SIG Mesh access messages and turns them into network PDUs. The factories pack their
 * arguments into a parameter payload and pair it with an opcode and a flag that asks for a
 * transaction identifier (TID). Addresses and key indexes arrive big-endian and are reordered for
 * the air on the way in. The commander then adds the TID where asked, encodes the opcode and
 * passes both to an AccessMessagePDU, sealed under the mesh's first app key or a device key. The
 * TID comes from the mesh's sequence counter, so one message assembled twice can carry two
 * different TIDs.
 */
#include "mesh/sig/sig_mesh_commander.h"

#include "mesh/sig/access_message_pdu.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/sequence_number.h"

namespace vanyx {
namespace {

// A missing byte reads as zero, so a short or empty argument still fills its field and the fields
// after it keep their offsets.
uint8_t builderByte(const Bytes& b, size_t i) { return i < b.size() ? b[i] : 0; }

// A 2-byte big-endian field, little-endian on the air.
void appendLittleEndian16(Bytes& out, const Bytes& v) {
  // {0x12, 0x34} goes out as 34 12. Bytes past the second are ignored, and a lone byte counts as
  // the high one: {0x05} goes out as 00 05, which a node reads as 0x0500.
  out.push_back(builderByte(v, 1));
  out.push_back(builderByte(v, 0));
}

// Any length other than two takes the four-byte vendor form, company identifier then model
// identifier, each swapped on its own: 11 22 33 44 goes out as 22 11 44 33.
void appendModelIdentifier(Bytes& out, const Bytes& model) {
  if (model.size() == 2) {
    appendLittleEndian16(out, model);
    return;
  }
  out.push_back(builderByte(model, 1));
  out.push_back(builderByte(model, 0));
  out.push_back(builderByte(model, 3));
  out.push_back(builderByte(model, 2));
}

std::shared_ptr<VanyxSIGMeshCommondModel> builtMessage(uint32_t opCode, Bytes payload, bool useTID) {
  return VanyxSIGMeshCommondModel::initWithOpCode(opCode, std::move(payload), useTID);
}

}  // namespace

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithAppKeyData(const Bytes& appKey,
                                                                                       const Bytes& appKeyIndex,
                                                                                       const Bytes& netkeyIndex) {
  const Bytes& n = netkeyIndex;
  const Bytes& a = appKeyIndex;
  Bytes payload;
  // Two 12-bit key indexes share three bytes, the net key index in the low bits. Net key index
  // 0x0123 and app key index 0x0456 give 23 61 45; the top four bits of either index are dropped.
  payload.push_back(builderByte(n, 1));
  payload.push_back(static_cast<uint8_t>((builderByte(n, 0) & 0x0F) | (builderByte(a, 1) << 4)));
  payload.push_back(static_cast<uint8_t>((builderByte(a, 0) << 4) | (builderByte(a, 1) >> 4)));
  payload.insert(payload.end(), appKey.begin(), appKey.end());
  return builtMessage(0x00, std::move(payload), false);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithElementAddress(
    const Bytes& elementAddress, const Bytes& appKeyIndex, const Bytes& modelIdentifier) {
  Bytes payload;
  appendLittleEndian16(payload, elementAddress);
  appendLittleEndian16(payload, appKeyIndex);
  appendModelIdentifier(payload, modelIdentifier);
  return builtMessage(0x803D, std::move(payload), false);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithElementAddress(
    const Bytes& elementAddress, const Bytes& publishAddress, const Bytes& appKeyIndex, bool credentialFlag,
    const Bytes& publishTTL, const Bytes& publishPeriod, const Bytes& retransmitCount,
    const Bytes& retransmitInterval, const Bytes& modelIdentifier) {
  Bytes payload;
  appendLittleEndian16(payload, elementAddress);
  appendLittleEndian16(payload, publishAddress);
  payload.push_back(builderByte(appKeyIndex, 1));
  // The credential flag is bit 4, just above the 12-bit app key index: index 0x0123 with the flag
  // set gives 23 11.
  payload.push_back(static_cast<uint8_t>((builderByte(appKeyIndex, 0) & 0x0F) | (credentialFlag ? 0x10 : 0x00)));
  payload.push_back(builderByte(publishTTL, 0));
  payload.push_back(builderByte(publishPeriod, 0));
  // The count takes the low three bits and the interval the upper five: count 3 and interval 5
  // give 0x2B. The mask and the cast cut larger values, so neither field spills into the other.
  payload.push_back(static_cast<uint8_t>((builderByte(retransmitCount, 0) & 0x07) | (builderByte(retransmitInterval, 0) << 3)));
  appendModelIdentifier(payload, modelIdentifier);
  return builtMessage(0x03, std::move(payload), false);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithElementAddress(
    const Bytes& elementAddress, const Bytes& subscriptionAddress, const Bytes& modelIdentifier,
    uint32_t subscriptionType) {
  Bytes payload;
  // Both of these opcodes carry a subscription address, while 0x802B names just the element and
  // the model. Any other type gets an empty payload under its own opcode, so a new type with
  // parameters needs a branch here.
  if (subscriptionType == 0x801B || subscriptionType == 0x801C) {
    appendLittleEndian16(payload, elementAddress);
    appendLittleEndian16(payload, subscriptionAddress);
    appendModelIdentifier(payload, modelIdentifier);
  } else if (subscriptionType == 0x802B) {
    appendLittleEndian16(payload, elementAddress);
    appendModelIdentifier(payload, modelIdentifier);
  }
  return builtMessage(subscriptionType, std::move(payload), false);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithTransmitCount(const Bytes&,
                                                                                          const Bytes&) {
  // Transmit count 2 (three transmissions), 2 interval steps (30 ms), whatever the caller asks.
  return builtMessage(0x8024, Bytes{0x12}, false);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithNetkeyIndex(const Bytes& netkeyIndex,
                                                                                        const Bytes& identity) {
  Bytes payload;
  appendLittleEndian16(payload, netkeyIndex);
  payload.insert(payload.end(), identity.begin(), identity.end());
  return builtMessage(0x8047, std::move(payload), false);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithTargetLightness(const Bytes& lightness,
                                                                                            bool unack) {
  Bytes payload;
  appendLittleEndian16(payload, lightness);
  // The TID is not part of this payload; the true flag has the commander append it at assembly.
  return builtMessage(unack ? 0x824D : 0x824C, std::move(payload), true);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithTargetState(const Bytes& state,
                                                                                        bool unack) {
  // The state bytes are sent in the order given, with no swap.
  return builtMessage(unack ? 0x8203 : 0x8202, state, true);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithTemperature(const Bytes& temperature,
                                                                                        const Bytes& deltaUV,
                                                                                        bool unack) {
  Bytes payload;
  appendLittleEndian16(payload, temperature);
  // Unlike the temperature, deltaUV is copied in the order given.
  payload.insert(payload.end(), deltaUV.begin(), deltaUV.end());
  return builtMessage(unack ? 0x8265 : 0x8264, std::move(payload), true);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithLightness(const Bytes& lightness,
                                                                                      const Bytes& hue,
                                                                                      const Bytes& saturation,
                                                                                      bool unack) {
  Bytes payload;
  // Each field fills two bytes whatever its input length, so the TID always lands in the seventh
  // byte.
  appendLittleEndian16(payload, lightness);
  appendLittleEndian16(payload, hue);
  appendLittleEndian16(payload, saturation);
  return builtMessage(unack ? 0x8277 : 0x8276, std::move(payload), true);
}

std::shared_ptr<VanyxSIGMeshCommondModel> VanyxSIGMeshCommondModel::initWithTargetModel(const Bytes& model,
                                                                                        bool unack) {
  // With no TID flag, the model bytes are the whole parameter payload.
  return builtMessage(unack ? 0xCAD007 : 0xC9D007, model, false);
}

// The value alone decides the width, and the high byte goes first, unlike the little-endian
// parameters: 0x00 gives one byte, 0x8202 gives 82 02 and 0xC9D007 gives C9 D0 07.
Bytes VanyxSIGMeshCommander::opCodeBytes(uint32_t opCode) {
  if (opCode <= 0xFF) return Bytes{static_cast<uint8_t>(opCode)};
  if (opCode <= 0xFFFF) return Bytes{static_cast<uint8_t>(opCode >> 8), static_cast<uint8_t>(opCode)};
  if (opCode <= 0xFFFFFF) {
    return Bytes{static_cast<uint8_t>(opCode >> 16), static_cast<uint8_t>(opCode >> 8), static_cast<uint8_t>(opCode)};
  }
  return Bytes{static_cast<uint8_t>(opCode >> 24), static_cast<uint8_t>(opCode >> 16), static_cast<uint8_t>(opCode >> 8),
               static_cast<uint8_t>(opCode)};
}

namespace {

Bytes commanderAccessPayload(MeshStateManager& state, const VanyxSIGMeshMessage& command) {
  // Works on a copy, so a command that is assembled again does not pile up TIDs.
  Bytes buffer = command.payload();
  if (command.useTID()) {
    // The TID is the low byte of the transmit SEQ at assembly, not the mesh's vendor TID counter.
    const Bytes seq = state.seq()->sequenceData();
    // Reading the counter does not consume a number. At 0x000123 the TID is 0x23, the low byte of
    // the next SEQ unless another message takes that number first. TIDs repeat after 256 numbers.
    buffer.push_back(seq.empty() ? 0 : seq.back());
  }
  return buffer;
}

}  // namespace

std::optional<std::vector<Bytes>> VanyxSIGMeshCommander::assemblePayloadWithMeshState(
    MeshStateManager& state, const Bytes& toAddress, const VanyxSIGMeshMessage& command,
    std::weak_ptr<MeshNodeWriter> node) {
  auto appKey = state.firstAppKey();
  // Returns before the sequence counter is touched, so a mesh with no app key uses up no numbers.
  if (!appKey) return std::nullopt;
  // The PDU gets the mesh's counter itself, not a value read from it, because each network PDU of
  // a segmented message takes its own number.
  auto pdu = AccessMessagePDU::initWithPayloadAppKey(commanderAccessPayload(state, command), opCodeBytes(command.opCode()),
                                                     *appKey, state.netKey(), state.seq(), state.ivIndex(),
                                                     state.sourceAddress(), toAddress, state.ttl());
  // The node must be set before assembly, since the sending network layer binds it to the
  // message's retransmissions. The weak pointer does not keep the node alive.
  pdu.setNode(std::move(node));
  return pdu.assembleNetworkPDU();
}

std::optional<std::vector<Bytes>> VanyxSIGMeshCommander::assemblePayloadWithMeshState(
    MeshStateManager& state, const Bytes& deviceKey, const Bytes& toAddress, const VanyxSIGMeshMessage& command,
    std::weak_ptr<MeshNodeWriter> node) {
  // This overload seals with the caller's device key in place of an app key, so it works before
  // the mesh has any app key. An empty key builds nothing.
  if (deviceKey.empty()) return std::nullopt;
  auto pdu = AccessMessagePDU::initWithPayloadDeviceKey(commanderAccessPayload(state, command), opCodeBytes(command.opCode()),
                                                        deviceKey, state.netKey(), state.seq(), state.ivIndex(),
                                                        state.sourceAddress(), toAddress, state.ttl());
  pdu.setNode(std::move(node));
  return pdu.assembleNetworkPDU();
}

}  // namespace vanyx
