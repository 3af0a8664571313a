// MeshIvWindowRecord: the IV index procedure's window of one mesh (its index and state, when that began, the
// last recovery) kept across restarts of the process, so that the 96-hour and 192-hour rules bind a phone
// started again as they bind one that runs on. One settings record per mesh, sealed under a keychain secret
// of its own; a record that is missing, tampered with or sealed under another secret reads as nothing kept.
// Whoever can write the data folder can still put an older record back or delete it, which hands the index
// one more ration: the seal keeps out forged windows, not old ones.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mesh/sig/mesh_iv_index.h"

namespace vanyx {

class MeshIvWindowRecord {
 public:
  // The keychain secret the records are sealed under.
  static constexpr std::string_view kSecretName = "meshIvWindowKey";

  // The settings record of `meshId`'s window.
  static std::string recordKey(std::string_view meshId);
  // What is kept for `meshId`; none when nothing (readable) is.
  static std::optional<MeshIvIndexWindow> read(std::string_view meshId);
  // Keeps `window` for `meshId`; durable when this returns. Nothing is kept without a keychain secret.
  static void write(std::string_view meshId, const MeshIvIndexWindow& window);
};

}  // namespace vanyx
