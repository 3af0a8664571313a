// Stored-record reads: parsing and schema-filtering a 64 KB data set (records of three data points) against
// one CRC-32 pass over the same bytes, which a read computes anyway; and assembling 64 KB from its packages
// (placed by index, joined, CRC-16 checked and hex-encoded as the block cache keeps it; the sealed write is
// not timed) against the CRC-16 of the same bytes alone. "ratio" = the work's time / the baseline's time: a
// lower bound of the cost, as the baselines do only part of the work. "ratio_by_hand" = the work's time /
// the same work written by hand for these records (the CRC, each record's header and data points read into
// the same JSON records with their range checks; the packages copied into place, the CRC-16 and the hex
// text), what a careful client could do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "ble/report/big_data/ble_big_data_frames.h"
#include "ble/report/big_data/ble_big_data_report_manager.h"
#include "foundation/crypto/crc.h"
#include "foundation/hex.h"

namespace vanyx {
namespace {

constexpr size_t kBigDataBenchBytes = 64 * 1024;
constexpr uint16_t kBigDataBenchBlock = 4096;
constexpr uint16_t kBigDataBenchPackage = 128;

// Records of a bool, a value and an enum (25 bytes each) until 64 KB are (nearly) filled.
Bytes bigDataBenchSet() {
  Bytes out;
  for (uint32_t i = 0; out.size() + 25 <= kBigDataBenchBytes; ++i) {
    const Bytes r{0x01, 0x00, 0x16, static_cast<uint8_t>(i >> 24), static_cast<uint8_t>(i >> 16),
                  static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i),
                  0x01, 0x01, 0x00, 0x01, static_cast<uint8_t>(i & 1),
                  0x02, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, static_cast<uint8_t>(i % 100),
                  0x03, 0x04, 0x00, 0x01, static_cast<uint8_t>(i % 3)};
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

// The records of the data set read by hand: the CRC-32 a read computes, then per record its 3-byte header and
// 4-byte time, and per data point its id, type, 2-byte length and value, checked against the three data
// points' schema (a bool, a value of 0 to 100, an enum of three) into the same JSON form.
Value bigDataRecordsByHand(const Bytes& data) {
  benchmark::DoNotOptimize(vanyxsdk_crc32(data));
  static const char* const kRange[] = {"a", "b", "c"};
  Value records = Value::array();
  size_t at = 0;
  while (data.size() - at >= 3) {
    const size_t len = (size_t{data[at + 1]} << 8) | data[at + 2];
    const size_t end = std::min(data.size(), at + 3 + len);
    size_t p = at + 3;
    if (end - p < 4) break;
    const uint32_t time = (uint32_t{data[p]} << 24) | (uint32_t{data[p + 1]} << 16) | (uint32_t{data[p + 2]} << 8) |
                          data[p + 3];
    p += 4;
    Value dps = Value::object();
    while (end - p >= 4) {
      const uint8_t id = data[p];
      const uint8_t type = data[p + 1];
      const size_t vlen = (size_t{data[p + 2]} << 8) | data[p + 3];
      p += 4;
      if (end - p < vlen) break;
      uint32_t v = 0;
      for (size_t k = 0; k < vlen && k < 4; ++k) v = (v << 8) | data[p + k];
      const std::string key = std::to_string(id);
      if (type == 1) {
        dps[key] = v != 0;
      } else if (type == 2 && v <= 100) {
        dps[key] = v;
      } else if (type == 4 && v < 3) {
        dps[key] = kRange[v];
      }
      p += vlen;
    }
    records.push_back(Value{{"dps", std::move(dps)}, {"dpsTime", time}});
    at += 3 + len;
  }
  return records;
}

double bigDataSeconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BleBigDataParseAndFilter(benchmark::State& state) {
  const Bytes data = bigDataBenchSet();
  const auto schema = vanyxSchemaModelsFromJSON(Value::parse(
                          R"([{"id":1,"mode":"rw","type":"obj","property":{"type":"bool"}},)"
                          R"({"id":2,"mode":"ro","type":"obj","property":{"type":"value","min":0,"max":100}},)"
                          R"({"id":3,"mode":"rw","type":"obj","property":{"type":"enum","range":["a","b","c"]}}])"))
                          .value_or(VanyxSmartSchemaModelList{});
  auto dict = std::make_shared<VanyxBLESchemaDict>();
  (*dict)["3"].property.range = {"a", "b", "c"};
  const std::shared_ptr<const VanyxBLESchemaDict> schemaDict = dict;
  double parseSeconds = 0, crcSeconds = 0, handSeconds = 0;
  size_t records = 0, handRecords = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    const Value parsed = VanyxBLEBigDataReportManager::analysisCacheData(data, schemaDict, "bench", schema);
    parseSeconds += bigDataSeconds(start);
    records = parsed.size();
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(vanyxsdk_crc32(data));
    crcSeconds += bigDataSeconds(start);
    start = std::chrono::steady_clock::now();
    const Value byHand = bigDataRecordsByHand(data);
    handSeconds += bigDataSeconds(start);
    handRecords = byHand.size();
  }
  state.counters["records"] = static_cast<double>(records);
  state.counters["records_by_hand"] = static_cast<double>(handRecords);
  state.counters["ratio"] = crcSeconds > 0 ? parseSeconds / crcSeconds : 0;
  state.counters["ratio_by_hand"] = handSeconds > 0 ? parseSeconds / handSeconds : 0;
}
BENCHMARK(BM_BleBigDataParseAndFilter)->Unit(benchmark::kMillisecond);

void BM_BleBigDataBlockAssembly(benchmark::State& state) {
  Bytes data(kBigDataBenchBytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  // The package frames of every block, as the device sends them.
  std::vector<std::pair<Bytes, std::vector<Bytes>>> blocks;
  for (size_t from = 0, b = 0; from < data.size(); from += kBigDataBenchBlock, ++b) {
    const Bytes block(data.begin() + static_cast<std::ptrdiff_t>(from),
                      data.begin() + static_cast<std::ptrdiff_t>(from + kBigDataBenchBlock));
    const uint16_t crc = crc16Int(block.data(), static_cast<int64_t>(block.size()));
    Bytes answer{1, 3, 0, static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b), kBigDataBenchBlock >> 8,
                 kBigDataBenchBlock & 0xFF, 0, kBigDataBenchPackage, static_cast<uint8_t>(crc >> 8),
                 static_cast<uint8_t>(crc)};
    std::vector<Bytes> packages;
    for (size_t at = 0, k = 0; at < block.size(); at += kBigDataBenchPackage, ++k) {
      Bytes p{1, 3, static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b), static_cast<uint8_t>(k >> 8),
              static_cast<uint8_t>(k), 0, kBigDataBenchPackage};
      p.insert(p.end(), block.begin() + static_cast<std::ptrdiff_t>(at),
               block.begin() + static_cast<std::ptrdiff_t>(at + kBigDataBenchPackage));
      p.insert(p.end(), {0, 0});
      packages.push_back(std::move(p));
    }
    blocks.emplace_back(std::move(answer), std::move(packages));
  }
  double assemblySeconds = 0, crcSeconds = 0, handSeconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string stored;
    for (const auto& [answer, packages] : blocks) {
      auto block = VanyxBLEBigDataBlockModel::initWithData(answer);
      for (const auto& p : packages) block.place(VanyxBLEBigDataPackageModel::initWithData(p));
      const Bytes joined = block.joinedData();
      const uint16_t crc = crc16Int(joined.data(), static_cast<int64_t>(joined.size()));
      if (block.isComplete() && block.dataCrc16 == Bytes{static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}) {
        stored += vanyxsdk_hexString(joined);
      }
    }
    assemblySeconds += bigDataSeconds(start);
    benchmark::DoNotOptimize(stored);
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(crc16Int(data.data(), static_cast<int64_t>(data.size())));
    crcSeconds += bigDataSeconds(start);
    // By hand: each package's payload copied to its index's place, the block's CRC-16 compared, the hex text.
    start = std::chrono::steady_clock::now();
    std::string byHand;
    for (const auto& [answer, packages] : blocks) {
      Bytes joined(kBigDataBenchBlock);
      for (const auto& p : packages) {
        const size_t index = (size_t{p[4]} << 8) | p[5];
        const size_t length = (size_t{p[6]} << 8) | p[7];
        std::copy(p.begin() + 8, p.begin() + 8 + static_cast<std::ptrdiff_t>(length),
                  joined.begin() + static_cast<std::ptrdiff_t>(index * kBigDataBenchPackage));
      }
      const uint16_t crc = crc16Int(joined.data(), static_cast<int64_t>(joined.size()));
      if (answer[9] == static_cast<uint8_t>(crc >> 8) && answer[10] == static_cast<uint8_t>(crc)) {
        byHand += vanyxsdk_hexString(joined);
      }
    }
    handSeconds += bigDataSeconds(start);
    benchmark::DoNotOptimize(byHand);
  }
  state.counters["ratio"] = crcSeconds > 0 ? assemblySeconds / crcSeconds : 0;
  state.counters["ratio_by_hand"] = handSeconds > 0 ? assemblySeconds / handSeconds : 0;
}
BENCHMARK(BM_BleBigDataBlockAssembly)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vanyx
