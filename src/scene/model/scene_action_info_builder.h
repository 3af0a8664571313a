// The action info builders: for one DP of a device function picked in the scene editor, what the action
// sends and stores: the executor name, the entity acted on, the executor properties (the DP values sent
// when the scene runs) and the extra properties (unit and display hints). One builder class per kind of
// DP choice; VSmartSceneActionInfoFactory picks the class.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/value.h"
#include "scene/model/scene_action_executor.h"

namespace vanyx {

class VanyxSmartDeviceModel;
class VanyxSmartGroupModel;
class VanyxSmartSceneCoreActionDpModel;
class VanyxSmartSceneCoreFeatureModel;

class VSmartSceneActionInfoProtocol {
 public:
  virtual ~VSmartSceneActionInfoProtocol() = default;
  virtual std::string actionExecutor() const = 0;
  virtual std::string entityName() const = 0;
  virtual std::string entityId() const = 0;
  virtual Value extraProperty() const = 0;     // a dictionary
  virtual Value executorProperty() const = 0;  // a dictionary, normally {DP id: value}
};

// The base builder: a DP issue to the feature's device (or, when no such device is cached, its group),
// no executor properties, and the temperature hint {"originTempUnit", "dpScale"} of a Celsius or
// Fahrenheit DP as extra properties.
class VSmartSceneActionInfoBuilder : public VSmartSceneActionInfoProtocol {
 public:
  // Both records must be given (the factory checks).
  VSmartSceneActionInfoBuilder(std::shared_ptr<VanyxSmartSceneCoreFeatureModel> feature,
                               std::shared_ptr<VanyxSmartSceneCoreActionDpModel> actionDp);

  const std::shared_ptr<VanyxSmartSceneCoreFeatureModel>& feature() const { return feature_; }
  const std::shared_ptr<VanyxSmartSceneCoreActionDpModel>& actionDp() const { return actionDp_; }
  const std::string& dpId() const { return dpId_; }  // the action DP's id in decimal
  const std::shared_ptr<VanyxSmartDeviceModel>& deviceModel() const { return deviceModel_; }
  const std::shared_ptr<VanyxSmartGroupModel>& groupModel() const { return groupModel_; }

  std::string actionExecutor() const override;
  std::string entityName() const override;
  std::string entityId() const override;
  Value extraProperty() const override;
  Value executorProperty() const override;

 protected:
  // {DP id: value}.
  Value dpProperty(Value value) const;
  // The schema property's selectedValue, as the value sent.
  Value selectedValueNumber() const;

 private:
  std::shared_ptr<VanyxSmartSceneCoreFeatureModel> feature_;
  std::shared_ptr<VanyxSmartSceneCoreActionDpModel> actionDp_;
  std::string dpId_;
  std::shared_ptr<VanyxSmartDeviceModel> deviceModel_;
  std::shared_ptr<VanyxSmartGroupModel> groupModel_;
};

// {DP id: true} for row 0, false for any other row; no extra properties.
class VSmartSceneActionBoolBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  Value executorProperty() const override;
  Value extraProperty() const override;
};

// {DP id: the DP's defaultValue}; empty when it has none.
class VSmartSceneActionUneditableBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  Value executorProperty() const override;
};

// {DP id: the feature's lightColor}; the feature's extra colour properties.
class VSmartSceneActionColouredLightBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  Value executorProperty() const override;
  Value extraProperty() const override;
};

// {DP id: selected value}; {"functionCode", "rgba"} of the feature.
class VSmartSceneActionWhiteLightBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  Value executorProperty() const override;
  Value extraProperty() const override;
};

// {DP id: the range entry at the row}; empty when the row lies outside the range.
class VSmartSceneActionEnumBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  Value executorProperty() const override;
};

// Executor "toggle"; {DP id: first element of the row's valueRangeJson entry} when that is a non-empty
// list starting with a non-empty text, else empty.
class VSmartSceneActionToggleBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  std::string actionExecutor() const override;
  Value executorProperty() const override;
};

// Executor "dpStep"; {"dpId", "min", "max", "step", "type"} for the row of the high (step type 1) or low
// step list; empty when the row lies outside the list.
class VSmartSceneActionStepBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  std::string actionExecutor() const override;
  Value executorProperty() const override;
};

// {DP id: selected value}; {unit key: {DP id: display text}}.
class VSmartSceneActionPercentBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  Value executorProperty() const override;
  Value extraProperty() const override;
};

// {DP id: selected value}; {"countdown": selected value}.
class VSmartSceneActionCountdownBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  Value executorProperty() const override;
  Value extraProperty() const override;
};

// {DP id: selected value}; {unit key (possibly ""): {DP id: display text}}.
class VSmartSceneActionValueBuidler : public VSmartSceneActionInfoBuilder {
 public:
  using VSmartSceneActionInfoBuilder::VSmartSceneActionInfoBuilder;
  Value executorProperty() const override;
  Value extraProperty() const override;
};

}  // namespace vanyx
