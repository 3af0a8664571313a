// The secure firmware transfer against the image-taking node's FD50 service on the virtual radio and the
// manual clock: a whole image, resuming after a dropped link, an offset at the image's end, and every
// fault switch ending in one failure.
#include <gtest/gtest.h>

#include "device/firmware_progress_notifications.h"
#include "foundation/hex.h"
#include "foundation/notification_center.h"
#include "mesh/sig_manager/ota/mesh_ota_fixture.h"
#include "mesh/sig_manager/ota/mesh_security_ota_service.h"

namespace vanyx::mesh_test {
namespace {

class MeshSecureOtaTest : public MeshOtaTest {
 protected:
  MeshSecureOtaTest() {
    progressToken = NotificationCenter::defaultCenter().addObserver(
        std::string(kNotificationMeshUpgradeProgressInfo), [this](const Notification& n) {
          std::lock_guard lock(progressMutex);
          progress.push_back(n.object["progress"].get<double>());
          EXPECT_EQ(n.object["nodeId"], "0001");
        });
  }

  static SimulatedMeshImageNode::Config secureConfig() {
    SimulatedMeshImageNode::Config config;
    config.secure = true;
    config.deviceKey = kWorldDevKey;
    return config;
  }

  // Runs one secure transfer of `data` over the current link until it ends (or `seconds` pass).
  std::shared_ptr<VanyxMeshSecurityOTAService> run(const Bytes& data, const OtaOutcome& outcome, double seconds = 60,
                                                   const std::string& pid = "keyabc123") {
    auto service = VanyxMeshSecurityOTAService::initWithPeripheral(peripheral, agent, vanyxsdk_hexString(kWorldDevKey),
                                                                   pid, data);
    service->setOtaTargetNodeId("0001");
    service->prepare();
    settle();
    service->startOtaWithSuccess(outcome.done(), outcome.failed());
    for (double t = 0; t < seconds && outcome.successes() + outcome.failures() == 0; t += 0.5) {
      clock_.advanceSeconds(0.5);
      settle();
    }
    advance(1, 0.25);
    return service;
  }

  std::vector<double> takeProgress() {
    std::lock_guard lock(progressMutex);
    return std::exchange(progress, {});
  }

  std::mutex progressMutex;
  std::vector<double> progress;
  ObserverToken progressToken;
};

TEST_F(MeshSecureOtaTest, WholeImageThenTheSameImageAgainEndsAtItsEnd) {
  connectImageNode(secureConfig());
  const Bytes data = otaImage(100 * 1024);
  OtaOutcome outcome;
  run(data, outcome, 300);
  ASSERT_EQ(outcome.successes(), 1);
  EXPECT_EQ(outcome.failures(), 0);
  EXPECT_EQ(image->storedImage(), data);
  EXPECT_EQ(image->refusedFrames(), 0u);
  const auto commands = image->secureCommands();
  ASSERT_GE(commands.size(), 5u);
  EXPECT_EQ(std::vector<uint16_t>(commands.begin(), commands.begin() + 4), (std::vector<uint16_t>{0, 12, 13, 14}));
  EXPECT_EQ(commands.back(), 16);
  EXPECT_EQ(image->packetsAcknowledged(), (data.size() + 127) / 128);
  const auto seen = takeProgress();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_GE(seen.back(), 99.0);
  advance(10, 0.5);
  EXPECT_EQ(image->runningVersion(), "1.1") << "the node restarted into the new version";

  // The node kept the whole image: the phone proposes its length, the node agrees, nothing is sent.
  connect(true);
  OtaOutcome again;
  const size_t before = image->packetsAcknowledged();
  run(data, again);
  EXPECT_EQ(again.successes(), 1);
  EXPECT_EQ(image->agreedOffset(), data.size());
  EXPECT_EQ(image->packetsAcknowledged(), before);
  EXPECT_EQ(takeProgress(), std::vector<double>{100});
}

TEST_F(MeshSecureOtaTest, ADroppedLinkFailsOnceThenTheTransferResumesFromTheNodesPart) {
  connectImageNode(secureConfig());
  const Bytes data = otaImage(20 * 1024);
  image->setFaults(withFaults([](auto& f) { f.dropLinkAtPacket = 40; }));
  OtaOutcome first;
  auto service = run(data, first);
  EXPECT_EQ(first.successes(), 0);
  EXPECT_EQ(first.failures(), 1);
  EXPECT_EQ(image->storedImage().size(), 40u * 128);

  connect(true);
  OtaOutcome second;
  service = run(data, second);
  ASSERT_EQ(second.successes(), 1);
  EXPECT_EQ(second.failures(), 0);
  EXPECT_EQ(service->deviceDataOffset(), 40 * 128);
  EXPECT_EQ(image->agreedOffset(), 40u * 128);
  EXPECT_EQ(image->storedImage(), data);
}

TEST_F(MeshSecureOtaTest, EachFaultEndsInOneFailure) {
  using Faults = SimulatedMeshImageNode::Faults;
  struct Row {
    const char* name;
    Faults faults;
  };
  const Row rows[] = {
      {"wrong product id", withFaults([](auto& f) { f.wrongProductId = true; })},
      {"refused packet", withFaults([](auto& f) { f.refusePacket = 3; })},
      {"silent at device information", withFaults([](auto& f) { f.silentAt = 0; })},
      {"silent at start", withFaults([](auto& f) { f.silentAt = 12; })},
      {"silent at a packet", withFaults([](auto& f) { f.silentAt = 15; })},
      {"silent at end", withFaults([](auto& f) { f.silentAt = 16; })},
      {"packet size 0", withFaults([](auto& f) { f.packetSizeZero = true; })},
      {"offset beyond the image", withFaults([](auto& f) { f.offsetBeyondImage = true; })},
      {"truncated start answer", withFaults([](auto& f) { f.truncateAnswer = 12; })},
      {"truncated file information answer", withFaults([](auto& f) { f.truncateAnswer = 13; })},
      {"truncated offset answer", withFaults([](auto& f) { f.truncateAnswer = 14; })},
      {"truncated acknowledgement", withFaults([](auto& f) { f.truncateAnswer = 15; })},
      {"truncated device information", withFaults([](auto& f) { f.truncateAnswer = 0; })},
  };
  connectImageNode(secureConfig());
  size_t length = 2000;
  for (const auto& row : rows) {
    image->setFaults(row.faults);
    OtaOutcome outcome;
    run(otaImage(++length), outcome);  // another image each time: the node holds no part of it
    advance(12, 1);  // every time-out has run out: still one outcome
    EXPECT_EQ(outcome.successes(), 0) << row.name;
    EXPECT_EQ(outcome.failures(), 1) << row.name;
  }
}

}  // namespace
}  // namespace vanyx::mesh_test

namespace vanyx::mesh_test {
namespace {

// Answers that come again, or after the transfer ended, are not read against the part already cut.
TEST(MeshSecureOtaAnswersTest, RepeatedAndLateOffsetAnswersLeaveTheImageWhole) {
  auto service = VanyxMeshSecurityOTAService::initWithPeripheral(nullptr, nullptr, vanyxsdk_hexString(kWorldDevKey),
                                                                 "keyabc123", Bytes(300, 0x5A));
  int failures = 0;
  service->startOtaWithSuccess(nullptr, [&failures] { ++failures; });  // no link: fails at once
  EXPECT_EQ(failures, 1);
  for (int i = 0; i < 3; ++i) service->recevicedData(H("0000000064"), 14);
  service->queue()->sync([] {});
  EXPECT_EQ(failures, 1);

  auto fresh = VanyxMeshSecurityOTAService::initWithPeripheral(nullptr, nullptr, vanyxsdk_hexString(kWorldDevKey),
                                                               "keyabc123", Bytes(300, 0x5A));
  fresh->recevicedData(H("0000000064"), 14);
  fresh->recevicedData(H("0000000064"), 14);  // a second answer before the first packet went out
  fresh->queue()->sync([] {});
  EXPECT_EQ(fresh->dataOffset(), 0) << "the transfer stopped on the missing link";
}

}  // namespace
}  // namespace vanyx::mesh_test
