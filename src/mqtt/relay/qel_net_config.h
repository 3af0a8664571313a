// VanyxSmartQelNetConfig: the values of one relay registration.
#pragma once

#include <string>
#include <string_view>

namespace vanyx {

struct VanyxSmartQelNetConfig {
  std::string qelId;     // relay network id (the home's mesh id); names the relay topics
  std::string qelKey;    // relay key (the mesh key); a secret, never logged
  std::string clientId;  // this phone's node id, the "from" of every message it sends

  bool operator==(const VanyxSmartQelNetConfig&) const = default;
};

inline constexpr std::string_view kVanyxQelNetInTopicPrefix = "qel/mb/in/";
inline constexpr std::string_view kVanyxQelNetOutTopicPrefix = "qel/mb/out/";

}  // namespace vanyx
