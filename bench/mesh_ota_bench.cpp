// The secure mesh firmware update's frames against the raw cipher work over the same bytes ("ratio" = frame
// code / baseline): building the frame of one 512-byte firmware packet (body with CRC-16, MD5 of the key
// material for the key, zero padding, AES-128-CBC with a fresh IV) and opening it again (CBC decryption,
// length and CRC check). The baseline is MD5 of the key material plus raw AES-128-CBC over the padded body,
// one way, with one cipher context reused.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include "bench/time_against.h"
#include "foundation/crypto/hash.h"
#include "foundation/hex.h"
#include "foundation/random.h"
#include "mesh/sig_manager/ota/mesh_security_ota_service.h"
#include "mesh/sig_manager/ota/sig_mesh_secure_frame.h"

namespace vanyx {
namespace {

const Bytes kOtaDeviceKey = vanyxsdk_dataFromHexString("00112233445566778899aabbccddeeff");
const Bytes kOtaSrand = vanyxsdk_dataFromHexString("a1a2a3a4a5a6");

struct RawCbc {
  EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_MD_CTX* mdCtx = EVP_MD_CTX_new();
  Bytes out = Bytes(1024);
  uint8_t key[16] = {};
  uint8_t iv[16] = {};
  ~RawCbc() {
    EVP_MD_CTX_free(mdCtx);
    EVP_CIPHER_CTX_free(ctx);
    EVP_MD_free(md5);
    EVP_CIPHER_free(cbc);
  }
  void run(bool encrypt, const Bytes& material, const Bytes& in) {
    unsigned int length = 0;
    EVP_DigestInit_ex2(mdCtx, md5, nullptr);
    EVP_DigestUpdate(mdCtx, material.data(), material.size());
    EVP_DigestFinal_ex(mdCtx, key, &length);
    int n = 0;
    EVP_CipherInit_ex2(ctx, cbc, key, iv, encrypt ? 1 : 0, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size()));
    benchmark::DoNotOptimize(out.data());
  }
};

Bytes otaBenchPacket() {
  Bytes chunk(512);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 31);
  return vanyxsdk_meshSecureOTAPacket(7, chunk);
}

Bytes otaBenchMaterial() {
  Bytes material = kOtaDeviceKey;
  material.insert(material.end(), kOtaSrand.begin(), kOtaSrand.end());
  return material;
}

void BM_MeshSecureOtaFrameBuild(benchmark::State& state) {
  const Bytes packet = otaBenchPacket();
  const Bytes material = otaBenchMaterial();
  Bytes padded = vanyxsdk_meshSecureFrameBody(1, 0, 15, packet);
  padded.resize((padded.size() + 15) / 16 * 16 + 16, 0);
  RawCbc raw;
  uint32_t sn = 0;
  const auto perCall = bench::timeAgainst(
      state, [&] { raw.run(true, material, padded); },
      [&] {
        const Bytes key = vanyxsdk_md5Data(material);
        auto frame = vanyxsdk_meshSecureFrameSeal(5, key, vanyxsdk_randomBytes(16),
                                                  vanyxsdk_meshSecureFrameBody(++sn, 0, 15, packet));
        benchmark::DoNotOptimize(frame);
      });
  state.counters["ratio"] = perCall.ratio();
  state.counters["body_bytes"] = static_cast<double>(packet.size() + 14);
}
BENCHMARK(BM_MeshSecureOtaFrameBuild);

void BM_MeshSecureOtaFrameParse(benchmark::State& state) {
  const Bytes packet = otaBenchPacket();
  const Bytes material = otaBenchMaterial();
  const Bytes key5 = vanyxsdk_md5Data(material);
  const Bytes frame = *vanyxsdk_meshSecureFrameSeal(5, key5, Bytes(16, 0x11), vanyxsdk_meshSecureFrameBody(1, 0, 15, packet));
  const Bytes cipher(frame.begin() + 17, frame.end());
  RawCbc raw;
  const auto perCall = bench::timeAgainst(
      state, [&] { raw.run(false, material, cipher); },
      [&] {
        // The keys are made per frame, as the notify path does.
        auto opened = vanyxsdk_meshSecureFrameOpen(frame, vanyxsdk_md5Data(kOtaDeviceKey), vanyxsdk_md5Data(material));
        benchmark::DoNotOptimize(opened);
      });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_MeshSecureOtaFrameParse);

}  // namespace
}  // namespace vanyx
