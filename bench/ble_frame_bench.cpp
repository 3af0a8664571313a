// The BLE frame layer's hot paths against baselines timed in the same run ("ratio" = path / baseline):
// sub-packet encode + decode of 64 B, 512 B and 4 KB frames at packet sizes 20 and 244 against a plain copy
// of the same bytes; 1,000 Security version 4 adverts interpreted against MD5 + AES-128-CBC over the same
// bytes as a careful client does them (each algorithm fetched once, contexts reused); 50 DPs through the KLV
// encoder, serialise, parse and decode against building the same dictionary with nlohmann.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "ble/frame/ble_dp_kvl_service.h"
#include "ble/frame/klv_list.h"
#include "ble/frame/scan/dev_info_interpreter.h"
#include "ble/frame/transmitter.h"
#include "bench/time_against.h"

namespace vanyx {
namespace {

// Shared by the three benchmarks below. The ratio divides one whole call of `op` by one whole call
// of `baseline`, so both callables must cover the same amount of data per call.
template <typename Baseline, typename Op>
void bleFrameTimeAgainst(benchmark::State& state, Baseline baseline, Op op) {
  const auto perCall = bench::timeAgainst(state, baseline, op);
  state.counters["ratio"] = perCall.ratio();
  state.counters["baseline_ns"] = perCall.baselineNs;
}

// ---- sub-packets ----

void BM_BleSubpacketRoundTrip(benchmark::State& state) {
  const Bytes frame(static_cast<size_t>(state.range(0)), 0x5A);
  const uint32_t packetSize = static_cast<uint32_t>(state.range(1));
  Bytes reassembled;
  // Reserved outside the timed part: clear() keeps the capacity, so appending up to a frame's
  // length does not bring allocation into the figure.
  reassembled.reserve(frame.size());
  VanyxSecTrsmitrContext encoder;
  VanyxSecTrsmitrContext decoder;
  Bytes copy(frame.size());
  bleFrameTimeAgainst(
      state, [&] { std::memcpy(copy.data(), frame.data(), frame.size()); benchmark::DoNotOptimize(copy.data()); },
      [&] {
        // The contexts carry the progress through a frame from call to call, so both start afresh
        // on every pass.
        sec_trsmitr_init(&encoder);
        sec_trsmitr_init(&decoder);
        reassembled.clear();
        // Starting at Continue makes the body run at least once; any other encoder result ends the
        // loop.
        uint32_t result = VanyxFrameResultContinue;
        while (result == VanyxFrameResultContinue) {
          result = sec_trsmitr_send_pkg_encode(&encoder, 3, frame, packetSize);
          // The decoder reads straight from the encoder's buffer, so each sub-packet has to be
          // decoded before the next encode call refills it.
          sec_trsmitr_recv_pkg_decode(&decoder, std::span<const uint8_t>(encoder.subpkg, encoder.subpkg_len), packetSize,
                                      1 << 20);
          reassembled.insert(reassembled.end(), decoder.subpkg, decoder.subpkg + decoder.subpkg_len);
        }
        benchmark::DoNotOptimize(reassembled.data());
      });
}
// Six combinations. The small packet size stresses the per-packet work: 4096 bytes need at least
// 205 sub-packets of 20 bytes, but can fit in 17 of 244.
BENCHMARK(BM_BleSubpacketRoundTrip)->ArgsProduct({{64, 512, 4096}, {20, 244}});

// ---- adverts ----

Bytes bleBenchMd5(const Bytes& data) {
  Bytes digest(16);
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_md5(), nullptr);
  return digest;
}

// The 16-byte key also serves as the IV. With padding off, the data must be a multiple of 16
// bytes: the 16-byte uuid gives exactly 16 bytes out, where padding would make it 32.
Bytes bleBenchCbc(const Bytes& data, const Bytes& key, bool encrypt) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), key.data(), encrypt ? 1 : 0);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  Bytes out(data.size() + 16);
  int length = 0;
  int tail = 0;
  EVP_CipherUpdate(ctx, out.data(), &length, data.data(), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(ctx, out.data() + length, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(length + tail);
  return out;
}

void BM_BleAdvInterpretV4(benchmark::State& state) {
  const Bytes fd50 = [] {
    Bytes data{0x41, 0x00, 0x00, 0x08};
    for (char c : std::string("abcdefgh")) data.push_back(static_cast<uint8_t>(c));
    return data;
  }();
  const Bytes uuid = {'v', 'x', '1', '2', '3', '4', '5', '6', '7', '8', 'a', 'b', 'c', 'd', 'e', 'f'};
  Bytes manufacturer{0x59, 0x02, 0x00, 0x00, 0x01, 0x00};
  // The key is the MD5 of the whole 12-byte service data, so the advert must carry exactly these
  // bytes; a change to `fd50` changes the key and therefore this ciphertext.
  const Bytes encrypted = bleBenchCbc(uuid, bleBenchMd5(fd50), true);
  manufacturer.insert(manufacturer.end(), encrypted.begin(), encrypted.end());
  BleAdvertisementData advertisement;
  advertisement.manufacturerData = manufacturer;
  advertisement.serviceUuids = {BleUuid::from16(0xFD50)};
  advertisement.setServiceData(BleUuid::from16(0xFD50), fd50);
  // The careful client: MD5 and CBC fetched once, one digest and one cipher context reused for every
  // advert, only the key and IV set per advert.
  EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
  EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  EVP_MD_CTX* digestCtx = EVP_MD_CTX_new();
  EVP_CIPHER_CTX* cipherCtx = EVP_CIPHER_CTX_new();
  uint8_t key[16];
  // One spare block beyond the input, as OpenSSL asks of an output buffer; allocated once, outside
  // the timed loop.
  Bytes plain(encrypted.size() + 16);
  auto careful = [&] {
    unsigned int size = 0;
    EVP_DigestInit_ex2(digestCtx, md5, nullptr);
    EVP_DigestUpdate(digestCtx, fd50.data(), fd50.size());
    EVP_DigestFinal_ex(digestCtx, key, &size);
    int n = 0, t = 0;
    EVP_CipherInit_ex2(cipherCtx, cbc, key, key, 0, nullptr);
    // The encrypted uuid carries no padding. With padding on, the final call would read its last
    // byte, 'f' (0x66), as a padding length above 16 and fail.
    EVP_CIPHER_CTX_set_padding(cipherCtx, 0);
    EVP_CipherUpdate(cipherCtx, plain.data(), &n, encrypted.data(), static_cast<int>(encrypted.size()));
    EVP_CipherFinal_ex(cipherCtx, plain.data() + n, &t);
    benchmark::DoNotOptimize(plain.data());
  };
  bleFrameTimeAgainst(
      state,
      [&] {
        for (int i = 0; i < 1000; ++i) careful();
      },
      [&] {
        for (int i = 0; i < 1000; ++i) benchmark::DoNotOptimize(VanyxBLEDevInfoInterpreter::getBLEDeviceBroadcastInfo(advertisement));
      });
  // The baseline lambda borrows these by reference, so they are released only after the timing has
  // returned. Fetched algorithms belong to the caller and need their own free.
  EVP_CIPHER_CTX_free(cipherCtx);
  EVP_MD_CTX_free(digestCtx);
  EVP_CIPHER_free(cbc);
  EVP_MD_free(md5);
}

BENCHMARK(BM_BleAdvInterpretV4);

// ---- DPs ----

void BM_BleDpKvlRoundTrip(benchmark::State& state) {
  VanyxBLESchemaDict schema;
  Value dps = Value::object();
  for (int id = 1; id <= 50; ++id) {
    // Odd ids are booleans and even ids are numbers, 25 of each: id 1 gives true, id 50 gives 500.
    // The baseline repeats this rule and must change with it.
    const bool isValue = id % 2 == 0;
    schema[std::to_string(id)] = VanyxBLESchemaModel::fromJson(
        Value{{"id", std::to_string(id)}, {"type", "obj"}, {"property", {{"type", isValue ? "value" : "bool"}}}});
    dps[std::to_string(id)] = isValue ? Value(id * 10) : Value(true);
  }
  bleFrameTimeAgainst(
      state,
      [&] {
        Value built = Value::object();
        for (int id = 1; id <= 50; ++id) built[std::to_string(id)] = id % 2 == 0 ? Value(id * 10) : Value(true);
        benchmark::DoNotOptimize(built);
      },
      [&] {
        VanyxKlvList list;
        VanyxBLEDpKvlService::dps_2_KvlListWithDps(dps, &schema, 4, [&](uint32_t id, uint8_t type, const void* value, size_t length) {
          // Ids 1 to 50 fit the one-byte id; an id above 255 would be cut by this cast.
          sec_make_klv_list(list, static_cast<uint8_t>(id), type, value, static_cast<uint16_t>(length));
        });
        Bytes bytes;
        // Writing and parsing must use the same length form, or the parser would misplace the
        // field boundaries.
        sec_klvlist_2_data(list, bytes, kVanyxKlvTwoByteLengthForm);
        benchmark::DoNotOptimize(VanyxBLEDpKvlService::sec_kvlList_2_Dps(bytes, &schema, kVanyxKlvTwoByteLengthForm));
      });
}
BENCHMARK(BM_BleDpKvlRoundTrip);

}  // namespace
}  // namespace vanyx
