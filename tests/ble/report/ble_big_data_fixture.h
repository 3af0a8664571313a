// The fixture of the stored-record transfer suites: a connected simulated Security device holding data sets
// in its record store, the device's cached record with a schema of one bool DP, the test cloud's report APIs,
// and a recorder of one read's blocks.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "ble/report/big_data/ble_big_data_cache.h"
#include "ble/report/big_data/ble_big_data_manager.h"
#include "ble/report/big_data/smart_ble_manager_big_data.h"
#include "ble_dispatcher_fixture.h"
#include "platform/http/http_session.h"
#include "testbed/ble/security_big_data_store.h"
#include "testbed/cloud/world_ble_reports.h"

namespace vanyx::bledispatchtest {

using testbed::SecurityBigDataStore;

inline constexpr const char* kBigDataSchema = R"([{"id":1,"code":"on","mode":"rw","type":"obj","property":{"type":"bool"}}])";
inline constexpr uint8_t kBigDataType = 3;

// What one read's blocks heard.
struct BigDataRead {
  std::mutex mutex;
  std::vector<int> progress;
  std::vector<int> upload;
  std::optional<Value> records;
  std::optional<Value> result;
  std::optional<VanyxError> error;
  int outcomes = 0;
  bool onMain = true;
  int64_t code() {
    std::lock_guard lock(mutex);
    return error ? error->code : 0;
  }
};

class BleBigDataTransferTest : public BleDispatcherTest {
 protected:
  void SetUp() override {
    BleDispatcherTest::SetUp();
    link = connected();
    cacheOwnRecord([](VanyxSmartDeviceModel& m) {
      m.setSchema(kBigDataSchema);
      m.setSchemaArray(vanyxSchemaModelsFromJSON(Value::parse(kBigDataSchema)).value_or(VanyxSmartSchemaModelList{}));
      m.setDeviceType(1);
    });
    link.peer->setBigDataStore(store);
  }
  void TearDown() override {
    reports.releaseSilent();
    flush();
  }

  // `records` records of DP 1 behind zero bytes, `total` bytes in all.
  static Bytes dataSet(size_t records, size_t total, uint32_t firstTime = 500) {
    Bytes body;
    for (size_t i = 0; i < records; ++i) {
      auto r = SecurityBigDataStore::record(1, static_cast<uint32_t>(firstTime + i), {{1, 1, Bytes{static_cast<uint8_t>(i % 2)}}});
      body.insert(body.end(), r.begin(), r.end());
    }
    Bytes out(total > body.size() ? total - body.size() : 0, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
  }
  // 2 blocks of 4 packages: 8 zero bytes and 10 records of 12 bytes.
  void holdTwoBlocks(uint8_t flag = 0) {
    SecurityBigDataStore::DataSet set;
    set.data = dataSet(10, 128);
    set.flag = flag;
    store->setDataSet(kBigDataType, set);
  }
  std::shared_ptr<BigDataRead> read(const std::string& command = "start", int type = kBigDataType) {
    auto r = std::make_shared<BigDataRead>();
    postBleBigDataChannel(
        VanyxSmartBLEManager::sharedInstance(), keys.devId, Value{{"type", type}, {"command", command}},
        [r](float p) {
          std::lock_guard lock(r->mutex);
          r->progress.push_back(static_cast<int>(p));
        },
        [r](const Value& records) {
          std::lock_guard lock(r->mutex);
          r->records = records;
        },
        [r](float p) {
          std::lock_guard lock(r->mutex);
          r->upload.push_back(static_cast<int>(p));
        },
        [r](const Value& result) {
          std::lock_guard lock(r->mutex);
          r->result = result;
          r->onMain = r->onMain && isMainThread();
          ++r->outcomes;
        },
        [r](const VanyxError& e) {
          std::lock_guard lock(r->mutex);
          r->error = e;
          r->onMain = r->onMain && isMainThread();
          ++r->outcomes;
        });
    return r;
  }
  bool ended(const std::shared_ptr<BigDataRead>& r) {
    return pacedUntil([&] {
      std::lock_guard lock(r->mutex);
      return r->outcomes > 0;
    });
  }
  int outcomesOf(const std::shared_ptr<BigDataRead>& r) {
    std::lock_guard lock(r->mutex);
    return r->outcomes;
  }
  // Until no cloud call is in flight and what their answers queued has run.
  void waitForCloud() {
    for (int quiet = 0; quiet < 3;) {
      testbed::waitUntil([] { return HttpSession::shared()->activeCount() == 0; }, std::chrono::seconds(20));
      flush();
      quiet = HttpSession::shared()->activeCount() == 0 ? quiet + 1 : 0;
    }
  }
  std::optional<VanyxBLEBigDataCacheInfo> cached() { return VanyxBLEBigDataCache::sharedInstance().cacheInfoWithUUID(keys.uuid); }
  // A package frame of block `block`, package `k`, with `data`.
  static Bytes package(int block, int k, const Bytes& data) {
    Bytes p{0x01, kBigDataType, static_cast<uint8_t>(block >> 8), static_cast<uint8_t>(block),
            static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k), static_cast<uint8_t>(data.size() >> 8),
            static_cast<uint8_t>(data.size())};
    p.insert(p.end(), data.begin(), data.end());
    p.insert(p.end(), {0, 0});
    return p;
  }

  SecretLink link;
  std::shared_ptr<SecurityBigDataStore> store = std::make_shared<SecurityBigDataStore>();
  testbed::WorldBleReports reports{sdk.cloud()};
  static constexpr const char* kBatch = testbed::WorldBleReports::kBatchReportApi;
};

}  // namespace vanyx::bledispatchtest
