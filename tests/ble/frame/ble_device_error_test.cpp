#include "ble/frame/ble_device_error.h"

#include <gtest/gtest.h>

namespace vanyx {
namespace {

TEST(BleDeviceErrorTest, DefaultMessagesCoverTheirRange) {
  const struct {
    int64_t code;
    const char* message;
  } cases[] = {
      {99, "unkown error"},   {139, "unkown error"},  {301, "unkown error"},
      {100, ""},              {101, ""},              {110, ""},
      {102, "VANYX_BLE_FIND_SERVICE_FAILURE"},        {104, "query dev info command faulure"},
      {106, "ble timeout"},   {122, "ble device info not exist"},
      {138, "publish active info command time out"},
  };
  for (const auto& c : cases) EXPECT_EQ(BLEError::defaultErrorMsgWithErrorCode(c.code), c.message) << c.code;
}

TEST(BleDeviceErrorTest, MakersFillDomainCodeAndMessages) {
  const VanyxError withMessage = BLEError::vanyxsdk_BLEErrorWithErrorCode(105, "VANYX_BLE_PAIR_FAILURE");
  EXPECT_EQ(withMessage.domain, "com.ble.www");
  EXPECT_EQ(withMessage.code, 105);
  EXPECT_EQ(withMessage.message, "VANYX_BLE_PAIR_FAILURE");
  EXPECT_EQ(withMessage.failureReason(), "VANYX_BLE_PAIR_FAILURE");
  EXPECT_EQ(withMessage.userInfo[std::string(kVanyxErrorDescriptionKey)], "VANYX_BLE_PAIR_FAILURE");

  const VanyxError bare = BLEError::vanyxsdk_BLEErrorWithErrorCode(110);
  EXPECT_EQ(bare.failureReason(), "");
  EXPECT_FALSE(bare.userInfo.contains(std::string(kVanyxErrorDescriptionKey)));

  EXPECT_EQ(BLEError::vanyxsdk_BLEDefaultErrorWithErrorCode(301).message, "unkown error");
  EXPECT_EQ(BLEError::errorWithErrorCode(205750, "VANYX_SEND_PUBLIC_KEY_FAILURE").code, 205750);
}

TEST(BleDeviceErrorTest, UserInfoUpdatesOnlyWithEntries) {
  const VanyxError original = BLEError::vanyxsdk_BLEErrorWithErrorCode(124, "VANYX_BLE_MTP_ERROR");
  EXPECT_EQ(BLEError::errorUpdateUserInfo(Value::object(), original), original);
  const VanyxError updated = BLEError::errorUpdateUserInfo(
      Value{{"extra", 7}, {std::string(kVanyxErrorFailureReasonKey), "other"}}, original);
  EXPECT_EQ(updated.domain, original.domain);
  EXPECT_EQ(updated.code, 124);
  EXPECT_EQ(updated.userInfo["extra"], 7);
  EXPECT_EQ(updated.failureReason(), "other");
  EXPECT_EQ(updated.message, "VANYX_BLE_MTP_ERROR");
}

}  // namespace
}  // namespace vanyx
