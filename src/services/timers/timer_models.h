// The records of cloud timers: one timer (VanyxTimerModel), one task with its switch (VanyxTimerTaskModel) and
// one task with its timers (VanyxCategoryTimersModel). Plain value records built from the cloud's JSON after
// the list post-processing (timer_list_processing.h) has put each timer's ids where these tables read them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/model.h"
#include "foundation/value.h"

namespace vanyx {

// timerId is read from "groupId": the id of the cloud's timer group (device-centred family) or the timer's own
// id (unified family); the post-processing puts either there. timerTaskId is read from "id": the timer
// record's own id. dps is the DP dictionary the timer publishes.
#define VANYX_TIMER_MODEL_PROPERTIES(X)           \
  X(std::string, timerId, setTimerId, Any)        \
  X(std::string, date, setDate, Any)              \
  X(std::string, time, setTime, Any)              \
  X(bool, status, setStatus, Any)                 \
  X(std::string, loops, setLoops, Any)            \
  X(Value, dps, setDps, Dictionary)               \
  X(std::string, timezoneId, setTimezoneId, Any)  \
  X(std::string, aliasName, setAliasName, Any)    \
  X(bool, isAppPush, setIsAppPush, Any)           \
  X(std::string, timerTaskId, setTimerTaskId, Any)

class VanyxTimerModel : public VanyxModel<VanyxTimerModel> {
 public:
  VANYX_TIMER_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxTimerModel>& modelSchema();
};

using VanyxTimerModelPtr = std::shared_ptr<VanyxTimerModel>;
using VanyxTimerModelList = std::vector<VanyxTimerModelPtr>;

// taskName is the cloud's "category"; status the task's switch (0 off, 1 on; other values are the cloud's).
#define VANYX_TIMER_TASK_MODEL_PROPERTIES(X)    \
  X(std::string, taskName, setTaskName, Any)    \
  X(int64_t, status, setStatus, Any)

class VanyxTimerTaskModel : public VanyxModel<VanyxTimerTaskModel> {
 public:
  VANYX_TIMER_TASK_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxTimerTaskModel>& modelSchema();
};

using VanyxTimerTaskModelPtr = std::shared_ptr<VanyxTimerTaskModel>;

#define VANYX_CATEGORY_TIMERS_MODEL_PROPERTIES(X)         \
  X(std::string, taskName, setTaskName, Any)              \
  X(int64_t, categoryStatus, setCategoryStatus, Any)      \
  X(VanyxTimerModelList, timers, setTimers, Any)

class VanyxCategoryTimersModel : public VanyxModel<VanyxCategoryTimersModel> {
 public:
  VANYX_CATEGORY_TIMERS_MODEL_PROPERTIES(VANYX_DECLARE_PROPERTY)
  static const ModelSchema<VanyxCategoryTimersModel>& modelSchema();
};

using VanyxCategoryTimersModelPtr = std::shared_ptr<VanyxCategoryTimersModel>;

// Each dictionary of `list` (an array; anything else gives an empty list) as a record, in order.
VanyxTimerModelList vanyxTimerModelsFromJSON(const Value& list);
std::vector<VanyxTimerTaskModelPtr> vanyxTimerTaskModelsFromJSON(const Value& list);
std::vector<VanyxCategoryTimersModelPtr> vanyxCategoryTimersModelsFromJSON(const Value& list);

}  // namespace vanyx
