// The post-processing of the cloud's timer lists: each answer shape is turned into timer dictionaries that
// the timer records read (the timer's id under "groupId", the record's own id under "id", "dps" decoded).
// Pure functions of the cloud's JSON: they never trust its shape, and an unexpected shape gives an empty list,
// never a failure.
#pragma once

#include "foundation/value.h"

namespace vanyx {

// "vanyx.m.timer.group.list": {"groups": [{"id", "timers": [...]}, ...]}. Per group, in order, a copy of its
// first timer with "groupId" set to the group's "id" and, when the timer has a non-null "timerId", "id" set
// to that. A group without timers is skipped; a result or "groups" of another shape gives an empty array.
Value vanyxTimerGroupListTimers(const Value& result);

// "vanyx.m.timer.all.list": [{"category": {"category": name, ...}, "groups": [...]}, ...]. A dictionary from
// each entry's task name to its groups processed as above; an entry without a task name is left out, and a
// later entry with the same name replaces an earlier one. A result that is not an array gives {}.
Value vanyxTimerAllListByTask(const Value& result);

// The timers of the unified family: per timer dictionary, a copy with "groupId" set to its "id" and "dps"
// replaced by what its JSON text decodes to (left as it came when it is not text or does not decode). An
// argument that is not an array gives an empty array.
Value vanyxUnifiedTimers(const Value& timers);

// "vanyx.m.clock.dps.list" version "1.0": the processed "timers" of the result dictionary (empty when absent).
Value vanyxUnifiedTaskTimers(const Value& result);

// "vanyx.m.clock.dps.list" version "2.0": each task entry copied with its "timers" processed (an entry
// without "timers" gets an empty list). A result that is not an array gives an empty array.
Value vanyxUnifiedAllTasks(const Value& result);

}  // namespace vanyx
