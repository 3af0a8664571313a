#include "ble/wifi_pairing/sub_devices/master_slave_service.h"

#include <algorithm>
#include <atomic>

#include "ble/frame/ble_device_error.h"
#include "ble/manager/ble_biz_tools.h"
#include "ble/manager/ble_manager_utils.h"
#include "ble/manager/ble_master_slave_util.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/session/status_service.h"
#include "ble/core/config_protocol.h"
#include "cloud_api/smart_request.h"
#include "device_model/cache/ble_online_status.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "foundation/value_convert.h"

namespace vanyx {

namespace {

constexpr size_t kFollowerBindReplySize = 20;
constexpr size_t kFollowerUuidRecordSize = 16;
constexpr size_t kFollowerMacSize = 6;
constexpr size_t kFollowerKeyCheckSize = 4;
constexpr size_t kFollowerSecKeyPadding = 16;

VanyxError followerError(int32_t code, std::string_view message) {
  return BLEError::vanyxsdk_BLEErrorWithErrorCode(code, message);
}
VanyxError followerMinusOne() { return followerError(-1, "-1"); }

void followerSucceedOnMain(const VanyxSuccessHandler& success) {
  if (success) vanyxsdk_dispatch_async_on_main_thread([success] { success(); });
}
void followerFailOnMain(const VanyxFailureError& failure, VanyxError error) {
  if (failure) vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] { failure(error); });
}

std::shared_ptr<VanyxSmartDeviceModel> followerCached(const std::string& devId) {
  if (devId.empty()) return nullptr;
  return VanyxCoreCacheService::sharedInstance().getDeviceInfoWithDevId(devId);
}

VanyxBLEDevicePtr followerSessionOf(const std::shared_ptr<VanyxSmartDeviceModel>& model) {
  if (!model || model->uuid().empty()) return nullptr;
  return VanyxBLEStatusService::sharedInstance().findDeviceInfoWithUUID(model->uuid());
}

bool followerIsLeader(const VanyxSmartDeviceModel& model) {
  const Value meta = model.meta();
  return meta.is_object() && VanyxBLEMasterSlaveUtil::isSupportMasterSlave(meta.value("bluetoothLeadFollowAttr", Value()));
}

// Linked to this leader: the leader is its local node and it is reached through a leader.
bool followerLinkedTo(const VanyxSmartDeviceModel& model, const std::string& leaderId) {
  auto communication = model.communication();
  return !leaderId.empty() && communication && communication->isCarriedByLocalNode() &&
         communication->localCommunicationNode() == leaderId;
}

// The MAC as 6 bytes ("aa:bb:..." read as hex in the order written); zeros without one.
Bytes followerMacBytes(const std::string& mac) {
  std::string digits;
  for (char c : mac) {
    if (c != ':') digits.push_back(c);
  }
  Bytes bytes = vanyxsdk_dataFromHexString(digits);
  bytes.resize(kFollowerMacSize, 0x00);
  return bytes;
}

void followerAppend(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// A cloud answer without a result (or with a false one) is no success.
bool followerHasResult(const Value& result) { return !result.is_null() && !(result.is_boolean() && !result.get<bool>()); }

void followerSendTransparent(const VanyxBLEDevicePtr& session, const Bytes& data, VanyxBLEDataSuccess success,
                             VanyxFailureError failure) {
  VanyxSmartBLEManager::sharedInstance().publishBleTransparentDataWithDeviceInfo(session, data, std::move(success),
                                                                                std::move(failure));
}

}  // namespace

// ---- how a device is reached ----

uint64_t deviceOnlineType(const VanyxSmartDeviceModel& model) {
  auto cached = followerCached(model.devId());
  if (!cached || !cached->isOnline()) return 0;
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  if (!online.onlineStatus(*cached)) return 1;
  if (online.onlinStatusOfBleBeaconOnline(*cached)) return 3;
  if (online.onlinStatusOfBleSlaveOnline(*cached)) return 4;
  return 2;
}

bool isSupportMasterDevice(const VanyxSmartDeviceModel& model) {
  auto cached = followerCached(model.devId());
  return cached && followerIsLeader(*cached);
}

// ---- the service ----

std::shared_ptr<VanyxBLEMasterSlaveService> VanyxBLEMasterSlaveService::create() {
  return std::shared_ptr<VanyxBLEMasterSlaveService>(new VanyxBLEMasterSlaveService());
}

VanyxBLEMasterSlaveService::VanyxBLEMasterSlaveService() : request_(std::make_shared<VanyxSmartRequest>()) {}

std::shared_ptr<VanyxBLEFittingSourceModel> VanyxBLEMasterSlaveService::sourceModel() const {
  std::lock_guard lock(mutex_);
  return sourceModel_;
}

void VanyxBLEMasterSlaveService::bindSlaveDeviceWithSlaveDeviceId(const std::string& slaveDeviceId,
                                                                  const std::string& masterDeviceId,
                                                                  VanyxSuccessHandler success,
                                                                  VanyxFailureError failure) {
  auto slave = followerCached(slaveDeviceId);
  auto master = followerCached(masterDeviceId);
  // The local bind needs both models: a device the cache lacks is as good as no id.
  if (!slave || !master) {
    followerFailOnMain(failure, followerError(110, "device id is nil"));
    return;
  }
  if (!master->isOnline()) {
    followerFailOnMain(failure, followerError(101, "Master VANYX_BLE_CONNECT_FAILURE"));
    return;
  }
  auto slaveSession = followerSessionOf(slave);
  const std::string uuid = slave->uuid();
  const std::string mac = slave->mac();
  VANYX_LOGD(kVanyxSmartBLEKitLogModule, "[blekit] -- masterSlave -- start bind uuid:{}, mac:{}",
             slaveSession ? slaveSession->uuid() : std::string(), slaveSession ? slaveSession->fields().mac : std::string());
  Value follower{{"devId", slaveDeviceId}};
  if (!uuid.empty()) follower["nodeId"] = uuid;
  const Value post{{"followers", Value::array({follower}).dump()}, {"leaderDevId", masterDeviceId}};
  std::weak_ptr<VanyxBLEMasterSlaveService> weak = weak_from_this();
  std::weak_ptr<VanyxBLEDeviceInfoProtocol> weakSlaveSession = slaveSession;
  auto bindStep = [weak, post, slave, masterDeviceId, uuid, mac, weakSlaveSession, success, failure] {
    auto self = weak.lock();
    if (!self) return followerFailOnMain(failure, followerMinusOne());
    VANYX_LOGD(kVanyxSmartBLEKitLogModule, "[blekit] -- masterSlave -- bind two step success uuid:{}, mac:{}", uuid, mac);
    self->request_->requestWithApiName(
        kVanyxBLEFollowerBindApi, post, "1.0",
        [slave, masterDeviceId, uuid, mac, weakSlaveSession, success, failure](const Value& result) {
          if (!followerHasResult(result)) {
            followerFailOnMain(failure, followerError(133, "Local VANYX_BLE_PP_SEND_ACTIVE_INFO_FAIL"));
            return;
          }
          VANYX_LOGD(kVanyxSmartBLEKitLogModule, " masterSlave -- bind three step success uuid:{}, mac:{}", uuid, mac);
          // The link goes into the plan beside the channels it already names (the BLE channel among them,
          // which its DP commands then take through the leader); the device's own data model stays.
          auto communication = slave->communication() ? std::make_shared<VanyxSmartCommunication>(*slave->communication())
                                                      : std::make_shared<VanyxSmartCommunication>();
          communication->setLocalCommunicationNode(masterDeviceId);
          communication->setLocalNodeId(uuid);
          communication->setLocalDataModel(kVanyxBLEFollowerDataModel);
          slave->setCommunication(communication);
          if (auto session = weakSlaveSession.lock()) {
            if (auto config = session->configManager()) config->disconnectWithDeviceInfo(session, nullptr, nullptr);
          }
          followerSucceedOnMain(success);
        },
        failure);
  };
  request_->requestWithApiName(
      kVanyxBLEFollowerPreBindApi, post, "1.0",
      [weak, slave, master, uuid, mac, bindStep, failure](const Value& result) {
        auto self = weak.lock();
        if (!self || !followerHasResult(result)) {
          followerFailOnMain(failure, followerError(101, "VANYX_BLE_CONNECT_FAILURE"));
          return;
        }
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "[blekit] -- masterSlave -- bind one step success uuid:{}, mac:{}", uuid, mac);
        self->bindSlaveDeviceOnLocalWithSlaveDeviceModel(slave, master, bindStep, failure);
      },
      [failure](const VanyxError&) { followerFailOnMain(failure, followerError(101, "VANYX_BLE_CONNECT_FAILURE")); });
}

void VanyxBLEMasterSlaveService::bindSlaveDeviceOnLocalWithSlaveDeviceModel(
    const std::shared_ptr<VanyxSmartDeviceModel>& slave, const std::shared_ptr<VanyxSmartDeviceModel>& master,
    VanyxSuccessHandler success, VanyxFailureError failure) {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> slaves;
  if (slave) slaves.push_back(slave);
  const Bytes frame = relationDataWithRelatonType(VanyxBLERelationTypeBind, slaves, master);
  followerSendTransparent(
      followerSessionOf(master), frame,
      [success, failure](const Bytes& reply) {
        const auto accepted = bindReplyAccepted(reply);
        if (accepted && *accepted) {
          followerSucceedOnMain(success);
        } else {
          // A reply of another shape is no acceptance either.
          followerFailOnMain(failure, followerMinusOne());
        }
      },
      [failure](const VanyxError&) { followerFailOnMain(failure, followerMinusOne()); });
}

void VanyxBLEMasterSlaveService::unBindSlaveDeviceWithSlaveDeviceId(const std::string& slaveDeviceId,
                                                                    VanyxSuccessHandler success,
                                                                    VanyxFailureError failure) {
  auto slave = followerCached(slaveDeviceId);
  if (!slave || slave->localCommunicationNode().empty()) {
    followerFailOnMain(failure, followerMinusOne());
    return;
  }
  const std::string leaderId = slave->localCommunicationNode();
  const Value post{{"followers", Value::array({slaveDeviceId}).dump()}, {"leaderDevId", leaderId}};
  request_->requestWithApiName(
      kVanyxBLEFollowerUnbindApi, post, "1.0",
      [slave, leaderId, success, failure](const Value& result) {
        if (!followerHasResult(result)) {
          followerFailOnMain(failure, followerMinusOne());
          return;
        }
        followerSucceedOnMain(success);
        auto leader = followerCached(leaderId);
        auto session = followerSessionOf(leader);
        if (leader && leader->isOnline() && session) {
          followerSendTransparent(session, relationDataWithRelatonType(VanyxBLERelationTypeUnbind, {slave}, leader), {}, {});
        }
      },
      [failure](const VanyxError&) { followerFailOnMain(failure, followerMinusOne()); });
}

void VanyxBLEMasterSlaveService::syncSlaveInfoWithMasterDeviceId(const std::shared_ptr<VanyxSmartDeviceModel>& master,
                                                                 VanyxSuccessHandler success,
                                                                 VanyxFailureError failure) {
  if (!master || !followerIsLeader(*master)) {
    followerFailOnMain(failure, followerMinusOne());
    return;
  }
  const std::string leaderId = master->devId();
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> slaves;
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (model && model->communication() && model->localCommunicationNode() == leaderId) slaves.push_back(model);
  }
  if (slaves.size() > kVanyxBLEFollowerSyncLimit) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- masterSlave -- sync names the first {} of {} followers",
               kVanyxBLEFollowerSyncLimit, slaves.size());
    slaves.resize(kVanyxBLEFollowerSyncLimit);
  }
  std::weak_ptr<VanyxBLEMasterSlaveService> weak = weak_from_this();
  followerSendTransparent(
      followerSessionOf(master), relationDataWithRelatonType(VanyxBLERelationTypeSync, slaves, master),
      [weak, master, success](const Bytes& reply) {
        std::vector<std::shared_ptr<VanyxSmartDeviceModel>> again;
        for (const auto& uuid : syncReplyUuids(reply)) {
          if (auto model = deviceModelWithUUID(uuid)) again.push_back(model);
        }
        auto self = weak.lock();
        if (again.empty() || !self) {
          followerSucceedOnMain(success);
          return;
        }
        // The re-binds run together; the sync ends when all have answered or the bound has passed, and
        // their outcomes do not change its own.
        struct Batch {
          std::atomic<size_t> left{0};
          std::atomic<bool> ended{false};
          TimerHandle bound;
        };
        auto batch = std::make_shared<Batch>();
        batch->left = again.size();
        auto end = [batch, success] {
          if (batch->ended.exchange(true)) return;
          batch->bound.cancel();
          followerSucceedOnMain(success);
        };
        batch->bound = mainQueue()->after(
            std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kVanyxBLEFollowerRebindBound)), end);
        for (const auto& slave : again) {
          auto one = [batch, end](bool ok) {
            VANYX_LOGD(kVanyxSmartBLEKitLogModule, "[blekit] -- masterSlave -- bind -- {}", ok ? "success" : "failure");
            if (--batch->left == 0) end();
          };
          self->bindSlaveDeviceOnLocalWithSlaveDeviceModel(slave, master, [one] { one(true); },
                                                           [one](const VanyxError&) { one(false); });
        }
      },
      [failure](const VanyxError&) { followerFailOnMain(failure, followerMinusOne()); });
}

void VanyxBLEMasterSlaveService::querySlaveInfoWithMasterDeviceId(const std::string& masterDeviceId,
                                                                  VanyxSuccessHandler success,
                                                                  VanyxFailureError failure) {
  auto master = followerCached(masterDeviceId);
  auto session = followerSessionOf(master);
  auto config = session ? session->configManager() : nullptr;
  if (!master || !followerIsLeader(*master) || !master->isOnline() || !config) {
    followerFailOnMain(failure, followerMinusOne());
    return;
  }
  config->publishCommandWithDeviceInfo(
      session, kVanyxBLESubDeviceInfoQueryCommand, Bytes{0x00, 0x00},
      [success](const Bytes&) { followerSucceedOnMain(success); }, failure);
}

void VanyxBLEMasterSlaveService::querySlaveDpsWithSlaveDeviceId(const std::string& slaveDeviceId,
                                                                const std::optional<Bytes>& dpData,
                                                                VanyxSuccessBOOL success, VanyxFailureError failure) {
  auto slave = followerCached(slaveDeviceId);
  if (!slave) {
    followerFailOnMain(failure, followerMinusOne());
    return;
  }
  const bool throughLeader = slave->communication() && deviceOnlineType(*slave) == 4;
  auto carrier = throughLeader ? followerCached(slave->localCommunicationNode()) : slave;
  auto session = followerSessionOf(carrier);
  auto config = session ? session->configManager() : nullptr;
  if (!config) {
    followerFailOnMain(failure, followerMinusOne());
    return;
  }
  const std::optional<std::string> uuid = throughLeader ? std::optional<std::string>(slave->uuid()) : std::nullopt;
  config->publishCommandWithDeviceInfo(
      session, kVanyxBLEFollowerDpQueryCommand, slaveDpQueryData(uuid, dpData),
      [success](const Bytes& reply) {
        VANYX_LOGD(kVanyxSmartBLEKitLogModule, "publishQueryDpCommand result {}", vanyxsdk_hexString(reply));
        const bool ok = reply == Bytes{0x00};
        if (success) vanyxsdk_dispatch_async_on_main_thread([success, ok] { success(ok); });
      },
      failure);
}

void VanyxBLEMasterSlaveService::deleteSlaveDeviceWithSlaveDeviceModel(const std::shared_ptr<VanyxSmartDeviceModel>& slave) {
  if (!slave) return;
  auto leader = followerCached(slave->localCommunicationNode());
  auto session = followerSessionOf(leader);
  if (!leader || !leader->isOnline() || !session) return;
  followerSendTransparent(session, relationDataWithRelatonType(VanyxBLERelationTypeDelete, {slave}, leader), {}, {});
}

void VanyxBLEMasterSlaveService::reportSlaveInfoWithDeviceInfo(const VanyxBLEDevicePtr& device,
                                                               const Bytes& slaveDeviceData) {
  auto model = fittingUtil_.setupFittingSourceWithBusinessData(slaveDeviceData, device);
  {
    std::lock_guard lock(mutex_);
    sourceModel_ = model;
  }
  if (!model || !device) return;
  const std::string leaderId = device->fields().devId;
  auto& online = VanyxBLEOnlineStatus::sharedInstance();
  // Only this leader's followers are its to mark.
  auto linkedByUuid = [&leaderId](const std::string& uuid) -> std::shared_ptr<VanyxSmartDeviceModel> {
    auto found = VanyxBLEBizTools::getDeviceModelWithUUID(uuid);
    return found && followerLinkedTo(*found, leaderId) ? found : nullptr;
  };
  for (const auto& record : model->activedOfflineDeviceIdArray) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- slave -- offline Devid:{}", record.uuid);
    if (auto found = linkedByUuid(record.uuid)) online.updateBleSlaveOnlineStatusWithDevId(found->devId(), false);
  }
  if (model->unActiveDeviceIdArray.empty()) return;
  auto stillOnline = onlineSlaveDeviceWithMasterDeviceId(leaderId);
  for (const auto& record : model->unActiveDeviceIdArray) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- slave -- online devid:{}", record.uuid);
    auto found = linkedByUuid(record.uuid);
    if (!found) continue;
    online.updateBleSlaveOnlineStatusWithDevId(found->devId(), true);
    stillOnline.erase(std::remove(stillOnline.begin(), stillOnline.end(), found->devId()), stillOnline.end());
  }
  for (const auto& devId : stillOnline) {
    VANYX_LOGI(kVanyxSmartBLEKitLogModule, "[blekit] -- slave -- offline devid:{}", devId);
    online.updateBleSlaveOnlineStatusWithDevId(devId, false);
  }
}

std::vector<std::string> VanyxBLEMasterSlaveService::onlineSlaveDeviceWithMasterDeviceId(
    const std::string& masterDeviceId) const {
  std::vector<std::string> ids;
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (model && model->isOnline() && followerLinkedTo(*model, masterDeviceId)) ids.push_back(model->devId());
  }
  return ids;
}

Bytes VanyxBLEMasterSlaveService::verifyKeyOfSlaveDevice(const VanyxSmartDeviceModel& slave) {
  Bytes input;
  followerAppend(input, slave.localKey());
  followerAppend(input, slave.secKey());
  const Bytes mac = followerMacBytes(slave.mac());
  input.insert(input.end(), mac.begin(), mac.end());
  Bytes digest = vanyxsdk_md5Data(input);
  digest.resize(kFollowerKeyCheckSize);
  return digest;
}

Bytes VanyxBLEMasterSlaveService::relationDataWithRelatonType(
    uint64_t type, const std::vector<std::shared_ptr<VanyxSmartDeviceModel>>& slaves,
    const std::shared_ptr<VanyxSmartDeviceModel>& master) {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> named;
  for (const auto& slave : slaves) {
    if (slave) named.push_back(slave);
  }
  if (!master || named.empty() || type > VanyxBLERelationTypeDelete) return Bytes{0x00, 0x00, 0x00};
  if (type != VanyxBLERelationTypeSync) named.resize(1);
  if (named.size() > kVanyxBLEFollowerSyncLimit) named.resize(kVanyxBLEFollowerSyncLimit);
  Bytes frame{0x00, static_cast<uint8_t>(type), static_cast<uint8_t>(named.size())};
  for (const auto& slave : named) {
    followerAppend(frame, slave->uuid());
    if (type == VanyxBLERelationTypeSync) {
      const Bytes check = verifyKeyOfSlaveDevice(*slave);
      frame.insert(frame.end(), check.begin(), check.end());
    } else if (type == VanyxBLERelationTypeBind) {
      followerAppend(frame, slave->localKey());
      if (!slave->secKey().empty()) {
        followerAppend(frame, slave->secKey());
      } else {
        frame.insert(frame.end(), kFollowerSecKeyPadding, 0x00);
      }
      const Bytes mac = followerMacBytes(slave->mac());
      frame.insert(frame.end(), mac.begin(), mac.end());
    }
  }
  return frame;
}

std::optional<bool> VanyxBLEMasterSlaveService::bindReplyAccepted(const Bytes& reply) {
  if (reply.size() != kFollowerBindReplySize || reply[0] != 0x00) return std::nullopt;
  return reply[kFollowerBindReplySize - 1] == 0x00;
}

std::vector<std::string> VanyxBLEMasterSlaveService::syncReplyUuids(const Bytes& reply) {
  std::vector<std::string> uuids;
  if (reply.size() < 3 || reply[0] != 0x00) return uuids;
  const size_t count = reply[2];
  for (size_t i = 0; i < count; ++i) {
    const size_t at = 3 + kFollowerUuidRecordSize * i;
    if (reply.size() < 19 + kFollowerUuidRecordSize * i) break;
    uuids.emplace_back(reply.begin() + static_cast<std::ptrdiff_t>(at),
                       reply.begin() + static_cast<std::ptrdiff_t>(at + kFollowerUuidRecordSize));
  }
  return uuids;
}

Bytes VanyxBLEMasterSlaveService::slaveDpQueryData(const std::optional<std::string>& followerUuid,
                                                   const std::optional<Bytes>& dpData) {
  Bytes data{0x00};
  if (followerUuid) {
    const Bytes uuid(followerUuid->begin(), followerUuid->end());
    const Bytes block = VanyxBLEFittingHardwareModel::blockWithNodeId(uuid);
    data.push_back(0x02);
    data.push_back(static_cast<uint8_t>(block.size()));
    data.insert(data.end(), block.begin(), block.end());
  } else {
    data.push_back(0x00);
  }
  data.push_back(0x00);
  if (dpData) data.insert(data.end(), dpData->begin(), dpData->end());
  return data;
}

std::shared_ptr<VanyxSmartDeviceModel> VanyxBLEMasterSlaveService::deviceModelWithUUID(const std::string& uuid) {
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (model && model->uuid() == uuid) return model;
  }
  return nullptr;
}

std::vector<std::shared_ptr<VanyxSmartDeviceModel>> VanyxBLEMasterSlaveService::listOfSlaveDeivceWithMasterDeviceId(
    const std::string& masterDeviceId) {
  std::vector<std::shared_ptr<VanyxSmartDeviceModel>> list;
  for (const auto& model : VanyxBLEManagerUtils::getCurrentHomeDevices()) {
    if (model && !model->localNodeId().empty() && model->localCommunicationNode() == masterDeviceId) {
      list.push_back(model);
    }
  }
  return list;
}

}  // namespace vanyx
