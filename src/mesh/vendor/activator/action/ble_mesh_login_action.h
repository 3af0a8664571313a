// VanyxBLEMeshLoginAction: logs in to the connected node: sends 0x0C, the phone's random Rm and its proof,
// reads the node's 0x0D reply (its random Rs and proof), checks the proof in constant time and puts the
// session key E(name xor password, Rm || Rs) into the session record. 5 s.
#pragma once

#include <array>
#include <string>

#include "foundation/bytes.h"
#include "mesh/vendor/activator/action/ble_mesh_action.h"

namespace vanyx {

inline constexpr uint8_t kVanyxBLEMeshLoginRequest = 0x0C;
inline constexpr uint8_t kVanyxBLEMeshLoginReply = 0x0D;

// How many of the phone's recent login randoms a reply is compared with.
inline constexpr size_t kVanyxBLEMeshLoginRandomsKept = 64;

// Notes the random of a login request the phone sends (kept in memory, the last
// kVanyxBLEMeshLoginRandomsKept of the process). Safe from any thread.
void vanyxsdk_noteVendorMeshLoginRequest(const std::array<uint8_t, 8>& rm);

// What a login reply is worth: 0 accepted, else the error code (3091 malformed, 3092 a proof that does not
// verify, or a reply that carries this login's random or that of a request noted before).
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
