// Feeds arbitrary bytes to the readers of the files the SDK stores and reads back. The first byte picks the
// reader, the rest is the input:
// 0: a credential image (BMP with a sealed credential record);
// 1: a stored session file;
// 2: the plaintext of a session file, sealed with the fixed key, so that the record parser is reached;
// 3: a sealed file (home snapshot, home list, cache file);
// 4: the plaintext of a sealed file, sealed with the fixed secret and read as the home snapshot would be;
// 5: a sealed item of the BLE local store, opened under the fixed secret and read as a double and a document;
// 6: the plaintext of a BLE local store item, sealed with the fixed secret and read back the same ways;
// 7: the plaintext of an offline DP report document, sealed and opened as the store does, then numbered as
//    a replay reads it;
// 8: the plaintext of a pending DP report document, sealed and opened the same way, then sorted into this
//    run's batches and those an earlier run left;
// 9: the plaintext of a record of the offline DP cache's journal, applied to documents as a store's reading
//    does, then once more: the second pass must change nothing (a replay after a crash relies on it).
// Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/json.h"
#include "account/user_session_store.h"
#include "ble/manager/ble_local_encryption.h"
#include "ble/report/ble_dp_cache_store.h"
#include "ble/report/ble_dp_data_cache.h"
#include "cloud_api/core_credential_image.h"
#include "foundation/crypto/sealed_file.h"
#include "home/cache/home_cache_model.h"

using namespace vanyx;

namespace {

constexpr std::string_view kAppSecret = "fuzz-app-secret";
constexpr std::string_view kStoreKey = "fuzz-store-key-0123456789abcdef0";
constexpr std::string_view kInstallation = "fuzz-installation";
const Bytes kSecret(32, 0x5A);
constexpr std::string_view kPurpose = "home/detailv1";

constexpr std::string_view kBleItem = "ble/bigData_12_EU";
constexpr std::string_view kOfflineDocument = "ble/detail_12_EU";
constexpr std::string_view kPendingDocument = "ble/pending_12_EU";

// A document's plaintext through the store's seal and open, as the store reads its file back.
std::optional<Value> bleDocument(const Bytes& plain, std::string_view name) {
  auto opened = VanyxBLELocalEncryption::open(VanyxBLELocalEncryption::seal(plain, name, kSecret), name, kSecret);
  if (!opened) return std::nullopt;
  auto value = VanyxBLELocalEncryption::valueFromPlain(*opened);
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

void readBleItem(const Bytes& plain) {
  VanyxBLELocalEncryption::doubleFromPlain(plain);
  if (auto value = VanyxBLELocalEncryption::valueFromPlain(plain)) (void)value->is_object();
}

// Documents a record may change: one device with entries 1 and 3 of type 0, a pending batch.
VanyxBLEDPCacheStore::Documents journalDocuments() {
  VanyxBLEDPCacheStore::Documents documents;
  documents.offline[0] = Value::parse(
      R"({"dev1":[{"dpsTime":"1","dps":{"1":true},"seq":1},{"dpsTime":"3","dps":{"1":false},"seq":3}],"#seq":4})");
  documents.pending = Value::parse(R"({"run:dev1:1":{"devId":"dev1","type":0,"batchDps":[]}})");
  return documents;
}

void readJournalRecord(const Bytes& plain) {
  auto record = VanyxBLELocalEncryption::valueFromPlain(plain);
  if (!record) return;
  auto documents = journalDocuments();
  VanyxBLEDPCacheStore::applyRecord(documents, *record);
  const auto once = documents;
  VanyxBLEDPCacheStore::applyRecord(documents, *record);
  if (documents.offline != once.offline || documents.pending != once.pending) __builtin_trap();
}

void readSnapshot(const Bytes& plain) {
  const Value json = vanyxsdk_objectFromJSONData(plain).value_or(Value(Value::value_t::discarded));
  if (!json.is_discarded()) VanyxHomeCacheModel::fromJson(json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes input(data + 1, data + size);
  switch (data[0] % 10) {
    case 0: {
      VanyxCoreCredentialRecord record;
      VanyxCoreCredentialImage::read(input, kAppSecret, record);
      break;
    }
    case 1:
      VanyxUserSessionStore::open(input, kStoreKey, kInstallation);
      break;
    case 2: {
      const Bytes file = VanyxUserSessionStore::sealText("fuzz-uid", std::string(input.begin(), input.end()),
                                                         kStoreKey, kInstallation);
      VanyxUserSessionStore::open(file, kStoreKey, kInstallation);
      break;
    }
    case 3:
      if (auto plain = vanyxsdk_openSealedFile(input, kSecret, kPurpose)) readSnapshot(*plain);
      break;
    case 4:
      if (auto plain = vanyxsdk_openSealedFile(vanyxsdk_sealFile(input, kSecret, kPurpose), kSecret, kPurpose)) {
        readSnapshot(*plain);
      }
      break;
    case 5:
      if (auto plain = VanyxBLELocalEncryption::open(input, kBleItem, kSecret)) readBleItem(*plain);
      break;
    case 6:
      if (auto plain = VanyxBLELocalEncryption::open(VanyxBLELocalEncryption::seal(input, kBleItem, kSecret), kBleItem,
                                                     kSecret)) {
        readBleItem(*plain);
      }
      break;
    case 7:
      if (auto document = bleDocument(input, kOfflineDocument)) {
        VanyxBLEDPCacheStore::numberEntries(*document);
        VanyxBLEDPCacheStore::numberEntries(*document);  // a second pass changes nothing
      }
      break;
    case 9:
      readJournalRecord(input);
      break;
    default:
      if (auto document = bleDocument(input, kPendingDocument)) {
        Value kept;
        for (const auto& leftover : VanyxBLEDPDataCache::leftoverPendingBatches(*document, "0011223344556677", &kept)) {
          (void)leftover.entries.size();
        }
      }
      break;
  }
  return 0;
}
