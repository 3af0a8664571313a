// SIG mesh PDUs against the raw cipher work over the same bytes ("ratio" = layers / baseline): building an
// access message (upper transport CCM, then per segment a network CCM and the privacy ECB block) and
// decoding it back through the network, lower and upper transport layers. The baseline is what a careful
// hand-written client does: keys derived once, one cipher context reused, only the CCM and ECB calls.
// The build is timed alone: the bench's counter reserves its sequence numbers in blocks far larger than a
// run, so the settings store's write (one per reservation, 256 numbers by default, so that no restart
// reuses a SEQ) is not in the timed loop. The decode runs through the path a received proxy PDU takes (the
// proxy state, then the network, lower and upper transport layers), at 1, 1k and 10k provisioned nodes;
// the node counts are also timed against the same decode at 1 node ("ratio_to_1_node").
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <chrono>
#include <filesystem>

#include "bench/raw_crypto.h"
#include "bench/time_against.h"
#include "foundation/clock.h"
#include "foundation/crypto/open_ssl_helper.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/sdk_paths.h"
#include "mesh/sig/access_message_pdu.h"
#include "mesh/sig/lower_transport_layer.h"
#include "mesh/sig/mesh_settings.h"
#include "mesh/sig/mesh_state_manager.h"
#include "mesh/sig/network_layer.h"
#include "mesh/sig/sig_mesh_proxy_state.h"
#include "testbed/ble/mesh/counting_proxy_node.h"
#include "testbed/ble/mesh/mesh_node_core.h"
#include "testbed/sdk_fixture.h"

namespace vanyx {
namespace {

const Bytes kNetKey = vanyxsdk_dataFromHexString("7dd7364cd842ad18c17c2b820c84c3d6");
const Bytes kAppKey = vanyxsdk_dataFromHexString("63964771734fbd76e3b40519d1d94a48");

struct RawMesh {
  bench::RawCrypto raw;
  Bytes encryptionKey, privacyKey;
  Bytes out = Bytes(512);

  RawMesh() {
    const Bytes k2 = VanyxSDKOpenSSLHelper().calculateK2WithN(kNetKey, Bytes{0x00});
    encryptionKey.assign(k2.begin() + 1, k2.begin() + 17);
    privacyKey.assign(k2.begin() + 17, k2.end());
  }
  void ccm(bool encrypt, const Bytes& key, const uint8_t* nonce, const uint8_t* in, size_t size, int mic) {
    EVP_CIPHER_CTX* ctx = raw.ctx();
    int n = 0, t = 0;
    EVP_CipherInit_ex(ctx, raw.ccm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_IVLEN, 13, nullptr);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_SET_TAG, mic, encrypt ? nullptr : out.data() + 256);
    EVP_CipherInit_ex(ctx, nullptr, nullptr, key.data(), nonce, encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, nullptr, &n, nullptr, static_cast<int>(size));
    EVP_CipherUpdate(ctx, out.data(), &n, in, static_cast<int>(size));
    if (encrypt) {
      EVP_CipherFinal_ex(ctx, out.data() + n, &t);
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_CCM_GET_TAG, mic, out.data() + 256);
    }
  }
  void ecbBlock(const uint8_t* in) {
    int n = 0;
    EVP_EncryptInit_ex(raw.ctx(), raw.ecb(), nullptr, privacyKey.data(), nullptr);
    EVP_CIPHER_CTX_set_padding(raw.ctx(), 0);
    EVP_EncryptUpdate(raw.ctx(), out.data() + 300, &n, in, 16);
  }
  // The cipher calls of one access message of `access` bytes in `segments` network PDUs (either way).
  void message(bool encrypt, const Bytes& access, size_t segments) {
    static const uint8_t nonce[13] = {1, 0, 0, 0, 1, 0x12, 1, 0xc0, 1, 0x12, 0x34, 0x56, 0x78};
    static const uint8_t block[16] = {};
    ccm(encrypt, kAppKey, nonce, access.data(), access.size(), 4);
    const size_t perSegment = segments == 1 ? access.size() + 4 + 3 : 12 + 4 + 2;
    for (size_t i = 0; i < segments; ++i) {
      ccm(encrypt, encryptionKey, nonce, access.data(), std::min(perSegment, access.size()), 4);
      ecbBlock(block);
    }
  }
};

// Far more sequence numbers than any run sends, reserved at once: the build is timed without the store.
constexpr uint32_t kBenchSequenceBlock = 1u << 23;

class MeshBench {
 public:
  MeshBench() : previousData_(VanyxSDKPaths::dataDirectory()) {
    VanyxSDKPaths::setDataDirectory(dir_.path());
    previousBlock_ = VanyxSIGMeshSettings::sharedInstance().sequenceReserveBlock();
    VanyxSIGMeshSettings::sharedInstance().setSequenceReserveBlock(kBenchSequenceBlock);
    state_ = MeshStateManager::create();
    state_->setNetKey(kNetKey);
    state_->setAppKeys({{"VanyxAppKey", kAppKey}});
    state_->setIvIndex(vanyxsdk_dataFromHexString("12345678"));
    state_->setSourceAddress(vanyxsdk_dataFromHexString("7001"));
    phone_ = NetworkLayer::initWithStateManager(state_);
    phone_->setIvIndex(state_->ivIndex());
    testbed::MeshNodeCore::Config config;
    config.netKey = kNetKey;
    config.appKey = kAppKey;
    config.deviceKey = Bytes(16, 1);
    config.address = 0x0005;
    config.ivIndex = 0x12345678;
    node_ = std::make_unique<testbed::MeshNodeCore>(config);
    proxyNode_ = std::make_shared<testbed::CountingProxyNode>(20);
    proxy_ = VanyxSIGMeshSessionState::initWithTargetProxyNode(proxyNode_, state_, vanyxsdk_dataFromHexString("0005"));
    provision(1);
  }
  ~MeshBench() {
    proxy_.reset();
    phone_.reset();
    state_.reset();
    // What the queues still write lands in this run's folder before it is removed, and later writes go to
    // the folder of before: a write after the removal would make the folder again and leave it behind.
    vanyxsdk_settleTaskLines();
    VanyxSDKPaths::setDataDirectory(previousData_);
    VanyxSIGMeshSettings::sharedInstance().setSequenceReserveBlock(previousBlock_);
    vanyxsdk_settleTaskLines();
  }
  // `count` provisioned nodes: the sender (0005) and others three addresses apart.
  void provision(size_t count) {
    std::vector<MeshNodeEntry> nodes;
    nodes.reserve(count);
    nodes.emplace_back(vanyxsdk_dataFromHexString("0005"), Bytes(16, 1));
    for (size_t i = 1; i < count; ++i) {
      const auto address = static_cast<uint16_t>(0x0010 + 3 * i);
      nodes.emplace_back(Bytes{static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}, Bytes(16, 2));
    }
    state_->setProvisionedNodes(std::move(nodes));
  }
  // To a group: no acknowledgement machinery in the timed loop.
  std::vector<Bytes> build(const Bytes& access) {
    auto message = AccessMessagePDU::initWithPayloadAppKey(Bytes(access.begin() + 3, access.end()),
                                                           Bytes(access.begin(), access.begin() + 3), kAppKey,
                                                           kNetKey, state_->seq(), state_->ivIndex(),
                                                           state_->sourceAddress(), vanyxsdk_dataFromHexString("c001"),
                                                           state_->ttl());
    return *message.assembleNetworkPDU();
  }
  // Sent by the node to the phone's common subscription D0 00 (segmented messages there are not acknowledged).
  std::vector<Bytes> fromNode(const Bytes& access) { return node_->sendAccess(0xD000, access, true); }
  bool decode(const std::vector<Bytes>& pdus) {
    state_->clearReplayLists();
    LowerTransportLayer::resetForTesting();
    bool got = false;
    for (const auto& pdu : pdus) got = phone_->incomingPDU(pdu).message != nullptr;
    return got;
  }
  // As a proxy node's notification: one complete proxy PDU of type network PDU per network PDU.
  static std::vector<Bytes> asProxyPdus(const std::vector<Bytes>& pdus) {
    std::vector<Bytes> out;
    for (const auto& pdu : pdus) {
      Bytes proxy{0x00};
      proxy.insert(proxy.end(), pdu.begin(), pdu.end());
      out.push_back(std::move(proxy));
    }
    return out;
  }
  bool receive(const std::vector<Bytes>& proxyPdus) {
    state_->clearReplayLists();
    LowerTransportLayer::resetForTesting();
    const size_t before = proxyNode_->parsed;
    for (const auto& pdu : proxyPdus) proxy_->handleRecivedData(pdu);
    return proxyNode_->parsed == before + 1;
  }

 private:
  std::filesystem::path previousData_;
  uint32_t previousBlock_ = 0;
  testbed::TempDir dir_{"vanyx-mesh-bench"};
  ManualClock clock_;
  std::shared_ptr<MeshStateManager> state_;
  std::shared_ptr<NetworkLayer> phone_;
  std::unique_ptr<testbed::MeshNodeCore> node_;
  std::shared_ptr<testbed::CountingProxyNode> proxyNode_;
  std::shared_ptr<VanyxSIGMeshSessionState> proxy_;
};

// Time per call of `fn`, over a fixed number of calls outside any benchmark loop.
template <typename Fn>
double nanosecondsPerCall(Fn fn) {
  constexpr int kCalls = 2000;
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < kCalls; ++i) fn();
  return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kCalls;
}

Bytes accessOf(size_t size) {
  Bytes access = vanyxsdk_dataFromHexString("cdd007");
  access.resize(size, 0x5a);
  return access;
}

// 8 bytes: one unsegmented PDU; 116 bytes (120 sealed): ten segments.
void BM_MeshAccessBuild(benchmark::State& state) {
  MeshBench mesh;
  RawMesh raw;
  const Bytes access = accessOf(static_cast<size_t>(state.range(0)));
  const size_t segments = mesh.build(access).size();
  const auto perCall = bench::timeAgainst(
      state, [&] { raw.message(true, access, segments); }, [&] { benchmark::DoNotOptimize(mesh.build(access)); });
  state.counters["ratio"] = perCall.ratio();
  state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_MeshAccessBuild)->Arg(8)->Arg(116);

// Arguments: access bytes, provisioned nodes.
void BM_MeshAccessDecode(benchmark::State& state) {
  MeshBench mesh;
  RawMesh raw;
  const Bytes access = accessOf(static_cast<size_t>(state.range(0)));
  const auto pdus = MeshBench::asProxyPdus(mesh.fromNode(access));
  if (!mesh.receive(pdus)) state.SkipWithError("the phone did not decode the message");
  const double oneNodeNs = nanosecondsPerCall([&] { benchmark::DoNotOptimize(mesh.receive(pdus)); });
  mesh.provision(static_cast<size_t>(state.range(1)));
  if (!mesh.receive(pdus)) state.SkipWithError("the phone did not decode the message");
  const auto perCall = bench::timeAgainst(
      state, [&] { raw.message(false, access, pdus.size()); }, [&] { benchmark::DoNotOptimize(mesh.receive(pdus)); });
  state.counters["ratio"] = perCall.ratio();
  state.counters["ratio_to_1_node"] = oneNodeNs > 0 ? perCall.opNs / oneNodeNs : 0;
  state.counters["segments"] = static_cast<double>(pdus.size());
}
BENCHMARK(BM_MeshAccessDecode)->ArgsProduct({{8, 116}, {1, 1000, 10000}});

}  // namespace
}  // namespace vanyx
