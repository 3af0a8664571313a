// The beacon device operations on the virtual air: the air fixture with the records in the device cache
// (where the operations read them) and result handlers that note whether they ran on the main queue.
#pragma once

#include <future>

#include "beacon/beacon_air_fixture.h"
#include "device_model/cache/core_cache_service.h"
#include "device_model/cache/group_model.h"
#include "device_model/records/schema_model.h"
#include "foundation/dispatch.h"
#include "testbed/support/main_queue.h"

namespace vanyx::beacontest {

// Every result an operation's handler got, with the queue it ran on.
struct Results {
  struct One {
    bool success;
    Value response;
    std::optional<VanyxError> error;
    bool onMain;
  };
  std::mutex mutex;
  std::vector<One> calls;
  VanyxBTaskHandler handler() {
    return [this](bool success, const Value& response, const std::optional<VanyxError>& error) {
      std::lock_guard lock(mutex);
      calls.push_back({success, response, error, mainQueue()->isCurrent()});
    };
  }
  size_t count() {
    std::lock_guard lock(mutex);
    return calls.size();
  }
  One first() {
    std::lock_guard lock(mutex);
    return calls.at(0);
  }
  int64_t code() {
    std::lock_guard lock(mutex);
    return calls.empty() || !calls[0].error ? 0 : calls[0].error->code;
  }
  // The response text (hex of the answer's bytes) as bytes.
  Bytes responseBytes() {
    std::lock_guard lock(mutex);
    if (calls.empty() || !calls[0].response.is_string()) return {};
    return vanyxsdk_dataFromHexString(calls[0].response.get<std::string>());
  }
};

inline constexpr const char* kSimV1MacB = "b1b2c3d4e5f7";
inline constexpr const char* kSimV1KeyB = "V1LocalKey000002";
inline constexpr const char* kSimQuickNodeB = "0106";
inline constexpr const char* kSimQuickKeyB = "QkLocalKey000002";
inline constexpr const char* kSimGroupKey = "GroupKey00000001";

class BeaconOperationsTest : public BeaconAirTest {
 protected:
  explicit BeaconOperationsTest(bool managerRoad = false) : BeaconAirTest(managerRoad) {}
  ~BeaconOperationsTest() override {
    VanyxCoreCacheService::sharedInstance().reset();
    testbed::waitForCoreCacheWrites();
  }

  // DP 1 bool, DP 2 value: what the encoders of both generations read.
  static VanyxSmartSchemaModelList schemas() {
    auto make = [](const std::string& id, const std::string& type) {
      auto property = std::make_shared<VanyxSmartSchemaPropertyModel>();
      property->setType(type);
      auto s = std::make_shared<VanyxSmartSchemaModel>();
      s->setDpId(id);
      s->setType("obj");
      s->setCode("dp" + id);
      s->setProperty(property);
      return std::shared_ptr<const VanyxSmartSchemaModel>(s);
    };
    return {make("1", "bool"), make("2", "value")};
  }
  void cache(const std::shared_ptr<VanyxSmartDeviceModel>& device) {
    device->setSchemaArray(schemas());
    std::promise<void> added;
    VanyxCoreCacheService::sharedInstance().addDeviceModel(device, [&](const VanyxDeviceModelPtr&) { added.set_value(); });
    added.get_future().wait();
  }
  std::shared_ptr<VanyxSmartDeviceModel> cachedV1(const std::string& devId, const std::string& mac,
                                                  const std::string& key) {
    auto device = addV1Device(devId, mac, key);
    cache(device);
    return device;
  }
  std::shared_ptr<VanyxSmartDeviceModel> cachedQuick(const std::string& devId, const std::string& node,
                                                     const std::string& key, const std::string& mac) {
    auto device = addQuickDevice(devId, node, key);
    device->setMac(mac);
    cache(device);
    return device;
  }
  // A group of the home with the members, kept in the device cache.
  std::shared_ptr<VanyxSmartGroupModel> cachedGroup(int64_t groupId, const std::string& localId, uint64_t groupType,
                                                    const std::vector<std::string>& members) {
    auto group = std::make_shared<VanyxSmartGroupModel>();
    group->setGroupId(std::to_string(groupId));
    group->setLocalId(localId);
    group->setGroupKey(kSimGroupKey);
    group->setGroupType(groupType);
    group->setHomeId(kSimHome);
    VanyxCoreCacheService::sharedInstance().addGroupModel(group);
    testbed::waitForCoreCacheWrites();
    if (!members.empty()) VanyxCoreCacheService::sharedInstance().updateDeviceGroupRelationWithDeviceList(members, groupId, false);
    testbed::waitForCoreCacheWrites();
    return group;
  }
  bool nothingScheduled() { return !manager->runningTask() && manager->queuedTasks().empty(); }
};

}  // namespace vanyx::beacontest
