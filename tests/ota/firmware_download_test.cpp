// The firmware download of the task base against a TLS file server on loopback: the bytes handed on are the
// checked ones; every way a file can be wrong or unsafe fails with 5003 or 5009, most before a byte moves.
#include <gtest/gtest.h>

#include <future>

#include "ota/ota_test_support.h"
#include "ota/tasks/ota_task.h"
#include "platform/http/http_session.h"
#include "testbed/cloud/firmware_files.h"
#include "testbed/support/main_queue.h"

namespace vanyx {
namespace {

using testbed::FirmwareFiles;

// A task kind that only downloads.
class DownloadingTask : public VanyxOTATask {
 public:
  explicit DownloadingTask(std::string devId) : VanyxOTATask(std::move(devId)) {}
};

struct DownloadOutcome {
  std::optional<Bytes> data;
  std::optional<VanyxError> error;
  int calls = 0;
  bool onMain = true;
};

class FirmwareDownloadTest : public otatest::OtaCloudTest {
 protected:
  void SetUp() override {
    OtaCloudTest::SetUp();
    files.configureSdk();
    image.resize(200 * 1024);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
    files.addFile("fw.bin", image);
  }
  void TearDown() override {
    VanyxOTATask::setMaxFirmwareBytes(VanyxOTATask::kDefaultMaxFirmwareBytes);
    OtaCloudTest::TearDown();
  }
  std::shared_ptr<DownloadingTask> taskFor(const Value& record) {
    auto task = VanyxOTATask::taskWithDevId<DownloadingTask>("dl-dev");
    task->setFirmware(VanyxSmartFirmwareUpgradeModel::modelWithJSON(record));
    return task;
  }
  // Starts the download on the main queue and waits for its one block (none when `expectBlock` is false).
  std::shared_ptr<DownloadOutcome> download(const std::shared_ptr<DownloadingTask>& task, const std::string& url,
                                            bool expectBlock = true) {
    auto outcome = std::make_shared<DownloadOutcome>();
    auto done = std::make_shared<std::promise<void>>();
    mainQueue()->sync([&] {
      task->downloadFirmware(
          url,
          [outcome, done](const Bytes& data) {
            outcome->data = data;
            outcome->onMain = outcome->onMain && isMainThread();
            if (++outcome->calls == 1) done->set_value();
          },
          [outcome, done](const VanyxError& error) {
            outcome->error = error;
            outcome->onMain = outcome->onMain && isMainThread();
            if (++outcome->calls == 1) done->set_value();
          });
    });
    if (expectBlock) {
      EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
      testbed::drainMainQueue();
      EXPECT_EQ(outcome->calls, 1);
      EXPECT_TRUE(outcome->onMain);
    }
    return outcome;
  }

  FirmwareFiles files;
  Bytes image;
};

TEST_F(FirmwareDownloadTest, AGoodFileArrivesWholeAndChecked) {
  auto task = taskFor(files.record("fw.bin", 9));
  auto outcome = download(task, files.url("fw.bin"));
  ASSERT_FALSE(outcome->error) << outcome->error->message;
  EXPECT_EQ(*outcome->data, image);
  EXPECT_FALSE(task->isDownloading());
}

TEST_F(FirmwareDownloadTest, WrongOrUnsafeFilesFailWithTheirCodes) {
  struct Row {
    const char* label;
    FirmwareFiles::Mode mode;
    std::function<void(Value&)> editRecord;
    int64_t code;
    bool reachesServer;
  };
  const std::vector<Row> rows = {
      {"bytes differ from the digest", FirmwareFiles::Mode::WrongBytes, nullptr, 5009, true},
      {"digest in upper case", FirmwareFiles::Mode::Normal,
       [](Value& r) {
         std::string md5 = r["md5"];
         for (auto& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         r["md5"] = md5;
       },
       5009, true},
      {"no digest at all", FirmwareFiles::Mode::Normal, [](Value& r) { r["md5"] = ""; }, 5009, false},
      {"a redirect to http", FirmwareFiles::Mode::RedirectToHttp, nullptr, 5003, true},
      {"cut short", FirmwareFiles::Mode::CutShort, nullptr, 5003, true},
      {"not found", FirmwareFiles::Mode::NotFound, nullptr, 5003, true},
      {"record announces more than the cap", FirmwareFiles::Mode::Normal,
       [](Value& r) { r["fileSize"] = std::to_string((size_t{16} << 20) + 1); }, 5003, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    files.setMode(row.mode);
    Value record = files.record("fw.bin", 9);
    if (row.editRecord) row.editRecord(record);
    const size_t before = files.requestCount();
    auto outcome = download(taskFor(record), files.url("fw.bin"));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->domain, kVanyxOTAErrorDomain);
    EXPECT_EQ(outcome->error->code, row.code);
    EXPECT_FALSE(outcome->data);
    EXPECT_EQ(files.requestCount() > before, row.reachesServer);
  }
}

TEST_F(FirmwareDownloadTest, PlainHttpAndOtherUrlsFailBeforeAnyConnection) {
  testbed::PlainHttpListener plain;
  const std::vector<std::string> urls = {
      "http://files.test.vanyx.example:" + std::to_string(plain.port()) + "/firmware/fw.bin",
      "http://127.0.0.1:" + std::to_string(plain.port()) + "/firmware/fw.bin",
      "ftp://127.0.0.1:" + std::to_string(plain.port()) + "/fw.bin",
      "https:///firmware/fw.bin",
      "https://",
      "",
  };
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    auto outcome = download(taskFor(files.record("fw.bin", 9)), url);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, 5003);
  }
  EXPECT_EQ(plain.connectionCount(), 0u);
  EXPECT_EQ(files.requestCount(), 0u);
}

TEST_F(FirmwareDownloadTest, AServerTheSdkDoesNotTrustGetsNoDownload) {
  FirmwareFiles untrusted(false, "untrusted.test.vanyx.example");
  untrusted.configureSdk();
  untrusted.addFile("fw.bin", image);
  auto outcome = download(taskFor(untrusted.record("fw.bin", 9)), untrusted.url("fw.bin"));
  ASSERT_TRUE(outcome->error);
  EXPECT_EQ(outcome->error->code, 5003);
  EXPECT_EQ(untrusted.requestCount(), 0u);
}

TEST_F(FirmwareDownloadTest, ATransferPastTheCapStopsEarly) {
  VanyxOTATask::setMaxFirmwareBytes(64 * 1024);
  files.setHugeBytes(size_t{64} << 20);
  for (auto mode : {FirmwareFiles::Mode::Huge, FirmwareFiles::Mode::HugeChunked}) {
    SCOPED_TRACE(mode == FirmwareFiles::Mode::Huge ? "with Content-Length" : "chunked");
    files.setMode(mode);
    const size_t before = files.bytesSent();
    Value record = files.record("fw.bin", 9);
    record["fileSize"] = "1000";  // the record understates it: the transfer itself must stop
    auto outcome = download(taskFor(record), files.url("fw.bin"));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, 5003);
    // Far less than the 64 MiB on offer left the server (socket buffers hold a few MiB at most).
    EXPECT_LT(files.bytesSent() - before, size_t{16} << 20);
  }
}

TEST_F(FirmwareDownloadTest, StoppingTheTaskDuringASlowDownloadCancelsItAndRunsNoBlock) {
  files.setMode(FirmwareFiles::Mode::Slow);
  auto task = taskFor(files.record("fw.bin", 9));
  auto outcome = download(task, files.url("fw.bin"), false);
  ASSERT_TRUE(testbed::waitUntil([&] { return files.bytesSent() > 0; }));
  mainQueue()->sync([&] { task->stop(); });
  EXPECT_TRUE(testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }));
  files.releaseSlow();
  testbed::drainMainQueue();
  EXPECT_EQ(outcome->calls, 0);
  EXPECT_FALSE(task->isDownloading());
}

}  // namespace
}  // namespace vanyx
