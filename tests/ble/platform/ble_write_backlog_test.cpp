// Writes without response on a full link wait in the link's backlog: in order whichever queue wrote them,
// without a thread of their own however many links are full, dropped with the link, and each handed to the
// platform as it is once it waited 5 s for room. A write with response waits its turn among them, and a
// link's backlog holds no more than its bound: a writer it refuses hears when there is room again, and the
// firmware writers (the write service's sized requests among them) wait for it rather than lose a write.
#include "ble/extras/firmware/update_ota_service.h"
#include "ble/frame/write_service.h"
#include "ble/platform/link_write_backlog.h"
#include "ble_platform_fixture.h"
#include "mesh/sig_manager/ota/sig_mesh_write_service.h"
#include "testbed/support/main_queue.h"

namespace vanyx::bleplatformtest {
namespace {

using namespace std::chrono_literals;

constexpr auto kCreditReturn = 10ms;  // how long the device takes to make room for one more write

size_t droppedWrites(const VirtualAir& air) {
  const auto traffic = air.traffic();
  return static_cast<size_t>(std::count_if(traffic.begin(), traffic.end(), [](const AirEvent& event) {
    return event.kind == AirEvent::Kind::writeDropped;
  }));
}

// One device whose link takes a single write at a time, connected through the agent.
class BleWriteBacklogTest : public BlePlatformTest {
 protected:
  void SetUp() override {
    sim = device("dev");
    sim->device().setWriteWithoutResponseCredits(1);
    sim->device().setCreditReturnDelay(kCreditReturn);
    central = agent();
    peripheral = discovered(central, *sim);
    ASSERT_TRUE(peripheral);
    ASSERT_EQ(connect(central, peripheral), std::vector<std::string>{"connect ok"});
    write = peripheral->retrieveServiceByUUID("fd50")->retrieveCharacteristicByUUID("2b11");
    ASSERT_TRUE(write);
  }
  // Writes `packets` from a queue other than the main one, lets that queue run and the air deliver.
  void writeFromWriter(std::vector<Bytes> packets) {
    writer->async([write = write, packets] {
      for (const auto& packet : packets) EXPECT_TRUE(write->writeData(packet, nullptr));
    });
    writer->sync([] {});
    settle();
  }
  size_t waiting() const { return VanyxBLELinkWriteBacklog::shared().waitingOn(peripheral->cbPeripheral()); }

  std::shared_ptr<SimulatedBlePeripheral> sim;
  std::shared_ptr<VanyxBLEAgent> central;
  std::shared_ptr<VanyxBLEPeripheral> peripheral;
  std::shared_ptr<VanyxBLECharacteristic> write;
  std::shared_ptr<DispatchQueue> writer = DispatchQueue::createOnSharedWorkers("backlog writer");
};

TEST_F(BleWriteBacklogTest, WritesOnAFullLinkGoOutInOrderWhicheverQueueWroteThem) {
  writeFromWriter({{0x01}, {0x02}, {0x03}});
  EXPECT_EQ(sim->writes(kWriteUuid), std::vector<Bytes>{{0x01}});
  EXPECT_EQ(waiting(), 2u) << "the writer returned with two writes waiting for room";
  // The main queue is never held up, and a write from there does not overtake the waiting ones either.
  mainQueue()->async([write = write] { EXPECT_TRUE(write->writeData({0x04}, nullptr)); });
  settle();
  EXPECT_EQ(waiting(), 3u);
  for (int i = 0; i < 4; ++i) advance(0.01);  // room for one write at each step, the last one's credit back
  writeFromWriter({{0x05}});  // nothing waits: straight to the link
  EXPECT_EQ(sim->writes(kWriteUuid), (std::vector<Bytes>{{0x01}, {0x02}, {0x03}, {0x04}, {0x05}}));
  EXPECT_EQ(droppedWrites(*air), 0u);
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);
}

TEST_F(BleWriteBacklogTest, ALinkThatDropsDropsItsBacklogAndTheNextLinkNeverSeesIt) {
  writeFromWriter({{0x01}, {0x02}, {0x03}});
  ASSERT_EQ(waiting(), 2u);
  sim->dropConnection();
  settle();
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);
  advance(1);
  EXPECT_EQ(sim->writes(kWriteUuid), std::vector<Bytes>{{0x01}});
  EXPECT_FALSE(write->writeData({0x04}, nullptr)) << "not connected: refused at once";

  ASSERT_EQ(connect(central, peripheral), std::vector<std::string>{"connect ok"});
  auto again = peripheral->retrieveServiceByUUID("fd50")->retrieveCharacteristicByUUID("2b11");
  ASSERT_TRUE(again);
  writer->async([again] { EXPECT_TRUE(again->writeData({0x05}, nullptr)); });
  writer->sync([] {});
  advance(1);
  EXPECT_EQ(sim->writes(kWriteUuid), (std::vector<Bytes>{{0x01}, {0x05}}));
}

// Each write in turn waits up to 5 s for room, as a writer waited for each of its writes before: a long
// backlog on a slow link loses nothing, however long its last write waited in all.
TEST_F(BleWriteBacklogTest, ASlowLinkLosesNothingOfALongBacklog) {
  sim->device().setCreditReturnDelay(std::chrono::seconds(4));
  writeFromWriter({{0x01}, {0x02}, {0x03}, {0x04}});
  for (int i = 0; i < 3; ++i) advance(4);
  EXPECT_EQ(sim->writes(kWriteUuid), (std::vector<Bytes>{{0x01}, {0x02}, {0x03}, {0x04}})) << "the last waited 12 s";
  EXPECT_EQ(droppedWrites(*air), 0u);
}

TEST_F(BleWriteBacklogTest, AWriteThatFindsNoRoomFor5sGoesToThePlatformAsItIs) {
  sim->device().setCreditReturnDelay(std::chrono::minutes(1));  // the first write's credit comes late
  writeFromWriter({{0x01}, {0x02}});
  advance(0.5);
  writeFromWriter({{0x03}});
  ASSERT_EQ(waiting(), 2u);
  advance(4.4);  // 4.9 s after the second write
  EXPECT_EQ(waiting(), 2u);
  EXPECT_EQ(droppedWrites(*air), 0u);
  advance(0.2);
  EXPECT_EQ(waiting(), 1u);
  EXPECT_EQ(droppedWrites(*air), 1u) << "the link was still full, so the platform dropped it, as before";
  advance(4.7);  // the third write is first in line since the second went: its own 5 s
  EXPECT_EQ(waiting(), 1u);
  advance(0.2);
  EXPECT_EQ(waiting(), 0u);
  EXPECT_EQ(droppedWrites(*air), 2u);
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);
  EXPECT_EQ(sim->writes(kWriteUuid), std::vector<Bytes>{{0x01}});
}

// A write with response is asked behind writes that wait for room: the device takes them in the order asked,
// and the ones asked after it follow it. Its answer comes once, from the device.
TEST_F(BleWriteBacklogTest, AWriteWithResponseTakesItsTurnBehindTheWaitingWrites) {
  auto answers = std::make_shared<Lines>();
  writer->async([write = write, answers] {
    for (uint8_t packet = 1; packet <= 3; ++packet) EXPECT_TRUE(write->writeData({packet}, nullptr));
    EXPECT_TRUE(write->writeData({0x04}, [answers](const auto& error) { answers->add(outcomeText(error)); }));
    EXPECT_TRUE(write->writeData({0x05}, nullptr));
  });
  writer->sync([] {});
  settle();
  EXPECT_EQ(sim->writes(kWriteUuid), std::vector<Bytes>{{0x01}});
  EXPECT_EQ(waiting(), 4u);
  for (int i = 0; i < 4; ++i) advance(0.01);
  EXPECT_EQ(sim->writes(kWriteUuid), (std::vector<Bytes>{{0x01}, {0x02}, {0x03}, {0x04}, {0x05}}));
  EXPECT_EQ(answers->take(), std::vector<std::string>{"ok"});
  EXPECT_EQ(droppedWrites(*air), 0u);
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);
}

// A write with response that still waits when its link drops never reaches the device, on this link or the
// next, and its caller hears it once, as a write on a link that is not connected.
TEST_F(BleWriteBacklogTest, AWaitingWriteWithResponseHearsOnceThatItsLinkDropped) {
  auto answers = std::make_shared<Lines>();
  writer->async([write = write, answers] {
    EXPECT_TRUE(write->writeData({0x01}, nullptr));
    EXPECT_TRUE(write->writeData({0x02}, nullptr));
    EXPECT_TRUE(write->writeData({0x03}, [answers](const auto& error) { answers->add(outcomeText(error)); }));
  });
  writer->sync([] {});
  settle();
  ASSERT_EQ(waiting(), 2u);
  sim->dropConnection();
  settle();
  EXPECT_EQ(answers->take(), std::vector<std::string>{"1501"});
  ASSERT_EQ(connect(central, peripheral), std::vector<std::string>{"connect ok"});
  advance(6);
  EXPECT_EQ(sim->writes(kWriteUuid), std::vector<Bytes>{{0x01}});
  EXPECT_TRUE(answers->take().empty()) << "answered once";
}

// A peer that takes no write holds at most the bound on its link: a write beyond it, of either kind, is
// refused at once and its caller hears it; once a write left, writes are taken again, and every write taken
// reaches the device in order.
TEST_F(BleWriteBacklogTest, ALinkHoldsItsBoundAndRefusesEveryWriteBeyondIt) {
  std::vector<Bytes> taken;
  for (size_t i = 0; i <= kBLEWriteBacklogLimit; ++i) {
    taken.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8)});
  }
  writeFromWriter(taken);
  ASSERT_EQ(waiting(), kBLEWriteBacklogLimit) << "the first went to the link";

  auto answers = std::make_shared<Lines>();
  writer->async([write = write, answers] {
    EXPECT_FALSE(write->writeData({0xEE}, nullptr));
    EXPECT_FALSE(write->writeData({0xEF}, [answers](const std::optional<VanyxError>& error) {
      answers->add(error ? error->domain + " " + std::to_string(error->code) : "ok");
    }));
  });
  writer->sync([] {});
  EXPECT_EQ(answers->take(), std::vector<std::string>{std::string(kCoreBLEErrorDomain) + " 403"})
      << "refused at once, before the writer went on";
  EXPECT_EQ(waiting(), kBLEWriteBacklogLimit);

  advance(0.01);  // room for one: the second goes, and there is a place again
  ASSERT_EQ(waiting(), kBLEWriteBacklogLimit - 1);
  taken.push_back({0xF0});
  writeFromWriter({taken.back()});
  EXPECT_EQ(waiting(), kBLEWriteBacklogLimit);
  for (size_t i = 0; i < kBLEWriteBacklogLimit && waiting() > 0; ++i) advance(0.01);
  EXPECT_EQ(sim->writes(kWriteUuid), taken);
  EXPECT_EQ(droppedWrites(*air), 0u);
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);
}

// A writer the bound refused hears when the link takes writes again, or that the link went instead; on a
// link with room, or none at all, it hears at once.
TEST_F(BleWriteBacklogTest, AWriterRefusedAtTheBoundHearsTheRoomOrTheLinksEnd) {
  auto answers = std::make_shared<Lines>();
  auto listen = [answers](std::string tag) {
    return [answers, tag](const std::optional<VanyxError>& error) { answers->add(tag + " " + outcomeText(error)); };
  };
  write->whenWritable(writer, listen("idle"));
  writer->sync([] {});
  EXPECT_EQ(answers->take(), std::vector<std::string>{"idle ok"});

  std::vector<Bytes> filler(kBLEWriteBacklogLimit + 1, Bytes{0xEE});
  writeFromWriter(filler);
  ASSERT_EQ(waiting(), kBLEWriteBacklogLimit);
  write->whenWritable(writer, listen("room"));
  write->whenWritable(writer, listen("room too"));
  settle();
  writer->sync([] {});
  EXPECT_TRUE(answers->take().empty()) << "the bound is still reached";
  advance(0.01);  // one write leaves
  writer->sync([] {});
  EXPECT_EQ(answers->take(), (std::vector<std::string>{"room ok", "room too ok"}));

  writeFromWriter({{0xEF}});
  ASSERT_EQ(waiting(), kBLEWriteBacklogLimit);
  write->whenWritable(writer, listen("dropped"));
  sim->dropConnection();
  settle();
  writer->sync([] {});
  EXPECT_EQ(answers->take(), std::vector<std::string>{"dropped 1501"});
  write->whenWritable(writer, listen("down"));
  writer->sync([] {});
  EXPECT_EQ(answers->take(), std::vector<std::string>{"down 1501"});
}

// The firmware writers that cut a frame into writes without response, each run on an idle link and then on
// a link whose backlog is at its bound: the device gets the same writes in the same order either way, behind
// the ones that filled the link, none lost to the bound.
struct FullLinkWriter {
  const char* name;
  // Starts writing one frame to `write`; answers what must stay alive while it writes.
  std::function<std::shared_ptr<void>(const std::shared_ptr<VanyxBLECharacteristic>& write, const Bytes& frame)> start;
};

const FullLinkWriter kFullLinkWriters[] = {
    {"StandardFirmwarePackets",
     [](const std::shared_ptr<VanyxBLECharacteristic>& write, const Bytes& frame) -> std::shared_ptr<void> {
       auto& service = VanyxBLEUpdateOTAService::sharedInstance();
       service.resetForTesting();
       service.handleWriteWithData(frame, 0x16, write, nullptr, nullptr, nullptr);
       return nullptr;
     }},
    {"SecureMeshUpdateFrames",
     [](const std::shared_ptr<VanyxBLECharacteristic>& write, const Bytes& frame) -> std::shared_ptr<void> {
       auto service = VanyxSIGMeshWriteService::create();
       auto request = std::make_shared<VanyxSIGMeshRequest>();
       request->data = frame;
       request->writeCharacteristic = write;
       request->packageSize = 20;
       request->bleProtocolV = 3;
       request->secType = VanyxSIGMeshWriteService::kDataCommand;
       service->addRequest(request);
       return service;
     }},
    {"SizedFirmwareRequests",
     [](const std::shared_ptr<VanyxBLECharacteristic>& write, const Bytes& frame) -> std::shared_ptr<void> {
       auto service = VanyxBLEWriteService::create();
       auto request = std::make_shared<VanyxBLERequest>();
       request->requestType = kVanyxBLERequestTypeSizedWrite;
       request->data = frame;
       request->writeCharacteristic = write;
       request->packageSize = 20;
       request->bleProtocolV = 3;
       request->secType = kVanyxBLERequestSecTypeFirmware;
       service->addRequest(request);
       return service;
     }},
};

class BleFullLinkWriterTest : public BleWriteBacklogTest, public testing::WithParamInterface<FullLinkWriter> {
 protected:
  // Lets the link take writes (a credit every 10 ms) until nothing waits and no write came for 50 ms.
  void deliverAll() {
    size_t seen = 0;
    for (int step = 0, quiet = 0; step < 4000 && quiet < 5; ++step) {
      advance(0.01);
      ASSERT_TRUE(vanyxsdk_settleTaskLines());
      const size_t now = sim->writes(kWriteUuid).size();
      quiet = now == seen && waiting() == 0 ? quiet + 1 : 0;
      seen = now;
    }
  }
};

TEST_P(BleFullLinkWriterTest, LosesNoWriteToAFullLink) {
  Bytes frame(700);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  auto idle = GetParam().start(write, frame);
  deliverAll();
  const auto reference = sim->writes(kWriteUuid);
  ASSERT_GT(reference.size(), 20u) << "a frame of many writes";
  ASSERT_EQ(waiting(), 0u);
  idle.reset();

  std::vector<Bytes> filler;
  for (size_t i = 0; i <= kBLEWriteBacklogLimit; ++i) filler.push_back({0xEE, static_cast<uint8_t>(i)});
  writeFromWriter(filler);
  ASSERT_EQ(waiting(), kBLEWriteBacklogLimit);
  auto full = GetParam().start(write, frame);
  deliverAll();
  const auto writes = sim->writes(kWriteUuid);
  ASSERT_EQ(writes.size(), 2 * reference.size() + filler.size()) << "no write lost to the bound";
  EXPECT_TRUE(std::equal(filler.begin(), filler.end(), writes.begin() + static_cast<ptrdiff_t>(reference.size())));
  // The same writes in the same order; only the frame's header (its own sequence number) may differ.
  const std::vector<Bytes> again(writes.end() - static_cast<ptrdiff_t>(reference.size()), writes.end());
  EXPECT_EQ(again.front().size(), reference.front().size());
  EXPECT_TRUE(std::equal(reference.begin() + 1, reference.end(), again.begin() + 1)) << "in order";
  EXPECT_EQ(droppedWrites(*air), 0u);
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Writers, BleFullLinkWriterTest, testing::ValuesIn(kFullLinkWriters),
                         [](const testing::TestParamInfo<FullLinkWriter>& info) { return info.param.name; });

class BleFullLinksTest : public BlePlatformTest {};

// A thousand devices whose links are full, each with writes waiting: the writers' queues return at once, so
// the shared workers alone serve them all; every write goes out in order as the room comes.
TEST_F(BleFullLinksTest, AThousandFullLinksHoldNoThreadOfTheirOwn) {
  constexpr int kDevices = 1000;
  const std::vector<Bytes> packets{{0x01}, {0x02}, {0x03}};
  std::vector<std::shared_ptr<SimulatedBlePeripheral>> sims;
  for (int i = 0; i < kDevices; ++i) {
    sims.push_back(device("full" + std::to_string(i)));
    sims.back()->device().setWriteWithoutResponseCredits(1);
    sims.back()->device().setCreditReturnDelay(kCreditReturn);
  }
  const auto links = connectDirectly(sims);
  ASSERT_EQ(links.services.size(), sims.size());

  const uint64_t threadsBefore = DispatchQueue::threadsStarted();
  std::vector<std::shared_ptr<DispatchQueue>> writers;
  for (const auto& service : links.services) {
    ASSERT_TRUE(service);
    auto write = service->retrieveCharacteristicByUUID("2b11");
    ASSERT_TRUE(write);
    writers.push_back(DispatchQueue::createOnSharedWorkers("full link writer"));
    writers.back()->async([write, packets] {
      for (const auto& packet : packets) EXPECT_TRUE(write->writeData(packet, nullptr));
    });
  }
  ASSERT_TRUE(vanyxsdk_settleTaskLines());  // the writers' queues, which settle() does not watch
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), static_cast<size_t>(kDevices));
  EXPECT_LE(DispatchQueue::threadsStarted() - threadsBefore, DispatchQueue::sharedWorkerCount());
  writers.clear();  // they wrote; what waits is the backlog's alone
  for (int i = 0; i < 2; ++i) advance(0.01);  // room for the second write, then for the third
  ASSERT_TRUE(vanyxsdk_settleTaskLines());
  size_t inOrder = 0;
  for (const auto& sim : sims) inOrder += sim->writes(kWriteUuid) == packets ? 1 : 0;
  EXPECT_EQ(inOrder, sims.size());
  EXPECT_EQ(droppedWrites(*air), 0u);
  EXPECT_EQ(VanyxBLELinkWriteBacklog::shared().linksWaiting(), 0u);
  EXPECT_LE(DispatchQueue::threadsStarted() - threadsBefore, DispatchQueue::sharedWorkerCount());
  disconnect(links);
}

}  // namespace
}  // namespace vanyx::bleplatformtest
