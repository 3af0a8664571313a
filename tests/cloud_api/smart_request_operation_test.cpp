#include "cloud_api/smart_request_operation.h"

#include "cloud_api/cloud_test_support.h"

namespace vanyx {
namespace {

using testbed::CloudCall;
using testbed::CloudReply;

TEST_F(CloudTest, AnOperationCallsOnceHandsTheResultToItsHandlerAndKeepsTheAnswer) {
  cloud->on("vanyx.m.product.ui.info.batch.get", "1.1",
            [](const CloudCall& c) { return CloudReply::ok(Value::array({c.postData["productIds"]})); });
  cloud->on("vanyx.m.test.fail", "1.0", [](const CloudCall&) { return CloudReply::fail("NOT_EXISTS"); });
  struct Case {
    const char* api;
    const char* version;
    bool success;
  };
  for (const Case& c : {Case{"vanyx.m.product.ui.info.batch.get", "1.1", true}, Case{"vanyx.m.test.fail", "1.0", false}}) {
    SCOPED_TRACE(c.api);
    std::atomic<int> handled{0};
    std::promise<bool> completed;
    auto op = VanyxSmartRequestOperation::operationWithApiName(
        c.api, c.version, {{"productIds", "p1"}},
        [&](const VanyxSmartResult& result) {
          ++handled;
          EXPECT_EQ(result.isSuccess(), c.success);
          return result.isSuccess() ? result.data() : Value::array();
        },
        [&](const std::shared_ptr<VanyxSmartRequestOperation>&) { completed.set_value(isMainThread()); });
    op->start();
    auto future = completed.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(future.get());
    EXPECT_EQ(handled.load(), 1);
    EXPECT_TRUE(eventually([&] { return op->isFinished(); }));
    EXPECT_EQ(op->data(), c.success ? Value::array({"p1"}) : Value::array());
    EXPECT_EQ(cloud->callsTo(c.api).size(), 1u);
  }
}

}  // namespace
}  // namespace vanyx
