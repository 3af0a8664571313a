// WorldHomes: the test cloud's homes. Installs the home-build APIs on a TestCloud (the two stage batches'
// members, the local device list, mesh relations, refreshes, product information, the upload signature and
// the shared device and group lists)
// and answers them from a small world of homes, rooms, devices, groups, products with their schemas, shares
// and meshes that a test fills. Room edits, placements of devices and groups in rooms and home edits change
// that world (placements live in the home's order list), so a later home build sees them. Any API can be
// made to fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldHomes {
 public:
  // The handlers share the store with this object and stay valid after it is gone.
  explicit WorldHomes(TestCloud& cloud);

  // A home: {"gid", "name", "role", "lat", "lon", ...} as "m.wenra.location.get" answers it (its "rooms"
  // are added by addRoom).
  void addHome(Value home);
  void addRoom(int64_t homeId, Value room);
  // A product: {"id", "productVer", "schemaInfo": {"schema": text}, "category", ...}.
  void addProduct(Value product);
  // Device dictionaries as the device lists answer them ({"devId", "productId", "productVer", ...}).
  void addDevice(int64_t homeId, Value device);
  void addLocalDevice(int64_t homeId, Value device);
  void addRuleDevice(Value device);
  void addSharedDevice(Value device);
  void addGroup(int64_t homeId, Value group);
  void addSharedGroup(Value group);
  // Takes the device out of every home's device list, as the cloud's removal of a device does.
  void removeDevice(const std::string& devId);
  // Takes every shared device of the id (every shared group of the id) out of the shared lists.
  void removeSharedDevice(const std::string& devId);
  void removeSharedGroup(const std::string& groupId);
  // {"mesh": [...], "sigmesh": [...], "beaconMesh": [...]}.
  void setMeshes(int64_t homeId, Value meshes);
  void setSortList(int64_t homeId, Value sortList);
  void setRelations(int64_t homeId, Value relations);
  void addDeviceExt(int64_t homeId, Value record);
  void addProductExt(Value extension);
  // The answer of "vanyx.m.storage.upload.sign" (both versions). Without one, each call is answered with a
  // fresh address on the cloud's storage endpoint ("/storage/<biz>/<file name>?sig=sigN"), the headers
  // {"Content-Type": "image/png", "x-vanyx-sign": "sigN"} and the cloud key "<biz>/<file name>".
  void setUploadSignAnswer(Value answer);

  // Answers the product batch of a device-service product fetch (product list, extensions, panels, firmware
  // modules) from this world's products.
  void installProductBatch(TestCloud& cloud);

  // The stored dictionary of a device (of any home) or of a group; none when unknown.
  std::optional<Value> device(const std::string& devId) const;
  std::optional<Value> group(const std::string& groupId) const;
  // The groups of a home, as the home build lists them.
  Value groups(int64_t homeId) const;

  // Makes every later call of the API (SDK or wire name) fail with `code` until restored.
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  void restoreApi(const std::string& apiName);

  // A product of a colour light with a small schema, and a device of it with its local key and channel plan
  // (mqttTopicAttr 1: the device's own topic).
  static Value sampleProduct(const std::string& productId, const std::string& productVer = "1.0.0");
  static Value sampleDevice(const std::string& devId, const std::string& productId, const std::string& productVer = "1.0.0");

  struct Store;

 private:
  void installRoomApis(TestCloud& cloud);

  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
