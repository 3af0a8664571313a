#include "ble/frame/ble_general_helper.h"

#include <gtest/gtest.h>

namespace vanyx {
namespace {

TEST(BleGeneralHelperTest, ConnectionModesFromTheConfiguration) {
  const struct {
    Value config;
    int connect;
    int disconnect;
  } cases[] = {
      {Value{{"bluetooth_connection", "2|4"}}, 2, 4},
      {Value{{"bluetooth_connection", "5|0"}}, 1, 3},
      {Value{{"bluetooth_connection", "3"}}, 1, 3},
      {Value{{"bluetooth_connection", "1|2|3"}}, 1, 3},
      {Value{{"bluetooth_connection", "x|4"}}, 1, 4},
      {Value{{"bluetooth_connection", 24}}, 1, 3},
      {Value::object(), 1, 3},
      {Value(nullptr), 1, 3},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VanyxBLEGeneralHelper::configConnect(c.config), c.connect) << c.config.dump();
    EXPECT_EQ(VanyxBLEGeneralHelper::configDisconnect(c.config), c.disconnect) << c.config.dump();
  }
}

TEST(BleGeneralHelperTest, EscapesTextForJson) {
  EXPECT_EQ(VanyxBLEGeneralHelper::string2JSONString(R"(a/"b)"), R"(a\/\"b)");
  EXPECT_EQ(VanyxBLEGeneralHelper::string2JSONString(R"(x\Ny\tz\q)"), R"(x\\ny\\tz\q)");
  EXPECT_EQ(VanyxBLEGeneralHelper::string2JSONString("line\nbreak\t"), "line\nbreak\t");
  EXPECT_EQ(VanyxBLEGeneralHelper::string2JSONString(""), "");
}

}  // namespace
}  // namespace vanyx
