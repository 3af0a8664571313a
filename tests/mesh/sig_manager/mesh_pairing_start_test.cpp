// The manager's pairing start against the test cloud: the phone's source address (stored per mesh id, 0 as
// absent, allocated by the cloud and asked again while a node has it, a random fallback that no node has),
// the proxy advert opened with OpenSSL itself, and the order in which the pairing front gets its devices.
#include <openssl/evp.h>

#include "mesh/sig_manager/mesh_manager_support.h"

#include "device_model/records/ble_mesh_model.h"
#include "foundation/user_default.h"
#include "foundation/value_convert.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig_manager/node/smart_sig_mesh_activator.h"
#include "mesh/sig_manager/smart_sig_mesh_manager.h"
#include "mesh/vendor/smart_ble_mesh.h"

namespace vanyx::mesh_test {
namespace {

using testbed::WorldMesh;

class RecordingAdvertiser : public VanyxSIGMeshSubPackageAdvertiser {
 public:
  void sendData(const Bytes& data) override { sent.push_back(data); }
  void stopSend() override { ++stops; }
  std::vector<Bytes> sent;
  int stops = 0;
};

// A beacon-mesh activator that takes its list and keeps running until the test ends the run.
class HeldBeaconActivator : public VanyxSmartBeaconMeshActivatorProtocol {
 public:
  void addDevList(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) override {
    if (!list.empty()) devices = list;
  }
  void addDeviceInfo(VanyxSIGMeshDeviceInfoPtr device) override {
    if (device) devices.push_back(std::move(device));
  }
  std::vector<VanyxSIGMeshDeviceInfoPtr> devList() const override { return devices; }
  // As the real one, it marks the mesh state while it runs.
  void startActivator() override {
    running = true;
    if (state) state->setBeaconActiving(true);
  }
  void stopActivator() override {
    running = false;
    if (state) state->setBeaconActiving(false);
  }
  std::shared_ptr<MeshStateManager> meshState() const override { return state; }
  void setMeshState(std::shared_ptr<MeshStateManager> s) override { state = std::move(s); }
  bool isRunning() const override { return running; }
  void setIsRunning(bool r) override { running = r; }
  std::shared_ptr<VanyxSmartSIGMeshSubActivatorDelegate> delegate() const override { return front.lock(); }
  void setDelegate(std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> d) override { front = std::move(d); }
  void prepareNodeAndPairKey(const std::vector<VanyxSIGMeshDeviceInfoPtr>& list) override { prepared = list; }
  void beaconMeshComplete(const Value&) override {}
  int64_t allocNodeNum() const override { return 0; }

  std::vector<VanyxSIGMeshDeviceInfoPtr> devices, prepared;
  std::shared_ptr<MeshStateManager> state;
  std::weak_ptr<VanyxSmartSIGMeshSubActivatorDelegate> front;
  bool running = false;
};

class MeshPairingStartTest : public MeshManagerCloudTest {
 protected:
  void SetUp() override {
    MeshManagerCloudTest::SetUp();
    vanyxsdk_setSIGMeshSubPackageAdvertiserMaker([this] { return advertiser; });
    savedFactories = vanyxsdk_sigMeshActivatorFactories();
    auto factories = savedFactories;
    factories.beaconActivator = [this] { return beacon; };
    vanyxsdk_setSIGMeshActivatorFactories(factories);
    cacheHomeMesh();
    VanyxSDKUserDefault::vanyxsdk_removeUserDefault(WorldMesh::kMeshId);
    manager = VanyxSmartSIGMeshManager::create(WorldMesh::kMeshId);
    manager->setSigMesh(VanyxSmartBleMesh::bleMeshWithMeshId(WorldMesh::kMeshId, WorldMesh::kHomeId));
  }
  void TearDown() override {
    VanyxSDKUserDefault::vanyxsdk_removeUserDefault(WorldMesh::kMeshId);
    vanyxsdk_setSIGMeshSubPackageAdvertiserMaker(nullptr);
    vanyxsdk_setSIGMeshActivatorFactories(savedFactories);
    manager.reset();
    MeshManagerCloudTest::TearDown();
  }
  uint32_t sourceAddress() const {
    const Bytes s = manager->meshState()->sourceAddress();
    return s.size() == 2 ? static_cast<uint32_t>(s[0] << 8 | s[1]) : 0;
  }
  bool waitForSource(uint32_t unlike) {
    return testbed::waitUntil([&] { return sourceAddress() != unlike && sourceAddress() != 0; });
  }

  std::shared_ptr<RecordingAdvertiser> advertiser = std::make_shared<RecordingAdvertiser>();
  std::shared_ptr<HeldBeaconActivator> beacon = std::make_shared<HeldBeaconActivator>();
  VanyxSmartSIGMeshActivatorFactories savedFactories;
  std::shared_ptr<VanyxSmartSIGMeshManager> manager;
};

TEST_F(MeshPairingStartTest, SourceAddressStoredAllocatedOrDrawn) {
  // Stored 0 counts as absent: the cloud allocates, and the answer is stored.
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(0), WorldMesh::kMeshId);
  manager->configSigMeshAddress();
  ASSERT_TRUE(waitForSource(0));
  EXPECT_EQ(sourceAddress(), WorldMesh::kSourceAddress);
  EXPECT_EQ(vanyxsdk_toInt(VanyxSDKUserDefault::vanyxsdk_getUserDefault(WorldMesh::kMeshId)), WorldMesh::kSourceAddress);
  // A stored address is used without asking.
  const size_t calls = callsTo("vanyx.m.sig.mesh.source.id.alloc").size();
  VanyxSDKUserDefault::vanyxsdk_setUserDefault(Value(0x1234), WorldMesh::kMeshId);
  manager->configSigMeshAddress();
  EXPECT_EQ(sourceAddress(), 0x1234u);
  EXPECT_EQ(callsTo("vanyx.m.sig.mesh.source.id.alloc").size(), calls);

  // An address a node of the mesh holds is asked for again, at most five times, then one is drawn.
  struct Row {
    const char* name;
    std::function<void()> cloud;
    size_t requests;
  };
  const std::vector<Row> rows = {
      {"in use", [&] { world.answerApi("vanyx.m.sig.mesh.source.id.alloc", Value(0x0010)); }, 5},
      {"not unicast", [&] { world.answerApi("vanyx.m.sig.mesh.source.id.alloc", Value(0xC001)); }, 1},
      {"cloud error", [&] { world.failApi("vanyx.m.sig.mesh.source.id.alloc"); }, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VanyxSDKUserDefault::vanyxsdk_removeUserDefault(WorldMesh::kMeshId);
    manager->meshState()->setSourceAddress(Bytes{0x00, 0x00});
    manager->setNodeIds({Bytes{0x00, 0x10}});
    row.cloud();
    fixture.cloud().clearCalls();
    manager->configSigMeshAddress();
    ASSERT_TRUE(waitForSource(0));
    EXPECT_EQ(callsTo("vanyx.m.sig.mesh.source.id.alloc").size(), row.requests);
    EXPECT_EQ(sourceAddress() & 0xF000, 0x6000u);
    EXPECT_EQ(vanyxsdk_toInt(VanyxSDKUserDefault::vanyxsdk_getUserDefault(WorldMesh::kMeshId)), sourceAddress());
    world.restoreApi("vanyx.m.sig.mesh.source.id.alloc");
  }
}

TEST_F(MeshPairingStartTest, TheProxyAdvertOpensUnderTheMeshKeys) {
  manager->meshState()->setSourceAddress(Bytes{0x60, 0x01});
  auto seq = manager->meshState()->seq();
  ASSERT_TRUE(seq);
  seq->incrementBeaconSequneceNumber();
  const Bytes counter = seq->beaconProxyequenceData();
  manager->advertiseProxy();
  ASSERT_EQ(advertiser->sent.size(), 1u);
  const Bytes advert = advertiser->sent[0];
  ASSERT_EQ(advert.size(), 26u);
  EXPECT_EQ(Bytes(advert.begin(), advert.begin() + 7), (Bytes{0x70, 0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA}));
  // Opened with OpenSSL's own AES-128-CFB128, net key as key and app key as IV.
  const Bytes key = manager->meshState()->netKey();
  const Bytes iv = manager->meshState()->appKeys().begin()->second;
  ASSERT_EQ(key.size(), 16u);
  ASSERT_EQ(iv.size(), 16u);
  Bytes plain(19);
  int length = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex(ctx, EVP_aes_128_cfb128(), nullptr, key.data(), iv.data()), 1);
  ASSERT_EQ(EVP_DecryptUpdate(ctx, plain.data(), &length, advert.data() + 7, 19), 1);
  EVP_CIPHER_CTX_free(ctx);
  ASSERT_EQ(length, 19);
  Bytes expected{0x00, 0x60, 0x01};
  expected.insert(expected.end(), counter.begin(), counter.end());
  expected.insert(expected.end(), {0x00, 0x1E, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(Bytes(plain.begin(), plain.begin() + 18), expected);
  // CRC-8, polynomial 0x07, computed bit by bit here.
  uint8_t crc = 0;
  for (size_t i = 0; i < 18; ++i) {
    crc ^= plain[i];
    for (int b = 0; b < 8; ++b) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  EXPECT_EQ(plain[18], crc);
}

TEST_F(MeshPairingStartTest, BeaconDevicesGoFirstAndStandardOnesWait) {
  auto device = [](const std::string& mac, uint64_t type) {
    auto d = std::make_shared<VanyxSmartSIGMeshDiscoverDeviceInfo>();
    d->mac = mac;
    d->activatorType = type;
    return d;
  };
  manager->startActive({device("b1", 2), device("s1", 0), device("q1", 1)});
  EXPECT_TRUE(manager->isBeaconActiving());
  EXPECT_FALSE(manager->isActiving());
  EXPECT_EQ(manager->waitingSigDeviceInfo().size(), 2u);
  EXPECT_TRUE(manager->activeDeviceList().empty());
  EXPECT_EQ(advertiser->stops, 1);
  EXPECT_EQ(beacon->devices.size(), 1u);
  EXPECT_TRUE(beacon->running);
  // Standard devices handed in meanwhile wait too.
  manager->appendActive({device("s2", 0)});
  EXPECT_EQ(manager->waitingSigDeviceInfo().size(), 3u);
  EXPECT_FALSE(manager->isActiving());
  // The beacon run ends: the waiting ones start, in one run.
  beacon->stopActivator();
  manager->didFinishAllBeaconActivate();
  EXPECT_FALSE(manager->isBeaconActiving());
  EXPECT_TRUE(manager->isActiving());
  EXPECT_TRUE(manager->waitingSigDeviceInfo().empty());
  EXPECT_EQ(manager->activeDeviceList(), (std::map<std::string, std::string>{{"q1", ""}, {"s1", ""}, {"s2", ""}}));
  // During the standard run, both kinds wait.
  manager->appendActive({device("s3", 0), device("b2", 2)});
  EXPECT_EQ(manager->waitingSigDeviceInfo().size(), 1u);
  EXPECT_EQ(manager->waitingBeaconDeviceInfo().size(), 1u);
  manager->stopActiveDevice();
  EXPECT_FALSE(manager->isActiving());
  EXPECT_TRUE(manager->waitingSigDeviceInfo().empty());
  EXPECT_TRUE(manager->waitingBeaconDeviceInfo().empty());
  // An empty list starts nothing and forgets the last run.
  manager->startActive({});
  EXPECT_FALSE(manager->isActiving());
  EXPECT_TRUE(manager->activeDeviceList().empty());
}

}  // namespace
}  // namespace vanyx::mesh_test
