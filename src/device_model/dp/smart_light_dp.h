// VanyxSmartLightDp: a colour light's DP read as hue, saturation and value, with the two colour text
// formats lights use: version 2 ("colour_data_v2", 12 hexadecimal digits hhhhssssvvvv) and version 1
// ("colour_data", 14 digits rrggbbhhhhssvv).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device_model/dp/smart_dp.h"

namespace vanyx {

class VanyxSmartLightDp : public VanyxSmartDp {
 public:
  VanyxSmartLightDp(std::shared_ptr<const VanyxSmartDpDataSourceProtocol> dataSource,
                    std::shared_ptr<const VanyxSmartSchemaModel> schemaModel, bool quickOp);

  bool v2Type() const { return v2Type_; }
  uint32_t lightHueMin() const { return 0; }
  uint32_t lightHueMax() const { return 360; }
  uint32_t lightSaturationMin() const { return 0; }
  uint32_t lightSaturationMax() const { return v2Type_ ? 1000 : 255; }
  uint32_t lightValueMin() const { return v2Type_ ? 10 : 27; }
  uint32_t lightValueMax() const { return v2Type_ ? 1000 : 255; }
  uint32_t currentLightHue() const { return currentHsv()[0]; }
  uint32_t currentLightSaturatio() const { return currentHsv()[1]; }
  uint32_t currentLightValue() const { return currentHsv()[2]; }

  // The localisation key naming the colour of a hue.
  std::string lightHueDsecLocalizedKey(uint32_t hue) const;
  // The work-mode DP id of the colour rule; none when the rule names none.
  std::optional<std::string> workModeDpId() const;
  // {this DP: colour text, work-mode DP: "colour"}; none when the text equals the current value, is empty,
  // or the light has no work-mode DP.
  std::optional<Value> publishCommandsWithLightHue(uint32_t hue, uint32_t saturation, uint32_t value) const;
  // [hue, saturation, value] of a colour text, each clamped to its range (zeros before clamping when the
  // text is too short).
  std::vector<uint32_t> hsvListFromHSVString(const std::string& text) const;
  // The colour text of [hue, saturation, value] (all zero when fewer than three), each clamped first.
  std::string hsvStringWithHSVList(const std::vector<uint32_t>& hsv) const;

  static uint32_t numberWithHexString(const std::string& text);
  static std::string hexByDecimal(uint32_t number, int digits);

 private:
  std::vector<uint32_t> currentHsv() const;
  std::shared_ptr<const VanyxSmartFunctionSchemaModel> colourRule() const;

  bool v2Type_ = false;
};

}  // namespace vanyx
