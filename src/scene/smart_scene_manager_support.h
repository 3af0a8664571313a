// Helpers shared by the manager's source files: argument errors, numeric answers and answer-to-record
// mapping. Internal to the scene folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx::scenemanager {

// Reports an argument error at once on the caller's thread (when a failure block is given); always true,
// so a check reads `if (bad && failArgument(...)) return;`.
bool failArgument(const VanyxFailureError& failure, int64_t code, std::string_view message);

// A success for a numeric answer: its truth; any other answer fails with 20003 and `message`.
VanyxSuccessID numericAnswer(VanyxSuccessBOOL success, VanyxFailureError failure, std::string_view message);

// Each dictionary element of an array answer as a record; anything else gives an empty list.
template <class M>
std::vector<std::shared_ptr<M>> recordsFromAnswer(const Value& answer) {
  std::vector<std::shared_ptr<M>> records;
  if (!answer.is_array()) return records;
  for (const auto& element : answer) {
    if (!element.is_object()) continue;
    if (auto record = M::modelWithJSON(element)) records.push_back(std::move(record));
  }
  return records;
}

// The ids joined by ",".
std::string joinedIds(const std::vector<std::string>& ids);

}  // namespace vanyx::scenemanager
