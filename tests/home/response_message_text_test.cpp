#include <gtest/gtest.h>

#include "mqtt/codec/response_message_model.h"

namespace vanyx {
namespace {

TEST(ResponseMessageTextTest, SixTabIndentedLinesInKeyOrder) {
  VanyxSmartResponseMessageModel message;
  message.setProtocol(37);
  message.setType("add");
  message.setResponseS(12);
  message.setResponseR(-1);
  message.setDevId("gw1");
  message.setTime(1712831204.5);
  message.setMessage({{"groupId", 9001}});
  EXPECT_EQ(message.description(),
            "<VanyxSmartResponseMessageModel - prot 37> - \n"
            "\t0_type: add\n"
            "\t1_responseS: 12\n"
            "\t2_responseR: -1\n"
            "\t3_devId: gw1\n"
            "\t4_time: 1712831204.5\n"
            "\t5_message: {\"groupId\":9001}\n");
}

TEST(ResponseMessageTextTest, MissingFieldsAreEmptyText) {
  VanyxSmartResponseMessageModel message;  // no type, devId or message
  message.setProtocol(4);
  EXPECT_EQ(message.description(),
            "<VanyxSmartResponseMessageModel - prot 4> - \n"
            "\t0_type: \n"
            "\t1_responseS: 0\n"
            "\t2_responseR: 0\n"
            "\t3_devId: \n"
            "\t4_time: 0\n"
            "\t5_message: \n");
  message.setMessage("plain");
  message.setTime(3);
  const std::string text = message.description();
  EXPECT_NE(text.find("\t4_time: 3\n\t5_message: plain\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vanyx
