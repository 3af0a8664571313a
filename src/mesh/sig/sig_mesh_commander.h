// The messages the phone sends into a SIG mesh: VanyxSIGMeshCommondModel is one access message (opcode
// value, payload without TID, TID flag) with builders for the standard configuration and control messages
// and the vendor model message; VanyxSIGMeshCommander turns one into its network PDUs under the mesh's
// application key or a node's device key.
//
// Builder arguments are big-endian byte strings as the mesh state holds them; the builders write them
// little-endian. A model identifier of any length other than 2 takes the 4-byte (company, model) form.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx {

class MeshNodeWriter;
class MeshStateManager;

class VanyxSIGMeshMessage {
 public:
  virtual ~VanyxSIGMeshMessage() = default;
  virtual uint32_t opCode() const = 0;
  virtual const Bytes& payload() const = 0;
  virtual bool useTID() const = 0;
};

class VanyxSIGMeshCommondModel : public VanyxSIGMeshMessage {
 public:
  // Not an access opcode: the marker of the proxy filter set-up.
  static constexpr uint32_t kProxyFilterSetupOpCode = 0x100;

  VanyxSIGMeshCommondModel() = default;
  VanyxSIGMeshCommondModel(uint32_t opCode, Bytes payload, bool useTID)
      : payload_(std::move(payload)), useTID_(useTID), opCode_(opCode) {}
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithOpCode(uint32_t opCode, Bytes payload, bool useTID) {
    return std::make_shared<VanyxSIGMeshCommondModel>(opCode, std::move(payload), useTID);
  }

  uint32_t opCode() const override { return opCode_; }
  const Bytes& payload() const override { return payload_; }
  bool useTID() const override { return useTID_; }
  void setOpCode(uint32_t v) { opCode_ = v; }
  void setPayload(Bytes v) { payload_ = std::move(v); }
  void setUseTID(bool v) { useTID_ = v; }

  // ---- AppKeyAdd ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithAppKeyData(const Bytes& appKey, const Bytes& appKeyIndex,
                                                                      const Bytes& netkeyIndex);
  // ---- ModelAppBind ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithElementAddress(const Bytes& elementAddress,
                                                                          const Bytes& appKeyIndex,
                                                                          const Bytes& modelIdentifier);
  // ---- ModelPublicationSet ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithElementAddress(
      const Bytes& elementAddress, const Bytes& publishAddress, const Bytes& appKeyIndex, bool credentialFlag,
      const Bytes& publishTTL, const Bytes& publishPeriod, const Bytes& retransmitCount,
      const Bytes& retransmitInterval, const Bytes& modelIdentifier);
  // ---- ModelSubsription: 0x801B add, 0x801C delete, 0x802B vendor model subscription get ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithElementAddress(const Bytes& elementAddress,
                                                                          const Bytes& subscriptionAddress,
                                                                          const Bytes& modelIdentifier,
                                                                          uint32_t subscriptionType);
  // ---- NetworkTransmitSet: always the parameter byte 0x12; the arguments are not used ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithTransmitCount(const Bytes& count,
                                                                         const Bytes& intervalSteps);
  // ---- NodeIdentifySet ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithNetkeyIndex(const Bytes& netkeyIndex,
                                                                       const Bytes& identity);
  // ---- LightnessSet ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithTargetLightness(const Bytes& lightness,
                                                                           bool useUnacknowledged);
  // ---- GenericOnOffSet ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithTargetState(const Bytes& state, bool useUnacknowledged);
  // ---- LightCTLSet ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithTemperature(const Bytes& temperature,
                                                                       const Bytes& deltaUV, bool useUnacknowledged);
  // ---- LightHSLSet ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithLightness(const Bytes& lightness, const Bytes& hue,
                                                                     const Bytes& saturation, bool useUnacknowledged);
  // ---- VanyxVendor ----
  static std::shared_ptr<VanyxSIGMeshCommondModel> initWithTargetModel(const Bytes& model, bool useUnacknowledged);

 private:
  Bytes payload_;
  bool useTID_ = false;
  uint32_t opCode_ = 0;
};

class VanyxSIGMeshCommander {
 public:
  // The opcode value as its big-endian bytes without leading zero bytes (0x00 gives 00).
  static Bytes opCodeBytes(uint32_t opCode);
  // Under the mesh state's first application key; none without one.
  static std::optional<std::vector<Bytes>> assemblePayloadWithMeshState(MeshStateManager& state,
                                                                        const Bytes& toAddress,
                                                                        const VanyxSIGMeshMessage& command,
                                                                        std::weak_ptr<MeshNodeWriter> node = {});
  // Under a node's device key; none (and nothing built) for an empty key.
  static std::optional<std::vector<Bytes>> assemblePayloadWithMeshState(MeshStateManager& state,
                                                                        const Bytes& deviceKey,
                                                                        const Bytes& toAddress,
                                                                        const VanyxSIGMeshMessage& command,
                                                                        std::weak_ptr<MeshNodeWriter> node = {});
};

}  // namespace vanyx
