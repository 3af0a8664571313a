// The relay network's frame as a phone of the testbed writes and reads it, straight from the frame table
// (OpenSSL and nlohmann/json, not the SDK's coder): IV(12) | AES-128-GCM(JSON body) | tag(16).
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vanyx::testbed {

// Seals `body` (compact JSON text) under the first 16 bytes of `key` with the given 12-byte IV, or a random
// one when `iv` is empty.
std::vector<uint8_t> sealRelayFrame(const nlohmann::json& body, const std::string& key,
                                    std::vector<uint8_t> iv = {});
// Seals raw plaintext bytes (for bodies that are not JSON objects).
std::vector<uint8_t> sealRelayBytes(const std::vector<uint8_t>& plain, const std::string& key,
                                    std::vector<uint8_t> iv = {});
// The body of a frame, or none when the frame is short, the tag fails or the body is not JSON.
std::optional<nlohmann::json> openRelayFrame(const std::vector<uint8_t>& frame, const std::string& key);

}  // namespace vanyx::testbed
