/*
 * An operation that names a device resolves it to its home id before it calls the cloud service,
 * then turns the answer into records for the success block. Adding, changing and removing a link
 * each build a link dictionary and end in the same save, which checks the device and sets the
 * group type. Enabling a link and listing a home's devices skip the device check, as they are
 * given a link id and a home id. The only state kept is the service.
 */
#include "home/groups/smart_multi_control.h"

#include "device/smart_device.h"
#include "device_model/records/device_model.h"
#include "foundation/error_table.h"

namespace vanyx {

namespace {

// The refusals made here share one error code, so only the message tells them apart.
VanyxError multiControlError(std::string_view message) {
  return vanyxsdk_errorWithErrorCode(VanyxErrorCodeGeneralFailure, message);
}

// Gives a default record when the answer yields none, so the success block receives a non-null
// pointer; an unreadable answer shows as a record with default fields, not as a failure.
template <class Model>
std::shared_ptr<Model> multiControlRecord(const Value& answer) {
  auto model = Model::modelWithJSON(answer);
  return model ? model : std::make_shared<Model>();
}

// The list counterpart: no array gives an empty list, and entries without a model are left out
// instead of being replaced by default records.
template <class Model>
std::vector<std::shared_ptr<Model>> multiControlRecords(const Value& answer) {
  std::vector<std::shared_ptr<Model>> list;
  if (!answer.is_array()) return list;
  for (const auto& entry : answer) {
    if (auto model = Model::modelWithJSON(entry)) list.push_back(model);
  }
  return list;
}

}  // namespace

// Calls in this class go through this getter and not through `service_`, which is null until the
// first use.
std::shared_ptr<VanyxMultiControlService> VanyxSmartMultiControl::service() {
  if (!service_) service_ = std::make_shared<VanyxMultiControlService>();
  return service_;
}

// An empty result means the device passed, so callers enter their error branch when a value comes
// back. `homeId` is written only on success and otherwise keeps what the caller put there.
std::optional<VanyxError> VanyxSmartMultiControl::verifyDevice(const std::string& devId, int64_t& homeId) {
  auto device = VanyxSmartDevice::deviceWithDeviceId(devId);
  // An unknown device and a device without a record both end as a null model, and so get the same
  // message.
  auto model = device ? device->deviceModel() : nullptr;
  if (!model) return multiControlError("devId is invalid.");
  // Zero and negative ids count as no home: 0 is refused, 1 passes.
  if (model->homeId() <= 0) return multiControlError("Device not belong to current home.");
  homeId = model->homeId();
  return std::nullopt;
}

void VanyxSmartMultiControl::queryDeviceLinkInfoWithDevId(const std::string& devId,
                                                          const std::optional<std::string>& dpId, LinkSuccess success,
                                                          VanyxFailureError failure) {
  int64_t homeId = 0;
  if (auto error = verifyDevice(devId, homeId)) {
    if (failure) failure(*error);
    return;
  }
  // `failure` is moved only here, after the refusal branch that may have needed it.
  service()->queryDeviceLinkInfoWithHomeId(
      homeId, devId, dpId,
      [success](const Value& answer) {
        if (success) success(multiControlRecord<VanyxSmartMultiControlLinkModel>(answer));
      },
      std::move(failure));
}

void VanyxSmartMultiControl::updateMultiControlWithDevId(const std::string& devId, const Value& requestJSON,
                                                         SaveSuccess success, VanyxFailureError failure) {
  // Tested before the device, so a bad dictionary for an unknown device is reported as a bad
  // dictionary. The key written below also relies on an object.
  if (!requestJSON.is_object()) {
    if (failure) failure(multiControlError("Invalid request json."));
    return;
  }
  int64_t homeId = 0;
  if (auto error = verifyDevice(devId, homeId)) {
    if (failure) failure(*error);
    return;
  }
  // A copy, because the group type is added and the caller's dictionary must stay as it was.
  Value groupExpr = requestJSON;
  // Replaces whatever the caller sent: a "groupType" of 2 still goes out as 1.
  groupExpr["groupType"] = 1;
  service()->updateMultiControlWithHomeId(
      homeId, groupExpr,
      [success](const Value& answer) {
        if (success) success(multiControlRecord<VanyxSmartMultiControlModel>(answer));
      },
      std::move(failure));
}

void VanyxSmartMultiControl::addMultiControlWithDevId(const std::string& devId,
                                                      const std::optional<std::string>& groupName,
                                                      const std::optional<VanyxMcDetails>& groupDetail,
                                                      SaveSuccess success, VanyxFailureError failure) {
  // Starts as an object so that a call with neither name nor members still passes the dictionary
  // test of the save.
  Value link = Value::object();
  if (groupName) link["groupName"] = *groupName;
  // No list leaves the key out, while an empty list sends "groupDetail" as []. Null members are
  // skipped.
  if (groupDetail) {
    Value members = Value::array();
    for (const auto& member : *groupDetail) {
      if (member) members.push_back(member->modelToJSONObject());
    }
    link["groupDetail"] = std::move(members);
  }
  updateMultiControlWithDevId(devId, link, std::move(success), std::move(failure));
}

void VanyxSmartMultiControl::updateMultiControlWithDevIdModel(const std::string& devId,
                                                              const VanyxSmartMultiControlModel& model,
                                                              SaveSuccess success, VanyxFailureError failure) {
  // Refused before the device is looked at; a link without an id belongs to
  // addMultiControlWithDevId.
  if (model.multiControlId().empty()) {
    if (failure) failure(multiControlError("Invalid multiControlId."));
    return;
  }
  updateMultiControlWithDevId(devId, model.modelToJSONObject(), std::move(success), std::move(failure));
}

void VanyxSmartMultiControl::removeMultiControlWithDevId(const std::string& devId,
                                                         const std::optional<std::string>& multiControlId,
                                                         SaveSuccess success, VanyxFailureError failure) {
  if (!multiControlId) {
    if (failure) failure(multiControlError("Invalid multiControlId."));
    return;
  }
  // For the id "9" the save sends id "9", groupDetail [] and the groupType 1 it adds itself. The
  // device is checked there too.
  updateMultiControlWithDevId(devId, Value{{"id", *multiControlId}, {"groupDetail", Value::array()}}, std::move(success),
                              std::move(failure));
}

void VanyxSmartMultiControl::queryDeviceDpRelationWithDevId(const std::string& devId, DpRelationSuccess success,
                                                            VanyxFailureError failure) {
  int64_t homeId = 0;
  if (auto error = verifyDevice(devId, homeId)) {
    if (failure) failure(*error);
    return;
  }
  service()->queryDeviceDpRelationWithHomeId(
      homeId, devId,
      [success](const Value& answer) {
        if (success) success(multiControlRecord<VanyxSmartMultiControlDpRelationModel>(answer));
      },
      std::move(failure));
}

// No device is named, so there is no home to resolve; the id and both blocks go to the service
// unchanged.
void VanyxSmartMultiControl::enableMultiControlWithMultiControlId(const std::optional<std::string>& multiControlId,
                                                                  bool enable, VanyxSuccessBOOL success,
                                                                  VanyxFailureError failure) {
  service()->setMultiControlEnable(enable, multiControlId, std::move(success), std::move(failure));
}

// The home id comes from the caller and not from a device record, so verifyDevice has no part
// here.
void VanyxSmartMultiControl::getMultiControlDeviceListWithHomeId(int64_t homeId, DeviceListSuccess success,
                                                                 VanyxFailureError failure) {
  service()->getMultiControlDeviceListWithHomeId(
      homeId,
      [success](const Value& answer) {
        if (success) success(multiControlRecords<VanyxSmartMultiControlDeviceModel>(answer));
      },
      std::move(failure));
}

void VanyxSmartMultiControl::getDeviceDpInfoWithDevId(const std::string& devId, DatapointsSuccess success,
                                                      VanyxFailureError failure) {
  int64_t homeId = 0;
  if (auto error = verifyDevice(devId, homeId)) {
    if (failure) failure(*error);
    return;
  }
  service()->getDeviceDpi18nInfoWithHomeId(
      homeId, devId,
      [success](const Value& answer) {
        // DatapointsSuccess is declared with VanyxMcDatapoints, so that type must keep accepting
        // the vector of shared records built here.
        if (success) success(multiControlRecords<VanyxSmartMultiControlDatapointModel>(answer));
      },
      std::move(failure));
}

}  // namespace vanyx
