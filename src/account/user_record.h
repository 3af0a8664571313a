// VanyxSmartUserRecord: what the account layer knows of a signed-in user, as the cloud's sign-in answer and
// the stored session carry it:
//   {"uid": text, "sid": text, "ecode": text, "partnerIdentity": text, "email": text,
//    "domain": {"regionCode", "mobileApiUrl", "mobileMqttsUrl", "mobileMqttUrl", "gwApiUrl", "gwMqttUrl", ...}}
#pragma once

#include <optional>
#include <string>

#include "foundation/error.h"
#include "foundation/value.h"

namespace vanyx {

struct VanyxSmartUserRecord {
  std::string uid;              // the user's id; part of MQTT topics and stored names
  std::string sid;              // the session id every signed cloud call carries
  std::string ecode;            // the user's MQTT login code
  std::string partnerIdentity;  // first part of the user's own MQTT topic for apps that are not the maker's
  std::string email;            // the account the user signed in with
  Value domain = Value::object();  // the hosts of the user's region (a dictionary of texts)

  // Reads a record, refusing (with the reason in `*error`) one without uid or sid, one whose uid or partner
  // identity could not safely name a topic or a file, or one whose domain is not a dictionary of texts.
  static std::optional<VanyxSmartUserRecord> fromJson(const Value& json, VanyxError* error = nullptr);
  Value toJson() const;

  // The domain's "regionCode" (empty when it has none).
  std::string regionCode() const;
  bool operator==(const VanyxSmartUserRecord&) const = default;
};

}  // namespace vanyx
