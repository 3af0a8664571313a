// VanyxUserSessionStore: the signed-in user's session kept across restarts in one encrypted file of the data
// directory ("account/user_session").
//
// File: "VSES" | version 0x02 | uid length (2 bytes, big-endian) | uid | 16-byte random IV |
//       AES-256-CBC (PKCS#7) ciphertext of the record's JSON text | HMAC-SHA256 of every byte before it.
// Keys: HMAC-SHA256 keyed with the store key over "vanyx-session-v2|enc|" (resp. "|mac|") followed by the
// installation id, "|" and the uid. The store key is the SDK setting "sessionStoreKey" (text) when the host
// set one, else the keychain's secret "sessionStoreKey" (kept apart from the data directory, so a copied
// data directory opens nothing). A file that another installation, another key or another user wrote, an
// older version, or one changed in any byte fails the MAC or the uid check and is discarded as a whole: the
// user then signs in again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "account/user_record.h"
#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

class VanyxUserSessionStore {
 public:
  // The SDK setting (VanyxSmartSDK::setValue) that holds the store key, and the keychain secret used when
  // it is unset.
  static constexpr std::string_view kStoreKeySetting = "sessionStoreKey";
  static constexpr std::string_view kStoreKeySecret = "sessionStoreKey";

  static std::filesystem::path filePath();

  // Writes the record atomically (the old file stays whole when writing fails). Answers false on failure.
  static bool save(const VanyxSmartUserRecord& record);
  // The stored record, or none (with the reason) when there is no file or it does not open; a file that does
  // not open is removed.
  static std::optional<VanyxSmartUserRecord> load(VanyxError* error = nullptr);
  static void clear();

  // The file format itself, with explicit key and installation id. `sealText` files any text under the
  // header's uid (tests build files whose inner record names another user with it).
  static Bytes seal(const VanyxSmartUserRecord& record, std::string_view storeKey, std::string_view installationId);
  static Bytes sealText(std::string_view uid, std::string_view plain, std::string_view storeKey,
                        std::string_view installationId);
  static std::optional<VanyxSmartUserRecord> open(const Bytes& file, std::string_view storeKey,
                                                  std::string_view installationId, VanyxError* error = nullptr);
};

}  // namespace vanyx
