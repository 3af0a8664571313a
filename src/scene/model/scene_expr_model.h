// VanyxSmartSceneExprModel: the expression of one condition as the condition expression builder makes it,
// carried to the condition factory. Not archived and not decoded from JSON.
#pragma once

#include <memory>

#include "foundation/value.h"

namespace vanyx {

class VanyxSmartSceneExprModel {
 public:
  VanyxSmartSceneExprModel() = default;
  explicit VanyxSmartSceneExprModel(Value expr) : expr_(std::move(expr)) {}
  static std::shared_ptr<VanyxSmartSceneExprModel> exprModelWithExpr(Value expr) {
    return std::make_shared<VanyxSmartSceneExprModel>(std::move(expr));
  }

  // The expression array (a clause, or the whole condition expression; see the builder).
  const Value& expr() const { return expr_; }
  void setExpr(Value expr) { expr_ = std::move(expr); }

 private:
  Value expr_;
};

}  // namespace vanyx
