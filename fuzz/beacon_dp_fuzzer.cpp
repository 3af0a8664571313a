// Feeds arbitrary bytes to the beacon DP and metadata readers. Mode byte (first byte):
//   0: the rest is the parameter bytes of a version 1 report, decoded against the fuzzer's fixed schema;
//   1: the rest is the hex text of a quick-beacon report;
//   2: the rest is the "beaconData" JSON text of a device's meta dictionary;
//   3: the rest is a DP dictionary as JSON, encoded into the blocks of both generations.
// Any crash, sanitizer report or a block of the wrong length is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "beacon/command/b_cloud_upload_decoding.h"
#include "beacon/command/beacon_adv_command.h"
#include "beacon/core/device_meta_object.h"
#include "device_model/records/device_model.h"
#include "foundation/json.h"

using namespace vanyx;

namespace {

std::shared_ptr<const VanyxSmartSchemaModel> fuzzSchema(const char* id, const char* type, const char* propertyType,
                                                        std::vector<std::string> range, int64_t maxlen, const char* code) {
  auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
  property->setType(propertyType);
  property->setRange(std::move(range));
  property->setMaxlen(maxlen);
  auto schema = std::make_shared<VanyxSmartSchemaModel>();
  schema->setDpId(id);
  schema->setType(type);
  schema->setCode(code);
  schema->setProperty(property);
  return schema;
}

const VanyxSmartDeviceModel& fuzzDevice() {
  static const auto device = [] {
    auto d = std::make_shared<VanyxSmartDeviceModel>();
    d->setSchemaArray({fuzzSchema("1", "obj", "bool", {}, 0, "switch"), fuzzSchema("2", "obj", "value", {}, 0, "level"),
                       fuzzSchema("3", "obj", "enum", {"low", "high"}, 0, "mode"),
                       fuzzSchema("4", "obj", "bitmap", {}, 16, "fault"), fuzzSchema("5", "obj", "string", {}, 0, "text"),
                       fuzzSchema("6", "raw", "", {}, 0, "data"), fuzzSchema("7", "obj", "string", {}, 0, "scene_data")});
    return d;
  }();
  return *device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes rest(data + 1, data + size);
  const std::string text(rest.begin(), rest.end());
  switch (data[0] % 4) {
    case 0:
      (void)VanyxBCloudUploadDecoding::convertDpsData(rest, fuzzDevice());
      break;
    case 1:
      // An empty device id: enum names are looked up in no device.
      (void)VanyxBCloudUploadDecoding::dpsOfdecodeDpStr(text, "");
      break;
    case 2: {
      VanyxSmartDeviceModel device;
      device.setMeta(Value{{"beaconCategory", "c"}, {"beaconData", text}});
      auto meta = getMetaObject(device);
      if (!meta) std::abort();
      (void)meta->isTwoWayBeacon();
      (void)meta->isBeaconVer2();
      if (auto beaconData = meta->beaconData()) {
        (void)beaconData->isSharedDevice();
        (void)beaconData->isTwoWayCommunication();
      }
      break;
    }
    default: {
      auto dps = vanyxsdk_objectFromJSONString(text);
      if (!dps) return 0;
      auto v1 = VanyxBeaconAdvCommand::paramsFromDps(*dps, fuzzDevice());
      auto quick = VanyxBeaconAdvCommand::paramsByBeacon2FromDps(*dps, fuzzDevice());
      if (dps->is_object() != v1.has_value() || dps->is_object() != quick.has_value()) std::abort();
      if (v1 && (v1->size() != 9 || quick->size() != 16)) std::abort();
      break;
    }
  }
  return 0;
}
