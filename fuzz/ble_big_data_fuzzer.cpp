// Feeds a device's stored-record frames to their parsers. Input: a mode byte, then the bytes. Mode % 6: 0 a
// summary answer, 1 a block answer, 2 a package, 3 a sync request, 4 a fetched data set parsed into records
// and data points and filtered by a schema of every kind, 5 block assembly: an 11-byte block answer, then
// package frames each behind a length byte, placed, joined and checked as the transfer does. Any crash or
// sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "ble/report/big_data/ble_big_data_frames.h"
#include "ble/report/big_data/ble_big_data_report_manager.h"

using namespace vanyx;

namespace {

const VanyxSmartSchemaModelList& fuzzSchema() {
  static const VanyxSmartSchemaModelList schema =
      vanyxSchemaModelsFromJSON(Value::parse(
          R"([{"id":1,"mode":"rw","type":"obj","property":{"type":"bool"}},)"
          R"({"id":2,"mode":"ro","type":"obj","property":{"type":"value","min":0,"max":100}},)"
          R"({"id":3,"mode":"rw","type":"obj","property":{"type":"enum","range":["a","b","c"]}},)"
          R"({"id":4,"mode":"rw","type":"raw","property":{"type":"raw"}},)"
          R"({"id":5,"mode":"rw","type":"obj","property":{"type":"string","maxlen":4}},)"
          R"({"id":6,"mode":"rw","type":"obj","property":{"type":"bitmap","maxlen":8}}])"))
          .value_or(VanyxSmartSchemaModelList{});
  return schema;
}

std::shared_ptr<const VanyxBLESchemaDict> fuzzSchemaDict() {
  static const auto dict = [] {
    auto d = std::make_shared<VanyxBLESchemaDict>();
    VanyxBLESchemaModel e;
    e.dpId = "3";
    e.type = "obj";
    e.property.type = "enum";
    e.property.range = {"a", "b", "c"};
    (*d)["3"] = e;
    return std::shared_ptr<const VanyxBLESchemaDict>(d);
  }();
  return dict;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 6;
  const Bytes input(data + 1, data + size);
  switch (mode) {
    case 0: (void)VanyxBLEBigDataSummaryModel::initWithData(input).blockCount(); break;
    case 1: (void)VanyxBLEBigDataBlockModel::initWithData(input).packageCount(); break;
    case 2: (void)VanyxBLEBigDataPackageModel::initWithData(input); break;
    case 3: (void)VanyxBLEBigDataRequestSyncModel::initWithData(input); break;
    case 4: {
      const Value records = VanyxBLEBigDataReportManager::analysisCacheData(input, fuzzSchemaDict(), "fuzz", fuzzSchema());
      (void)records.dump();
      break;
    }
    default: {
      if (input.size() < 11) break;
      auto block = VanyxBLEBigDataBlockModel::initWithData(Bytes(input.begin(), input.begin() + 11));
      size_t at = 11;
      while (at < input.size()) {
        const size_t n = input[at++];
        const size_t end = std::min(input.size(), at + n);
        (void)block.place(VanyxBLEBigDataPackageModel::initWithData(Bytes(input.begin() + at, input.begin() + end)));
        at = end;
      }
      if (block.isComplete()) {
        const Bytes joined = block.joinedData();
        (void)crc16Int(joined.data(), static_cast<int64_t>(joined.size()));
      }
      break;
    }
  }
  return 0;
}
