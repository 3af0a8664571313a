/*
 * Turns a transferred byte set into records and uploads them in groups. Leading zeros are dropped,
 * length-prefixed records are cut out and decoded, and their data points pass the schema filter.
 * The records then go to the receivedDps callback and on to either the app's delegate or a serial
 * batch request. A second path keeps records in a document per owner, keyed by devId: saving
 * appends to a list, and uploading removes from its front what succeeded. One process-wide mutex
 * guards changes to that document.
 */
#include "ble/report/big_data/ble_big_data_report_manager.h"

#include <algorithm>
#include <mutex>

#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/report/ble_dp_data_cache.h"
#include "ble/report/big_data/ble_big_data_report_filter.h"
#include "ble/report/big_data/ble_tld_model.h"
#include "device_model/records/device_model.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

namespace {

Value bigDataPostData(const std::string& devId, Value group) {
  return Value{{"devId", devId}, {"batchDps", std::move(group)}, {"gwId", devId}};
}

// Every read-modify-write of the waiting-groups document goes under this lock, so saves never lose each
// other's records.
std::mutex& bigDataDocumentMutex() {
  static std::mutex mutex;
  return mutex;
}

// The end is clamped to the list, so the last group may be shorter: 25 records cut by 10 would
// give 10, 10 and 5.
Value bigDataSlice(const Value& records, size_t from, size_t to) {
  Value group = Value::array();
  for (size_t i = from; i < to && i < records.size(); ++i) group.push_back(records[i]);
  return group;
}

}  // namespace

VanyxBLEBigDataReportManager::VanyxBLEBigDataReportManager(VanyxBLEDevicePtr device) : device_(std::move(device)) {}

// Returns the data from its first non-zero byte, searching no further than the limit: with a limit
// of 4, 00 00 05 01 becomes 05 01. Empty data, or zeros throughout the searched part, gives none,
// which analysisCacheData turns into an empty list.
std::optional<Bytes> VanyxBLEBigDataReportManager::cutCrc32Data(const Bytes& data) {
  const size_t limit = std::min(data.size(), kVanyxBLEBigDataLeadingZeroLimit);
  for (size_t i = 0; i < limit; ++i) {
    if (data[i] != 0) return Bytes(data.begin() + static_cast<std::ptrdiff_t>(i), data.end());
  }
  return std::nullopt;
}

// Takes the schema dictionary from the device's fields, but the id and schema list from the model
// found by uuid. Without a model that list is empty, so the filter keeps no data points.
Value VanyxBLEBigDataReportManager::analysisCacheData(const Bytes& data) const {
  VANYX_LOGI(kVanyxSmartBLEKitLogModule, "bigData receive data: {} bytes", data.size());
  const VanyxBLEDeviceFields fields = device_ ? device_->fields() : VanyxBLEDeviceFields{};
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(fields.uuid);
  return analysisCacheData(data, fields.schemaDict, model ? model->devId() : std::string(),
                           model ? model->schemaArray() : VanyxSmartSchemaModelList{});
}

Value VanyxBLEBigDataReportManager::analysisCacheData(const Bytes& data,
                                                      const std::shared_ptr<const VanyxBLESchemaDict>& schemaDict,
                                                      const std::string& devId,
                                                      const VanyxSmartSchemaModelList& schemaArray) {
  Value records = Value::array();
  auto body = cutCrc32Data(data);
  if (!body) return records;
  size_t at = 0;
  // A record needs its 3-byte header; the last one may be cut short and yields what its bytes give.
  while (body->size() - at >= static_cast<size_t>(kVanyxBLETLDHeaderSize)) {
    const size_t left = body->size() - at;
    // Bytes 1 and 2 hold the body length without the header, high byte first: 01 2C means 300, so
    // the whole record spans 303 bytes.
    const size_t len = (size_t{(*body)[at + 1]} << 8) | (*body)[at + 2];
    const size_t whole = len + static_cast<size_t>(kVanyxBLETLDHeaderSize);
    const Bytes record(body->begin() + static_cast<std::ptrdiff_t>(at),
                       body->begin() + static_cast<std::ptrdiff_t>(at + std::min(left, whole)));
    auto tld = VanyxBLETLDModel::initWithData(record);
    tld.schemaDict = schemaDict;
    tld.createTldValueWithData(record);
    // Read-only data points stay, since isPublish is false. No error is asked for: a record whose
    // data points are all dropped still joins the list, with an empty dps object.
    tld.dpsDict["dps"] = VanyxBLEBigDataReportFilter::filter(tld.dpsDict["dps"], devId, schemaArray, false, nullptr);
    records.push_back(std::move(tld.dpsDict));
    // Stopping at the last or cut-short record keeps the offset within the body; past its end, the
    // unsigned subtraction in the loop condition would wrap to a huge number.
    if (left <= whole) break;
    at += whole;
  }
  return records;
}

void VanyxBLEBigDataReportManager::reportDpsData(const Bytes& data, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  reportDpsData(data, nullptr, nullptr, std::move(success), std::move(failure));
}

void VanyxBLEBigDataReportManager::reportDpsData(const Bytes& data, VanyxSmartBatchProgress progress,
                                                 VanyxBLEBigDataRecordsBlock receivedDps, VanyxSuccessHandler success,
                                                 VanyxFailureError failure) {
  createDpsGroup(analysisCacheData(data), progress, receivedDps, std::move(success), std::move(failure));
}

// Hands over the full record list before any upload starts, then cuts it into groups. The
// delegate's answer is read once, so all groups of a call go the same way; no delegate or no
// answer means they are uploaded here.
void VanyxBLEBigDataReportManager::createDpsGroup(const Value& records, const VanyxSmartBatchProgress& progress,
                                                  const VanyxBLEBigDataRecordsBlock& receivedDps,
                                                  VanyxSuccessHandler success, VanyxFailureError failure) const {
  if (receivedDps) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "vanyx ble big data receivedDps: {} records", records.size());
    receivedDps(records);
  }
  const std::string sessionDevId = device_ ? device_->fields().devId : std::string();
  auto model = VanyxBLEBizTools::getDeviceModelWithUUID(device_ ? device_->uuid() : std::string());
  const std::string devId = model ? model->devId() : sessionDevId;
  auto delegate = VanyxSmartBLEManager::sharedInstance().localDataDelegate();
  const bool appUploads = delegate && delegate->isBigDataReportApp(sessionDevId).value_or(false);
  VanyxSmartGeneralRequestList requests;
  for (size_t from = 0; from < records.size(); from += kVanyxBLEBigDataGroupSize) {
    Value post = bigDataPostData(devId, bigDataSlice(records, from, from + kVanyxBLEBigDataGroupSize));
    if (appUploads) {
      delegate->reportBigDataChannelDic(post);
      continue;
    }
    requests.push_back(VanyxSmartGeneralRequest::createRequestWithApiName(
        kVanyxDpBatchReportApi, post, kVanyxBLEBigDataUploadVersion,
        [](const Value&) { VANYX_LOGI(kVanyxSmartBLEKitLogModule, "vanyx ble big data upload success"); },
        [](const VanyxError& e) {
          VANYX_LOGW(kVanyxSmartBLEKitLogModule, "vanyx ble big data upload error:{} {}", e.code, e.message);
        }));
  }
  // Nothing is left to send when there were no records or the app took the groups, so success runs
  // before this call returns.
  if (requests.empty()) {
    if (success) success();
    return;
  }
  const size_t count = requests.size();
  auto batch = VanyxSmartBatchRequest::initWithRequestArray(requests);
  batch->startWithRequestType(
      kVanyxSmartBatchSerial,
      [batch, count, success = std::move(success), failure = std::move(failure)](
          const Value& results, const VanyxSmartGeneralRequestList& failed) {
        // Success needs one result per group: 3 groups with 2 results count as a failure of the
        // whole upload.
        if (results.is_array() && results.size() == count) {
          if (success) success();
          return;
        }
        VANYX_LOGW(kVanyxSmartBLEKitLogModule, "vanyx ble big data upload batchRequest errorcount:{}", failed.size());
        if (failure) failure(BLEError::vanyxsdk_BLEErrorWithErrorCode(kVanyxBLEBigDataUploadFailedCode));
      },
      progress);
}

// ---- groups waiting for upload ----

void VanyxBLEBigDataReportManager::saveOfflineData(const Value& postData, const VanyxBLELocalOwner& owner) {
  // A post without a string devId has no key to be filed under and is dropped silently.
  if (!postData.is_object() || !postData.contains("devId") || !postData["devId"].is_string()) return;
  const std::string devId = postData["devId"].get<std::string>();
  const Value batch = postData.value("batchDps", Value::array());
  std::lock_guard lock(bigDataDocumentMutex());
  auto document = VanyxBLELocalEncryption::getLocalEncryptionDocumentData(kVanyxBLEBigDataDocument, owner, nullptr)
                      .value_or(Value::object());
  // Indexing adds an entry for a device not yet in the document; the check below makes it an empty
  // list.
  Value& list = document[devId];
  if (!list.is_array()) list = Value::array();
  if (batch.is_array()) {
    for (const auto& record : batch) list.push_back(record);
  }
  VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(document, kVanyxBLEBigDataDocument, owner);
}

void VanyxBLEBigDataReportManager::saveOfflineData(const Value& postData) const {
  saveOfflineData(postData, VanyxBLELocalEncryption::currentOwner());
}

// Uploads a snapshot of the waiting records without holding the document lock during the requests,
// so saves can go on meanwhile. The owner is fixed at the start, so the later removal opens the
// same owner's document even if the current owner has changed. The done block gets no result and
// runs after a failed upload too.
void VanyxBLEBigDataReportManager::uploadOffileData(std::function<void()> done) const {
  const auto owner = VanyxBLELocalEncryption::currentOwner();
  const std::string devId = device_ ? device_->fields().devId : std::string();
  auto document = VanyxBLELocalEncryption::getLocalEncryptionDocumentData(kVanyxBLEBigDataDocument, owner, nullptr);
  const Value waiting = document && document->contains(devId) && (*document)[devId].is_array() ? (*document)[devId]
                                                                                               : Value::array();
  if (waiting.empty()) {
    if (done) done();
    return;
  }
  VanyxSmartGeneralRequestList requests;
  std::vector<size_t> groupSizes;
  for (size_t from = 0; from < waiting.size(); from += kVanyxBLEBigDataGroupSize) {
    Value group = bigDataSlice(waiting, from, from + kVanyxBLEBigDataGroupSize);
    groupSizes.push_back(group.size());
    requests.push_back(VanyxSmartGeneralRequest::createRequestWithApiName(
        kVanyxDpBatchReportApi, bigDataPostData(devId, std::move(group)), kVanyxBLEBigDataUploadVersion,
        [](const Value&) { VANYX_LOGI(kVanyxSmartBLEKitLogModule, "vanyx ble big data upload offileData success"); },
        [](const VanyxError& e) {
          VANYX_LOGW(kVanyxSmartBLEKitLogModule, "vanyx ble big data upload offileData error\xEF\xBC\x9A{}", e.code);
        }));
  }
  auto batch = VanyxSmartBatchRequest::initWithRequestArray(requests);
  batch->startWithRequestType(
      kVanyxSmartBatchSerial,
      [batch, owner, devId, waiting, groupSizes, done = std::move(done)](const Value& results,
                                                                          const VanyxSmartGeneralRequestList&) {
        // The serial run stops at its first failure: the groups that succeeded are its first ones.
        size_t uploaded = 0;
        // Results count groups, but the list is trimmed by records: group sizes of 10, 10 and 4
        // with two results give 20.
        for (size_t g = 0; g < groupSizes.size() && g < results.size(); ++g) uploaded += groupSizes[g];
        if (uploaded > 0) {
          std::lock_guard lock(bigDataDocumentMutex());
          auto now = VanyxBLELocalEncryption::getLocalEncryptionDocumentData(kVanyxBLEBigDataDocument, owner, nullptr);
          if (now && now->contains(devId) && (*now)[devId].is_array()) {
            Value& list = (*now)[devId];
            // Records saved meanwhile were appended; remove only the uploaded ones still at the front.
            bool samePrefix = list.size() >= uploaded;
            // If the front differs from the snapshot, say because an overlapping run has already
            // removed those records, nothing is erased.
            for (size_t i = 0; samePrefix && i < uploaded; ++i) samePrefix = list[i] == waiting[i];
            if (samePrefix) {
              list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(uploaded));
              if (list.empty()) now->erase(devId);
              VanyxBLELocalEncryption::saveLocalEncryptionDocumentData(*now, kVanyxBLEBigDataDocument, owner);
            }
          }
        }
        // The lock's scope has ended here, so done may call saveOfflineData; std::mutex is not
        // recursive, and locking it again on this thread would be an error.
        if (done) done();
      });
}

// Sends one post and, if that fails, appends its records to the waiting document for a later
// uploadOffileData, under the owner current at the time of the call. Both handlers capture the
// request to keep it alive, which is all the success handler is there for.
void VanyxBLEBigDataReportManager::updateHistoryData(const Value& postData) const {
  const auto owner = VanyxBLELocalEncryption::currentOwner();
  auto request = std::make_shared<VanyxSmartRequest>();
  request->requestWithApiName(
      kVanyxDpBatchReportApi, postData, kVanyxBLEBigDataUploadVersion, [request](const Value&) {},
      [request, postData, owner](const VanyxError&) { saveOfflineData(postData, owner); });
}

}  // namespace vanyx
