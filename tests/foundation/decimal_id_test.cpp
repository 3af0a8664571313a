// Exact decimal ids: only plain digit strings and non-negative whole numbers name an id.
#include <gtest/gtest.h>

#include "foundation/decimal_id.h"

namespace vanyx {
namespace {

TEST(DecimalIdTest, OnlyPlainDigitsAndWholeNumbersNameAnId) {
  const struct {
    Value input;
    std::optional<int64_t> id;
  } cases[] = {
      {"123", 123},
      {"0", 0},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},  // past the range
      {"12ab", std::nullopt},
      {" 12", std::nullopt},
      {"+12", std::nullopt},
      {"-12", std::nullopt},
      {"", std::nullopt},
      {"1.5", std::nullopt},
      {123, 123},
      {-1, std::nullopt},
      {12.0, 12},
      {12.5, std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Value::array({1}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vanyxsdk_decimalIdOf(c.input), c.id) << c.input.dump();
  }
}

}  // namespace
}  // namespace vanyx
