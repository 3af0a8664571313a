// The fixture of the home-object tests against the test cloud: a signed-in user whose world holds one built
// home (two rooms, two lights, a group, a sort list), a recording home delegate, and a helper that runs one
// SDK operation and checks it ended in exactly one block.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "account/smart_user.h"
#include "home/api/smart_home.h"
#include "home_test_support.h"
#include "testbed/cloud/world_homes.h"
#include "testbed/cloud/world_users.h"
#include "testbed/sdk_fixture.h"

namespace vanyx::hometest {

inline constexpr int64_t kCloudHome = 4200;
inline constexpr int64_t kKitchen = 501;
inline constexpr int64_t kHall = 502;

// Every delegate call as a line: "roomInfo", "info", "rename <room> <name>", "relation <room>", "added <room>",
// "removed <room>", "ota <count>".
class RecordingHomeDelegate : public VanyxSmartHomeDelegate {
 public:
  void homeDidUpdateInfo(VanyxSmartHome&) override { add("info"); }
  void homeDidUpdateRoomInfo(VanyxSmartHome&) override { add("roomInfo"); }
  void homeRoomInfoUpdate(VanyxSmartHome&, const VanyxRoomModelPtr& room) override {
    add("rename " + (room ? std::to_string(room->roomId()) + " " + room->name() : std::string("none")));
  }
  void homeRoomRelationUpdate(VanyxSmartHome&, const VanyxRoomModelPtr& room) override {
    add("relation " + (room ? std::to_string(room->roomId()) : std::string("none")));
  }
  void homeDidAddRoom(VanyxSmartHome&, const Value& room) override { add("added " + room.value("id", Value()).dump()); }
  void homeDidRemoveRoom(VanyxSmartHome&, int64_t roomId) override { add("removed " + std::to_string(roomId)); }
  void homeDidUpdateOTAModelList(VanyxSmartHome&, const std::vector<std::shared_ptr<VanyxSmartDeviceOTAModel>>& list) override {
    add("ota " + std::to_string(list.size()));
  }
  std::vector<std::string> take() {
    std::lock_guard l(m_);
    return std::exchange(events_, {});
  }

 private:
  void add(std::string event) {
    std::lock_guard l(m_);
    events_.push_back(std::move(event));
  }
  std::mutex m_;
  std::vector<std::string> events_;
};

// How an operation ended.
struct Outcome {
  bool succeeded = false;
  std::optional<VanyxError> error;
};

class HomeCloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture.startSdk();
    testbed::WorldUsers::User carol;
    carol.email = "carol@example.org";
    carol.password = "pw";
    carol.uid = "eu1700000000000carol";
    users.addUser(carol);
    std::promise<bool> signedIn;
    VanyxSmartUser::sharedInstance().loginByEmail(
        "49", carol.email, carol.password, [&] { signedIn.set_value(true); },
        [&](const VanyxError&) { signedIn.set_value(false); });
    ASSERT_TRUE(signedIn.get_future().get());
    settle();
    world.addHome({{"gid", kCloudHome}, {"name", "Carol's flat"}, {"geoName", "Berlin"}, {"lat", 52.52}, {"lon", 13.405}, {"role", 2}});
    world.addRoom(kCloudHome, {{"id", kKitchen}, {"name", "Kitchen"}, {"displayOrder", 0}});
    world.addRoom(kCloudHome, {{"id", kHall}, {"name", "Hall"}, {"displayOrder", 1}});
    world.addProduct(testbed::WorldHomes::sampleProduct("prodLight"));
    world.addDevice(kCloudHome, testbed::WorldHomes::sampleDevice("light1", "prodLight"));
    world.addDevice(kCloudHome, testbed::WorldHomes::sampleDevice("light2", "prodLight"));
    world.addGroup(kCloudHome, {{"id", 9001}, {"name", "All"}, {"productId", "prodLight"}, {"localKey", "gk"}, {"pv", 2.2}});
    world.setSortList(kCloudHome, {{{"bizId", "light1"}, {"bizType", 6}, {"roomId", kKitchen}, {"displayOrder", 1}, {"homeDisplayOrder", 1}},
                                   {{"bizId", "light2"}, {"bizType", 6}, {"roomId", 0}, {"displayOrder", 0}, {"homeDisplayOrder", 2}},
                                   {{"bizId", "9001"}, {"bizType", 5}, {"roomId", 0}, {"displayOrder", 0}, {"homeDisplayOrder", 3}}});
    build();
    home->setDelegate(delegate);
    fixture.cloud().clearCalls();
  }
  void TearDown() override { settle(); }

  void settle() {
    cache.serialQueue()->sync([] {});
    cache.serialQueue()->sync([] {});
    testbed::drainMainQueue();
  }

  // Runs `start` with a success and a failure block and waits for the end; checks that exactly one block ran.
  Outcome run(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& start) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto done = std::make_shared<std::promise<Outcome>>();
    start(
        [calls, done] {
          if (++*calls == 1) done->set_value({true, std::nullopt});
        },
        [calls, done](const VanyxError& e) {
          if (++*calls == 1) done->set_value({false, e});
        });
    auto future = done->get_future();
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "no block ran";
      return {};
    }
    settle();
    EXPECT_EQ(calls->load(), 1) << "one block, once";
    return future.get();
  }
  bool succeeds(const std::function<void(VanyxSuccessHandler, VanyxFailureError)>& start) {
    auto outcome = run(start);
    EXPECT_TRUE(outcome.succeeded) << (outcome.error ? outcome.error->message : "");
    return outcome.succeeded;
  }

  // Builds the home from the cloud into the caches.
  void build() {
    auto builder = VanyxSmartHome::homeWithHomeId(kCloudHome);
    succeeds([&](auto ok, auto fail) { builder->getHomeDataWithSuccess([ok](const VanyxHomeModelPtr&) { ok(); }, fail); });
  }

  // The home's rooms as the cache holds them: "id name devices{...} groups{...}", by room id.
  std::set<std::string> cachedRooms() {
    std::set<std::string> out;
    for (const auto& room : cache.getRoomListWithHomeId(kCloudHome)) {
      std::set<std::string> devices;
      std::set<std::string> groups;
      for (const auto& d : cache.getDeviceListWithRoomId(room->roomId())) devices.insert(d->devId());
      for (const auto& g : cache.getGroupListWithRoomId(room->roomId())) groups.insert(g->groupId());
      std::string line = std::to_string(room->roomId()) + " " + room->name() + " devices{";
      for (const auto& d : devices) line += d + ",";
      line += "} groups{";
      for (const auto& g : groups) line += g + ",";
      out.insert(line + "}");
    }
    return out;
  }

  // The cache agrees with the cloud's world: a fresh build from the world leaves it as it was.
  void expectFreshBuildAgrees() {
    const auto before = cachedRooms();
    build();
    EXPECT_EQ(cachedRooms(), before) << "the cloud's world and the cache differ";
    delegate->take();
    other->take();
  }

  // The post data of the last call of `api`.
  Value lastPost(const std::string& api) {
    auto calls = fixture.cloud().callsTo(api);
    return calls.empty() ? Value() : calls.back().postData;
  }

  testbed::SdkFixture fixture;
  testbed::WorldUsers users{fixture.cloud()};
  testbed::WorldHomes world{fixture.cloud()};
  VanyxHomeCacheService& cache = VanyxHomeCacheService::sharedInstance();
  VanyxCoreCacheService& core = VanyxCoreCacheService::sharedInstance();
  std::shared_ptr<VanyxSmartHome> home = VanyxSmartHome::homeWithHomeId(kCloudHome);
  std::shared_ptr<RecordingHomeDelegate> delegate = std::make_shared<RecordingHomeDelegate>();
  std::shared_ptr<RecordingHomeDelegate> other = std::make_shared<RecordingHomeDelegate>();
};

}  // namespace vanyx::hometest
