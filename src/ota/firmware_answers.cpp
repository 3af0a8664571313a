/*
 * The keyed readers look values up through one helper that gives null for a missing key, so an
 * absent key leaves the result's default in place.
 */
#include "ota/firmware_answers.h"

#include "foundation/value_convert.h"

namespace vanyx {
namespace {

// The pointer leads into the answer itself, so it must not outlive it; a key with a null value is
// still found.
const Value* member(const Value& answer, const char* key) {
  if (!answer.is_object()) return nullptr;
  auto it = answer.find(key);
  return it == answer.end() ? nullptr : &*it;
}

}  // namespace

VanyxFirmwarePair vanyxFirmwarePairFromAnswer(const Value& answer) {
  VanyxFirmwarePair pair;
  if (const Value* dev = member(answer, "dev")) pair.device = VanyxSmartFirmwareUpgradeModel::modelWithJSON(*dev);
  if (const Value* gw = member(answer, "gw")) pair.gateway = VanyxSmartFirmwareUpgradeModel::modelWithJSON(*gw);
  return pair;
}

VanyxFirmwareUpgradeModelList vanyxPidFirmwaresFromAnswer(const Value& answer) {
  auto list = vanyxFirmwareUpgradeModelsFromJSON(answer);
  // Set on the records after mapping, so it replaces any mode read from the answer.
  for (const auto& firmware : list) firmware->setUpgradeMode(1);
  return list;
}

VanyxRSSILimit vanyxRSSILimitFromAnswer(const Value& answer) {
  VanyxRSSILimit limit;
  if (const Value* supported = member(answer, "supported")) limit.supported = vanyxsdk_toBool(*supported);
  if (const Value* value = member(answer, "value")) limit.value = vanyxsdk_toInt(*value);
  return limit;
}

int64_t vanyxUpgradeProgressFromAnswer(const Value& answer) {
  const Value* progress = member(answer, "progress");
  return progress ? vanyxsdk_toInt(*progress) : 0;
}

}  // namespace vanyx
