// Feeds arbitrary bytes, read as JSON, to the services' mappings of cloud answers: the message list (with its
// attachments and extra parameters) and the three timer list post-processings with their records. The bytes
// also go in as an attachment text. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "foundation/json.h"
#include "services/messages/message_attachments.h"
#include "services/messages/message_list_model.h"
#include "services/timers/timer_list_processing.h"
#include "services/timers/timer_models.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vanyxMessageAttachments(text);
  const Value json = vanyxsdk_objectFromJSONString(text).value_or(Value(Value::value_t::discarded));
  if (json.is_discarded()) return 0;

  if (auto messages = vanyxMessageListFromJSON(json)) {
    for (const auto& message : *messages) {
      if (message->extendParams()) message->extendParams()->modelToJSONObject();
      message->modelToJSONObject();
    }
  }
  if (auto message = VanyxSmartMessageListModel::modelWithJSON(json)) message->modelToJSONObject();

  vanyxTimerModelsFromJSON(vanyxTimerGroupListTimers(json));
  const Value timersByTask = vanyxTimerAllListByTask(json);
  for (const auto& [task, timers] : timersByTask.items()) vanyxTimerModelsFromJSON(timers);
  vanyxTimerModelsFromJSON(vanyxUnifiedTaskTimers(json));
  vanyxCategoryTimersModelsFromJSON(vanyxUnifiedAllTasks(json));
  return 0;
}
