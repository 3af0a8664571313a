#include <gtest/gtest.h>

#include "mqtt/codec/error_vanyx_mqtt.h"
#include "mqtt/codec/response_message_model.h"

namespace vanyx {
namespace {

TEST(MQTTErrorTest, ReasonKeyAndDescription) {
  VanyxError plain = vanyxsdk_MQTTError(6000, kVanyxMQTTPublishFail);
  EXPECT_EQ(plain.domain, "com.vanyxmqtt.www");
  EXPECT_EQ(plain.code, 6000);
  EXPECT_EQ(plain.failureReason(), "mqtt_publish_fail");
  EXPECT_TRUE(plain.userInfo.contains("NSLocalizedDescription"));
  EXPECT_FALSE(plain.userInfo.contains("NSUnderlyingError"));

  VanyxError encode = vanyxsdk_MQTTError(6002, kVanyxMQTTPublishFail, kVanyxMQTTEncodeFail);
  EXPECT_EQ(encode.failureReason(), "mqtt_encode_fail");

  VanyxError inner("com.vanyx.mqtt.tcp", 61, "refused");
  VanyxError wrapped = vanyxsdk_MQTTError(6005, kVanyxMQTTPublishFail, inner);
  EXPECT_EQ(wrapped.failureReason(), "mqtt_publish_fail");
  EXPECT_EQ(wrapped.userInfo["NSUnderlyingError"]["code"], 61);
  EXPECT_EQ(wrapped.userInfo["NSUnderlyingError"]["domain"], "com.vanyx.mqtt.tcp");

  VanyxError noKey = vanyxsdk_MQTTError(6001, "", "");
  EXPECT_EQ(noKey.code, 6001);
  EXPECT_EQ(noKey.domain, "com.vanyxmqtt.www");
  EXPECT_FALSE(noKey.userInfo.contains("NSLocalizedDescription"));
}

TEST(ResponseMessageModelTest, TakesTheGatewayIdAsDeviceId) {
  VanyxCoreMQResponse response;
  response.setDevId("dev");
  response.setGwId("gw");
  response.setProtocol(4);
  response.setType("t");
  response.setData(Value{{"dps", {{"1", true}}}});
  response.setS(-1);
  response.setR(9);
  response.setTime(1.5);
  auto model = VanyxSmartResponseMessageModel::fromResponse(response);
  EXPECT_EQ(model.devId(), "gw");
  EXPECT_EQ(model.message(), response.data());
  EXPECT_EQ(model.protocol(), 4);
  EXPECT_EQ(model.type(), "t");
  EXPECT_EQ(model.responseS(), -1);
  EXPECT_EQ(model.responseR(), 9);
  EXPECT_EQ(model.time(), 1.5);
}

}  // namespace
}  // namespace vanyx
