// The sub-device list report read byte for byte: the header, records back to back with their whole
// encrypted data, a record cut off, a count of 0, firmware entries, the sorting of records into online,
// offline and not-activated sub-devices, and the node-info block.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ble/wifi_pairing/sub_devices/fitting_util.h"
#include "device_model/records/device_model.h"

namespace vanyx {
namespace {

// One record: uuid, status, id type, product id, short id (2 bytes), firmware info, encryption type and data.
Bytes subDeviceRecord(const std::string& uuid, uint8_t status, const std::string& pid, Bytes shortId, Bytes fw,
                      uint8_t encType, Bytes enc) {
  Bytes out{static_cast<uint8_t>(uuid.size())};
  out.insert(out.end(), uuid.begin(), uuid.end());
  out.push_back(status);
  out.push_back(0x00);
  out.push_back(static_cast<uint8_t>(pid.size()));
  out.insert(out.end(), pid.begin(), pid.end());
  out.insert(out.end(), shortId.begin(), shortId.end());
  out.push_back(static_cast<uint8_t>(fw.size()));
  out.insert(out.end(), fw.begin(), fw.end());
  out.push_back(encType);
  out.push_back(static_cast<uint8_t>(enc.size()));
  out.insert(out.end(), enc.begin(), enc.end());
  return out;
}

Bytes subDeviceReport(Bytes attach, uint8_t count, const std::vector<Bytes>& records) {
  Bytes out{0x01, static_cast<uint8_t>(attach.size())};
  out.insert(out.end(), attach.begin(), attach.end());
  out.push_back(count);
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(BleSubDeviceReportTest, ThreeRecordsBackToBackKeepTheirWholeEncryptedData) {
  const Bytes report = subDeviceReport(
      {0x0A, 0x0B}, 3,
      {subDeviceRecord("acc-one", 1, "pidA", {0x00, 0x00}, {}, 1, {0xAA, 0xBB, 0xCC}),
       subDeviceRecord("acc-two", 1, "pidB", {0x1A, 0x2B}, {1, 2, 3, 4, 5, 6, 7}, 2, {0x01}),
       subDeviceRecord("acc-three", 0, "pidC", {0x00, 0x07}, {}, 0, {})});
  auto read = VanyxBLEFittingUtil::readReport(report);
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->truncated);
  EXPECT_EQ(read->header.version, "01");
  EXPECT_EQ(read->header.attach_len, 2u);
  EXPECT_EQ(read->header.attach_data, "0a0b");
  EXPECT_EQ(read->header.accessory_num, 3u);
  ASSERT_EQ(read->records.size(), 3u);
  EXPECT_EQ(read->records[0].uuid, "acc-one");
  EXPECT_EQ(read->records[0].short_id, "0000");
  EXPECT_EQ(read->records[0].encryptedData, "aabbcc");
  EXPECT_EQ(read->records[0].encryptedType, 1u);
  EXPECT_TRUE(read->records[0].fwInfoDictArray.is_null());
  EXPECT_EQ(read->records[1].product_id, "pidB");
  EXPECT_EQ(read->records[1].short_id, "1a2b");
  EXPECT_EQ(read->records[1].encryptedData, "01");
  EXPECT_EQ(read->records[1].fwInfoDictArray,
            (Value::array({Value{{"otaChannel", 1}, {"softVer", "2.3.4"}, {"hardVer", "5.6.7"}}})));
  EXPECT_EQ(read->records[2].uuid, "acc-three");
  EXPECT_EQ(read->records[2].status, 0);
  EXPECT_EQ(read->records[2].short_id, "0007");
}

TEST(BleSubDeviceReportTest, CutOffRecordsCountZeroAndByteValues) {
  const Bytes first = subDeviceRecord("acc-one", 1, "pidA", {0x12, 0x34}, {}, 0, {});
  const Bytes second = subDeviceRecord("acc-two", 1, "pidB", {0x56, 0x78}, {}, 0, {});
  struct Case {
    const char* name;
    Bytes payload;
    bool hasModel;
    size_t records;
    bool truncated;
  };
  // The second record cut inside its short id (one byte of it left).
  Bytes cutInShortId = subDeviceReport({}, 2, {first});
  cutInShortId.insert(cutInShortId.end(), second.begin(), second.begin() + 1 + 7 + 3 + 4 + 1);
  // The second record whole up to its short id but cut in its encrypted data: kept, and the end.
  Bytes cutInEncrypted = subDeviceReport({}, 2, {first, subDeviceRecord("acc-two", 1, "pidB", {0x56, 0x78}, {}, 0, {1, 2})});
  cutInEncrypted.pop_back();
  Bytes notUtf8 = subDeviceReport({}, 1, {subDeviceRecord(std::string("\xFF\xFE", 2), 1, "p", {0, 1}, {}, 0, {})});
  const std::vector<Case> cases = {
      {"count 0 with records behind it", subDeviceReport({}, 0, {first}), false, 0, false},
      {"header cut before the count", Bytes{0x01, 0x03, 0xAA}, false, 0, false},
      {"empty", Bytes{}, false, 0, false},
      {"count 0x10 is sixteen", subDeviceReport({}, 0x10, {first}), true, 1, false},
      {"cut in the short id", cutInShortId, true, 1, true},
      {"cut in the encrypted data", cutInEncrypted, true, 2, true},
      {"uuid not UTF-8", notUtf8, true, 0, true},
      {"count without records", subDeviceReport({}, 3, {}), true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = VanyxBLEFittingUtil::readReport(c.payload);
    ASSERT_EQ(read.has_value(), c.hasModel);
    if (!read) continue;
    EXPECT_EQ(read->records.size(), c.records);
    EXPECT_EQ(read->truncated, c.truncated);
  }
  auto sixteen = VanyxBLEFittingUtil::readReport(subDeviceReport({}, 0x10, {first}));
  EXPECT_EQ(sixteen->header.accessory_num, 16u);
}

TEST(BleSubDeviceReportTest, FirmwareEntriesAreReadWhileSevenBytesRemain) {
  const Bytes fifteen{1, 2, 3, 4, 5, 6, 7, 9, 1, 2, 10, 0, 0, 1, 0xEE};
  const Value entries = VanyxBLEFittingUtil::firmwareEntries(fifteen);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], (Value{{"otaChannel", 9}, {"softVer", "1.2.10"}, {"hardVer", "0.0.1"}}));
  EXPECT_TRUE(VanyxBLEFittingUtil::firmwareEntries(Bytes{1, 2, 3}).is_null());
}

TEST(BleSubDeviceReportTest, RecordsAreSortedByStatusShortIdAndTheHomeDevices) {
  const Bytes report = subDeviceReport(
      {}, 5,
      {subDeviceRecord("new", 1, "p", {0x00, 0x00}, {}, 0, {}), subDeviceRecord("known-on", 1, "p", {0x1A, 0x2B}, {}, 0, {}),
       subDeviceRecord("unknown-on", 1, "p", {0x3C, 0x4D}, {}, 0, {}),
       subDeviceRecord("known-off", 0, "p", {0x00, 0x07}, {}, 0, {}),
       subDeviceRecord("unknown-off", 0, "p", {0x00, 0x08}, {}, 0, {})});
  std::map<std::string, std::string> home = {{"1a2b", "dev-on"}, {"0007", "dev-off"}, {"0000", "dev-zero"}};
  std::vector<std::string> looked;
  auto lookup = [&](const std::string& main, const std::string& shortId) -> std::shared_ptr<VanyxSmartDeviceModel> {
    looked.push_back(shortId);
    if (main != "main-1" || !home.count(shortId)) return nullptr;
    auto model = std::make_shared<VanyxSmartDeviceModel>();
    model->setDevId(home[shortId]);
    return model;
  };
  auto read = VanyxBLEFittingUtil::readReport(report);
  ASSERT_TRUE(read);
  const auto sorted = VanyxBLEFittingUtil::classify(*read, "main-1", lookup);
  ASSERT_EQ(sorted.unActiveDeviceIdArray.size(), 2u);
  EXPECT_EQ(sorted.unActiveDeviceIdArray[0].uuid, "new");
  EXPECT_EQ(sorted.unActiveDeviceIdArray[0].devId, "");
  EXPECT_EQ(sorted.unActiveDeviceIdArray[1].uuid, "unknown-on");
  ASSERT_EQ(sorted.activedOnlineDeviceIdArray.size(), 1u);
  EXPECT_EQ(sorted.activedOnlineDeviceIdArray[0].devId, "dev-on");
  ASSERT_EQ(sorted.activedOfflineDeviceIdArray.size(), 1u);
  EXPECT_EQ(sorted.activedOfflineDeviceIdArray[0].devId, "dev-off");
  // A present 0000 record is never looked up.
  EXPECT_EQ(std::count(looked.begin(), looked.end(), "0000"), 0);
  // Another main device's sub-devices are not this one's.
  const auto other = VanyxBLEFittingUtil::classify(*read, "main-2", lookup);
  EXPECT_EQ(other.activedOnlineDeviceIdArray.size(), 0u);
  EXPECT_EQ(other.activedOfflineDeviceIdArray.size(), 0u);
  EXPECT_EQ(other.unActiveDeviceIdArray.size(), 3u);
}

TEST(BleSubDeviceReportTest, TheNodeInfoBlock) {
  const auto model = VanyxBLEFittingHardwareModel::initWithFittingData(Bytes{0x01, 0x02, 0x1A, 0x2B});
  EXPECT_EQ(model.id_type, 1u);
  EXPECT_EQ(model.id_len, 2u);
  EXPECT_EQ(model.communicationNode, "1a2b");
  // A block cut inside its node id names nothing.
  EXPECT_EQ(VanyxBLEFittingHardwareModel::initWithFittingData(Bytes{0x00, 0x04, 0x1A}).communicationNode, "");
  EXPECT_EQ(VanyxBLEFittingHardwareModel::blockWithNodeId(Bytes{0x0A, 0x1B}), (Bytes{0x00, 0x02, 0x0A, 0x1B}));
}

}  // namespace
}  // namespace vanyx
