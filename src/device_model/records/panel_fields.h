// The panel, shortcut and mesh-category fields that the product and the device records read alike from
// their cloud JSON. Included only by the records' transform code.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/value.h"
#include "foundation/value_convert.h"

namespace vanyx::records_detail {

// The entry `key` of a dictionary, or null when `dict` is no dictionary or has no such entry.
const Value& entry(const Value& dict, std::string_view key);
// The value itself when it is a dictionary (an array), else null.
Value dictionaryOrNull(const Value& v);
Value arrayOrNull(const Value& v);
// A non-empty dictionary entry, or nullptr.
const Value* nonEmptyDictionary(const Value& dict, std::string_view key);

// The two parts of a panel reference "<id>_<version>"; none unless splitting at each "_" gives exactly two.
std::optional<std::pair<std::string, std::string>> splitPanelReference(std::string_view ui);

// The panel fields of a non-empty "uiInfo" dictionary `u`.
template <class M>
void applyPanelInfo(M& m, const Value& u) {
  m.setUiPhase(vanyxsdk_toString(entry(u, "phase")));
  m.setUi(vanyxsdk_toString(entry(u, "ui")));
  if (auto parts = splitPanelReference(m.ui())) {
    m.setUiId(std::move(parts->first));
    m.setUiVersion(std::move(parts->second));
  }
  m.setRnFind(u.contains("rnFind") ? vanyxsdk_toBool(u["rnFind"]) : true);
  m.setUiType(vanyxsdk_toString(entry(u, "type")));
  m.setUiName(vanyxsdk_toString(entry(u, "name")));
  m.setUiBizClientId(vanyxsdk_toString(entry(u, "bizClientId")));
}

// A top-level "ui" decides uiId and uiVersion; without a top-level "rnFind" the panel flag is on.
template <class M>
void applyTopLevelPanelReference(M& m, const Value& json) {
  if (!json.contains("ui")) return;
  if (auto parts = splitPanelReference(vanyxsdk_toString(json["ui"]))) {
    m.setUiId(std::move(parts->first));
    m.setUiVersion(std::move(parts->second));
  }
  if (!json.contains("rnFind")) m.setRnFind(true);
}

// The display and quick-operation DP lists of a non-empty "shortcut" dictionary, and the single switch DP.
template <class M>
void applyShortcut(M& m, const Value& json) {
  const Value* s = nonEmptyDictionary(json, "shortcut");
  if (!s) return;
  m.setQuickOpDps(arrayOrNull(entry(*s, "quickOpDps")));
  m.setFaultDps(arrayOrNull(entry(*s, "faultDps")));
  m.setDisplayDps(arrayOrNull(entry(*s, "displayDps")));
  m.setDisplayMsgs(dictionaryOrNull(entry(*s, "displayMsgs")));
  Value switchDps = arrayOrNull(entry(*s, "switchDps"));
  if (switchDps.size() == 1) {
    m.setSwitchDp(vanyxsdk_toString(switchDps[0]));
  } else if (switchDps.empty() && s->contains("switchDp")) {
    switchDps = Value::array({(*s)["switchDp"]});
  }
  m.setSwitchDps(std::move(switchDps));
}

// "meshCategory": the category code before the first "," and the whole text.
template <class M>
void applyMeshCategory(M& m, const Value& json) {
  if (!json.contains("meshCategory")) return;
  std::string text = vanyxsdk_toString(json["meshCategory"]);
  m.setPcc(text.substr(0, text.find(',')));
  m.setVendorInfo(std::move(text));
}

}  // namespace vanyx::records_detail
