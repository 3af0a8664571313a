// VanyxBLEMeshLoginAction: logs in to the connected node: sends 0x0C, the phone's random Rm and its proof,
// reads the node's 0x0D reply (its random Rs and proof), checks the proof in constant time and puts the
// session key E(name xor password, Rm || Rs) into the session record. 5 s.
#pragma once

#include <array>
#include <span>
#include <string>

#include "foundation/bytes.h"
#include "mesh/vendor/activator/action/ble_mesh_action.h"

namespace vanyx {

inline constexpr uint8_t kVanyxBLEMeshLoginRequest = 0x0C;
inline constexpr uint8_t kVanyxBLEMeshLoginReply = 0x0D;

// The last bytes of a phone's login random: a tag of the bytes before them.
inline constexpr size_t kVanyxBLEMeshLoginTagLength = 4;

// A fresh login random of the phone's own form: random bytes and their tag, so that the phone knows its
// own randoms again without keeping any (no 0xFF byte, as nodes expect).
std::array<uint8_t, 8> vanyxsdk_makeVendorMeshLoginRandom();
// True for a random of that form: one a phone made, whenever and wherever.
bool vanyxsdk_isVendorMeshPhoneLoginRandom(std::span<const uint8_t> random);

// What a login reply is worth: 0 accepted, else the error code (3091 malformed, 3092 a proof that does not
// verify, or a reply that carries this login's random or any random of a phone's own form).
int64_t vanyxsdk_checkVendorMeshLoginReply(const Bytes& reply, const std::string& name, const std::string& password,
                                           const std::array<uint8_t, 8>& rm);

class VanyxBLEMeshLoginAction : public VanyxBLEMeshAction {
 public:
  ~VanyxBLEMeshLoginAction() override;
  void execute() override;
  void handleActionTimeout() override;
  void loginWithMeshName(const std::string& name, const std::string& password);

 private:
  void readData();
  void parseData(const Bytes& reply);

  std::array<uint8_t, 8> random_{};
  std::string meshName_;
  std::string meshPassword_;
};

}  // namespace vanyx
