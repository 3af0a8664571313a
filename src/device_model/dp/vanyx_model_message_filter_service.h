// VanyxVanyxModelMessageFilterService: validates capability-model messages (property, action and event
// messages) against the capability model before they are sent (publish) and after they arrive (report):
// drops what the model does not define, what a publish may not write and what the type specs reject,
// converts raw values, and on the report side gives every property value a time. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/error.h"
#include "foundation/value.h"
#include "device_model/dp/vanyx_model.h"

namespace vanyx {

// Message type numbers.
inline constexpr uint64_t kVanyxModelMessageProperty = 0;
inline constexpr uint64_t kVanyxModelMessageAction = 1;
inline constexpr uint64_t kVanyxModelMessageEvent = 2;

class VanyxVanyxModelMessageFilterService {
 public:
  // Dispatches by type to the filters below with the model's properties, actions or events; another type
  // answers the payload unchanged. None when an action or event filter answers none.
  static std::optional<Value> filterPayload(const Value& payload, uint64_t type, const VanyxSmartVanyxModel& model,
                                            const std::string& devId, bool isPublish,
                                            std::optional<VanyxError>* error = nullptr);
  // The property dictionary filtered (report items completed with a time of now × 100 in seconds). Sets
  // `error` (3005) when an entry was dropped or the payload is empty.
  static Value filterProperties(const Value& payload, const std::string& devId,
                                const VanyxSmartVanyxPropertyList& properties, bool isPublish,
                                std::optional<VanyxError>* error = nullptr);
  // The payload with its parameters ("inputParams" when publishing, else "outputParams") filtered; none when
  // the model has no action of the payload's "actionCode".
  static std::optional<Value> filterAction(const Value& payload, const std::string& devId,
                                           const VanyxSmartVanyxActionList& actions, bool isPublish,
                                           std::optional<VanyxError>* error = nullptr);
  // The payload with its "outputParams" filtered; none for a publish (events are never sent) or an event
  // code the model does not define.
  static std::optional<Value> filterEvent(const Value& payload, const std::string& devId,
                                          const VanyxSmartVanyxEventList& events, bool isPublish,
                                          std::optional<VanyxError>* error = nullptr);
  // The payload with the parameter dictionary filtered against the definitions ({"code", "typeSpec"}).
  // `tag` ("action" or "event") names the error text "<tag>_data_illegal".
  static Value filterWithInputOutParams(const Value& params, const Value& payload, bool isPublish,
                                        std::optional<VanyxError>* error, const std::string& devId,
                                        std::string_view tag);
};

}  // namespace vanyx
