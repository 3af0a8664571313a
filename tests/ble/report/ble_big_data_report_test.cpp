// Stored-record reporting against the test cloud: record and data-point parsing with the schema filter,
// groups of 100 sent one after another, a failing group, the app's own upload, and the waiting-groups
// document across failures and restarts.
#include "ble_report_fixture.h"

#include "ble/manager/ble_local_encryption.h"
#include "ble/report/big_data/ble_big_data_report_filter.h"
#include "ble/report/big_data/ble_big_data_report_manager.h"
#include "ble/report/big_data/ble_tld_model.h"
#include "ble/session/device_info.h"
#include "foundation/hex.h"

namespace vanyx::blemanagertest {
namespace {

// 1 bool, 2 value 0..100, 3 enum, 4 raw, 5 text of at most 4 characters.
constexpr const char* kRecordSchema =
    R"([{"id":1,"code":"on","mode":"rw","type":"obj","property":{"type":"bool"}},)"
    R"({"id":2,"code":"level","mode":"ro","type":"obj","property":{"type":"value","min":0,"max":100}},)"
    R"({"id":3,"code":"speed","mode":"rw","type":"obj","property":{"type":"enum","range":["low","mid","high"]}},)"
    R"({"id":4,"code":"blob","mode":"rw","type":"raw","property":{"type":"raw"}},)"
    R"({"id":5,"code":"tag","mode":"rw","type":"obj","property":{"type":"string","maxlen":4}}])";

constexpr const char* kRecordDevId = "dev-records";

// A record of the short header: type, len, the 4-byte time, the data points.
Bytes shortRecord(uint32_t time, const Bytes& points, uint8_t type = 1) {
  const size_t len = 4 + points.size();
  Bytes r{type, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len), static_cast<uint8_t>(time >> 24),
          static_cast<uint8_t>(time >> 16), static_cast<uint8_t>(time >> 8), static_cast<uint8_t>(time)};
  r.insert(r.end(), points.begin(), points.end());
  return r;
}

Bytes hex(const char* text) { return vanyxsdk_dataFromHexString(text); }

class RecordingLocalData : public VanyxSmartBLELocalDataDelegate {
 public:
  std::optional<bool> isBigDataReportApp(const std::string& devId) override {
    std::lock_guard lock(mutex);
    asked.push_back(devId);
    return true;
  }
  std::mutex mutex;
  std::vector<std::string> asked;
};

class HandingLocalData : public RecordingLocalData {
 public:
  void reportBigDataChannelDic(const Value& postData) override {
    std::lock_guard lock(mutex);
    handed.push_back(postData);
  }
  std::vector<Value> handed;
};

class BleBigDataReportTest : public BleReportTest {
 protected:
  void SetUp() override {
    BleReportTest::SetUp();
    auto model = reportDevice(kRecordDevId);
    model->setSchema(kRecordSchema);
    model->setSchemaArray(vanyxSchemaModelsFromJSON(Value::parse(kRecordSchema)).value_or(VanyxSmartSchemaModelList{}));
    session = VanyxBLEDeviceInfo::initWithUUID(model->uuid(), "");
    session->updateFields([](VanyxBLEDeviceFields& f) { f.devId = kRecordDevId; });
    session->configSchemaDict(Value::parse(kRecordSchema));
    reporter = std::make_shared<VanyxBLEBigDataReportManager>(session);
  }
  void TearDown() override {
    manager().setLocalDataDelegate({});
    BleReportTest::TearDown();
  }
  // Reports `data`; answers the outcome (0 success, else the error code) once it came.
  int64_t report(const Bytes& data, Value* records = nullptr, std::vector<int>* progress = nullptr) {
    auto outcome = std::make_shared<std::atomic<int64_t>>(-1);
    auto seen = std::make_shared<std::pair<std::mutex, std::vector<int>>>();
    auto got = std::make_shared<Value>();
    reporter->reportDpsData(
        data,
        [seen](float p) {
          std::lock_guard lock(seen->first);
          seen->second.push_back(static_cast<int>(p));
        },
        [got](const Value& r) { *got = r; }, [outcome] { *outcome = 0; },
        [outcome](const VanyxError& e) { *outcome = e.code; });
    EXPECT_TRUE(pacedUntil([&] { return outcome->load() != -1; }));
    if (records) *records = *got;
    if (progress) {
      std::lock_guard lock(seen->first);
      *progress = seen->second;
    }
    return outcome->load();
  }
  Bytes records(size_t n) {
    Bytes all;
    for (size_t i = 0; i < n; ++i) {
      auto r = shortRecord(static_cast<uint32_t>(1000 + i), hex("01 01 00 01 01"));
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  }
  std::optional<Value> waiting() {
    return VanyxBLELocalEncryption::getLocalEncryptionDocumentData(kVanyxBLEBigDataDocument);
  }

  VanyxBLEDevicePtr session;
  std::shared_ptr<VanyxBLEBigDataReportManager> reporter;
};

TEST_F(BleBigDataReportTest, RecordsAndDataPointsParseAndFilterByTheSchema) {
  const Value none = Value::object();
  struct Case {
    const char* name;
    Bytes data;
    Value dps;  // of the only record; null: no record
  } cases[] = {
      {"the data points of a short record", shortRecord(7, hex("01 01 00 01 01 02 02 00 04 00 00 00 0A")),
       Value{{"1", true}, {"2", 10}}},
      {"three leading zeros", [] {
         Bytes d{0, 0, 0};
         auto r = shortRecord(7, hex("01 01 00 01 00"));
         d.insert(d.end(), r.begin(), r.end());
         return d;
       }(), Value{{"1", false}}},
      {"fifteen leading zeros", Bytes(15, 0), Value()},
      {"a long-header record with time only", hex("02 000C 010203040506 0004 00000007"), none},
      {"enum inside its range", shortRecord(7, hex("03 04 00 01 01")), Value{{"3", "mid"}}},
      {"enum outside its range", shortRecord(7, hex("03 04 00 01 03")), none},
      {"types 5 and 11 have no conversion", shortRecord(7, hex("01 05 00 01 01 02 0B 00 01 05")), none},
      {"a value out of its limits", shortRecord(7, hex("02 02 00 04 00 00 00 FF")), none},
      {"a raw value", shortRecord(7, hex("04 00 00 02 AB CD")), Value{{"4", "q80="}}},
      {"text too long, text fitting", shortRecord(7, hex("05 03 00 05 6162636465")), none},
      {"no schema entry", shortRecord(7, hex("09 01 00 01 01")), none},
      {"a record cut short", hex("01 0014 00000007 01 01 00 01 01"), Value{{"1", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value parsed = reporter->analysisCacheData(c.data);
    if (c.dps.is_null()) {
      EXPECT_TRUE(parsed.empty());
      continue;
    }
    ASSERT_EQ(parsed.size(), 1u);
    EXPECT_EQ(parsed[0]["dpsTime"], "7");
    EXPECT_EQ(parsed[0]["dps"], c.dps);
  }
  // Two records one after the other, the second's time read as a signed number.
  Bytes two = shortRecord(1, hex("01 01 00 01 01"));
  auto second = shortRecord(0xFFFFFFFF, hex("05 03 00 02 6869"));
  two.insert(two.end(), second.begin(), second.end());
  const Value parsed = reporter->analysisCacheData(two);
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[1], (Value{{"dpsTime", "-1"}, {"dps", {{"5", "hi"}}}}));
  // The filter on its own: read-only DPs are left out for publishing, and an illegal entry sets 3005.
  std::optional<VanyxError> error;
  auto schema = vanyxSchemaModelsFromJSON(Value::parse(kRecordSchema)).value_or(VanyxSmartSchemaModelList{});
  EXPECT_EQ(VanyxBLEBigDataReportFilter::filter(Value{{"2", 5}, {"1", true}}, kRecordDevId, schema, true, &error),
            (Value{{"1", true}}));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, 3005);
  EXPECT_TRUE(VanyxBLEBigDataReportFilter::isRawError("abc"));
  EXPECT_TRUE(VanyxBLEBigDataReportFilter::isRawError("zz"));
  EXPECT_FALSE(VanyxBLEBigDataReportFilter::isRawError("AB0f"));
}

TEST_F(BleBigDataReportTest, GroupsOfAHundredGoOneAfterAnotherAndAFailedGroupFailsTheReport) {
  Value seen;
  std::vector<int> progress;
  EXPECT_EQ(report(records(250), &seen, &progress), 0);
  EXPECT_EQ(seen.size(), 250u);
  EXPECT_EQ(progress, (std::vector<int>{33, 66, 100}));
  auto calls = reports.calls(kBatch);
  ASSERT_EQ(calls.size(), 3u);
  for (size_t g = 0; g < 3; ++g) {
    EXPECT_EQ(calls[g].version, "1.0");
    EXPECT_EQ(calls[g].postData["devId"], kRecordDevId);
    EXPECT_EQ(calls[g].postData["gwId"], kRecordDevId);
    EXPECT_EQ(calls[g].postData["batchDps"].size(), g < 2 ? 100u : 50u);
    EXPECT_EQ(calls[g].postData["batchDps"][0]["dpsTime"], std::to_string(1000 + 100 * g));
  }
  // Exactly 100 make one call; none makes no call and succeeds.
  reports.clearCalls();
  EXPECT_EQ(report(records(100)), 0);
  EXPECT_EQ(reports.calls(kBatch).size(), 1u);
  reports.clearCalls();
  EXPECT_EQ(report(Bytes{}, &seen), 0);
  EXPECT_TRUE(seen.is_array() && seen.empty());
  EXPECT_EQ(reports.calls(kBatch).size(), 0u);

  // The second group fails: the third is not sent and the report fails with 6.
  reports.queue(kBatch, {Outcome::success, Outcome::otherCode});
  EXPECT_EQ(report(records(250)), kVanyxBLEBigDataUploadFailedCode);
  waitForCloud();
  EXPECT_EQ(reports.calls(kBatch).size(), 2u);
}

TEST_F(BleBigDataReportTest, TheAppTakesTheUploadWithOrWithoutTakingTheGroups) {
  auto handing = std::make_shared<HandingLocalData>();
  manager().setLocalDataDelegate(handing);
  EXPECT_EQ(report(records(150)), 0);
  {
    std::lock_guard lock(handing->mutex);
    ASSERT_EQ(handing->handed.size(), 2u);
    EXPECT_EQ(handing->handed[1]["batchDps"].size(), 50u);
    EXPECT_EQ(handing->asked, (std::vector<std::string>{kRecordDevId}));
  }
  // Claimed but not taken: the groups are dropped and the report still succeeds.
  auto claiming = std::make_shared<RecordingLocalData>();
  manager().setLocalDataDelegate(claiming);
  EXPECT_EQ(report(records(3)), 0);
  waitForCloud();
  EXPECT_EQ(reports.calls(kBatch).size(), 0u);
}

TEST_F(BleBigDataReportTest, WaitingGroupsLeaveTheDocumentOnlyOnceUploaded) {
  const Value group = reporter->analysisCacheData(records(120));
  reporter->saveOfflineData(Value{{"devId", kRecordDevId}, {"batchDps", group}});
  auto done = [&](bool wait) {
    auto ended = std::make_shared<std::atomic<bool>>(false);
    reporter->uploadOffileData([ended] { *ended = true; });
    if (wait) { EXPECT_TRUE(pacedUntil([&] { return ended->load(); })); }
  };
  // The second of two calls fails: only the first group's 100 records leave.
  reports.queue(kBatch, {Outcome::success, Outcome::otherCode});
  done(true);
  ASSERT_TRUE(waiting());
  EXPECT_EQ((*waiting())[kRecordDevId].size(), 20u);
  EXPECT_EQ((*waiting())[kRecordDevId][0]["dpsTime"], "1100");

  // The SDK stops while the call is out: the records are still there in the next process.
  reports.queue(kBatch, {Outcome::silence});
  done(false);
  ASSERT_TRUE(testbed::waitUntil([&] { return reports.silentCount() == 1; }));
  fixture.simulateRestart();
  reports.releaseSilent(Outcome::otherCode);
  fixture.startSdk();
  ASSERT_TRUE(signIn(kEmail, kPassword));
  ASSERT_TRUE(waiting());
  EXPECT_EQ((*waiting())[kRecordDevId].size(), 20u);

  // A successful upload empties the device's entry.
  done(true);
  ASSERT_TRUE(waiting());
  EXPECT_FALSE(waiting()->contains(kRecordDevId));
}

}  // namespace
}  // namespace vanyx::blemanagertest
