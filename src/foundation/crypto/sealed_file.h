// Sealed files: the form of every file that only the SDK itself reads back (the stored session, the home
// snapshot, the home list, the home cache files). A sealed file is encrypted and authenticated as a whole,
// so a file changed in any byte, cut short, sealed for another purpose or under another secret is refused
// before anything in it is parsed.
//
// Layout: "VSLD" | version 0x01 | 12-byte random IV | AES-256-GCM ciphertext | 16-byte tag.
// Key: HMAC-SHA256 keyed with the secret over "vanyx-sealed-file-v1|" and the purpose. The magic, the version
// and the purpose are the authenticated data.
#pragma once

#include <optional>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/error.h"

namespace vanyx {

// Seals `plain` for `purpose` (a fixed name per kind of file, e.g. "home/detailv1") under `secret` (the
// keychain's 32 bytes). Answers an empty value only when the cipher fails.
Bytes vanyxsdk_sealFile(const Bytes& plain, const Bytes& secret, std::string_view purpose);

// The plain content of a sealed file, or none with `*error` (when given) saying why: "not a sealed file"
// (an old or foreign format), "sealed file truncated", or "sealed file does not verify" (a changed byte,
// another purpose or another secret).
std::optional<Bytes> vanyxsdk_openSealedFile(const Bytes& file, const Bytes& secret, std::string_view purpose,
                                             VanyxError* error = nullptr);

}  // namespace vanyx
