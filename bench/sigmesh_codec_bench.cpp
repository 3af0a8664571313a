// The SIG mesh DP codec against the least any codec must do ("ratio" = codec / baseline): a DP dictionary of
// 1, 10 or 50 "value" DPs turned into vendor DP records in schema order, against iterating the same
// dictionary and copying four bytes per DP; and those records read back into a DP dictionary, against
// walking the same bytes and copying each value into a dictionary.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/time_against.h"
#include "mesh/sig_manager/sig_mesh_publish_codec.h"
#include "mesh/sig_manager/sig_mesh_report_codec.h"

namespace vanyx {
namespace {

struct SigCodecBenchInput {
  VanyxSmartSchemaModelList schemas;
  Value dps = Value::object();
};

SigCodecBenchInput sigCodecBenchInput(int count) {
  SigCodecBenchInput in;
  auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
  property->setType("value");
  for (int i = 1; i <= count; ++i) {
    auto schema = std::make_shared<VanyxSmartSchemaModel>();
    schema->setDpId(std::to_string(i));
    schema->setCode("dp_" + std::to_string(i));
    schema->setType("obj");
    schema->setProperty(property);
    in.schemas.push_back(schema);
    in.dps[std::to_string(i)] = i * 37;
  }
  return in;
}

void BM_SigMeshDpsToVendorRecords(benchmark::State& state) {
  const auto in = sigCodecBenchInput(static_cast<int>(state.range(0)));
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        Bytes out;
        for (const auto& [id, value] : in.dps.items()) {
          const auto v = static_cast<uint32_t>(value.get<int64_t>());
          const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                                    static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
          out.insert(out.end(), bytes, bytes + 4);
        }
        benchmark::DoNotOptimize(out);
      },
      [&] {
        Bytes out;
        std::vector<std::string> refusals;
        for (const auto& schema : in.schemas) {
          const auto it = in.dps.find(schema->dpId());
          if (it != in.dps.end()) vanyxsdk_sigMeshAppendVendorRecord(*schema, *it, out, refusals);
        }
        benchmark::DoNotOptimize(out);
      });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_SigMeshDpsToVendorRecords)->Arg(1)->Arg(10)->Arg(50);

void BM_SigMeshVendorRecordsToDps(benchmark::State& state) {
  const auto in = sigCodecBenchInput(static_cast<int>(state.range(0)));
  Bytes records;
  std::vector<std::string> refusals;
  for (const auto& schema : in.schemas) vanyxsdk_sigMeshAppendVendorRecord(*schema, in.dps[schema->dpId()], records, refusals);
  const auto perCall = bench::timeAgainst(
      state,
      [&] {
        Value out = Value::object();
        for (size_t i = 0; i + 6 <= records.size(); i += 6) {
          const uint32_t v = static_cast<uint32_t>(records[i + 2]) << 24 | records[i + 3] << 16 |
                             records[i + 4] << 8 | records[i + 5];
          out[std::to_string(records[i])] = v;
        }
        benchmark::DoNotOptimize(out);
      },
      [&] {
        Value out = vanyxsdk_sigMeshDecodeVendorRecords(records, in.schemas);
        benchmark::DoNotOptimize(out);
      });
  state.counters["ratio"] = perCall.ratio();
}
BENCHMARK(BM_SigMeshVendorRecordsToDps)->Arg(1)->Arg(10)->Arg(50);

}  // namespace
}  // namespace vanyx
