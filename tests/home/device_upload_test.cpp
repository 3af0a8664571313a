#include <future>

#include <gtest/gtest.h>

#include "home/api/device_upload_service.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/sdk_fixture.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

class DeviceUploadTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.startSdk(); }

  // Runs one whole upload; answers the path or the error.
  std::pair<std::optional<std::string>, std::optional<VanyxError>> upload(const std::string& body) {
    std::promise<std::pair<std::optional<std::string>, std::optional<VanyxError>>> done;
    auto service = std::make_shared<VanyxDeviceUploadService>();
    service->uploadToServe(
        "abc.png", "memberavatar", "image", Bytes(body.begin(), body.end()),
        [&](const std::string& path) { done.set_value({path, std::nullopt}); },
        [&](const VanyxError& e) { done.set_value({std::nullopt, e}); });
    auto future = done.get_future();
    EXPECT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return future.get();
  }

  void signWith(const std::string& url) {
    homes.setUploadSignAnswer({{"url", url}, {"headers", {{"Content-Type", "image/png"}, {"x-vanyx-sign", "s1"}}}});
  }

  testbed::SdkFixture fixture;
  testbed::WorldHomes homes{fixture.cloud()};
};

TEST_F(DeviceUploadTest, PutsTheBytesWithTheSignedHeadersAndAnswersThePath) {
  signWith(fixture.cloudApiUrl() + "/storage/avatar/abc.png?sig=xyz");
  auto [path, error] = upload("PNGDATA");
  ASSERT_FALSE(error) << error->message;
  EXPECT_EQ(*path, "/storage/avatar/abc.png");  // without the query
  auto sign = fixture.cloud().callsTo("vanyx.m.storage.upload.sign");
  ASSERT_EQ(sign.size(), 1u);
  EXPECT_EQ(sign[0].postData, (Value{{"uploadFileName", "abc.png"}, {"type", "image"}, {"method", "PUT"}, {"biz", "memberavatar"}}));
  auto stored = fixture.cloud().storedUploads();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].body, "PNGDATA");
  EXPECT_EQ(stored[0].headers["x-vanyx-sign"], "s1");
  EXPECT_EQ(stored[0].headers["content-type"], "image/png");
}

TEST_F(DeviceUploadTest, RefusedAndFailedUploadsReachTheFailureBlock) {
  // The storage refuses the upload: a failure, not a success.
  signWith(fixture.cloudApiUrl() + "/storage/avatar/abc.png");
  fixture.cloud().setStorageStatus(403);
  EXPECT_TRUE(upload("x").second);
  // An address that is not https is refused before any transfer.
  fixture.cloud().setStorageStatus(200);
  signWith("http://127.0.0.1:1/storage/avatar/abc.png");
  auto [path, error] = upload("x");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 1501);
  // The signature call fails: no upload.
  homes.failApi("vanyx.m.storage.upload.sign");
  EXPECT_TRUE(upload("x").second);
  EXPECT_EQ(fixture.cloud().storedUploads().size(), 1u);  // only the refused one reached the storage
}

}  // namespace
}  // namespace vanyx
