// Feeds arbitrary home-level messages to the home message handler over an in-memory cache that holds one
// home (7) with a room (70), a device and a group; the cloud calls are stubbed (a device sync answers the
// body as the device record, a group read answers the body, product fetches fail). The input is the topic,
// the protocol and the type, one per line, then the JSON body. A message on any topic the handler must not
// accept ("m/ug/7" is the only home topic it may; no user is signed in) must leave the caches unchanged:
// a change is reported as a crash. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/json.h"
#include "device_model/cache/core_cache_service.h"
#include "foundation/decimal_id.h"
#include "foundation/dispatch.h"
#include "foundation/value_convert.h"
#include "home/build/home_message_handler_service.h"
#include "home/cache/home_cache_service.h"
#include "mqtt/codec/response_message_model.h"

using namespace vanyx;

namespace {

constexpr int64_t kFuzzHome = 7;
constexpr int64_t kFuzzRoom = 70;

// The body of the message being handled: the stubbed cloud answers it.
Value& homeFuzzBody() {
  static Value body;
  return body;
}

// Lets what a message started (cache writes, their notices and the main-queue steps after them) finish, so
// that no effect of one input lands in the next one's window.
void homeFuzzSettle(VanyxHomeCacheService& cache) {
  for (int hop = 0; hop < 4; ++hop) {
    cache.serialQueue()->sync([] {});
    cache.serialQueue()->sync([] {});
    mainQueue()->sync([] {});
  }
}

// Fills the cache with the one home and stubs the cloud (once).
void homeFuzzSetUp(VanyxHomeCacheService& cache) {
  auto& cloud = VanyxHomeMessageHandlerService::sharedInstance().cloud();
  cloud.syncDevice = [](const std::string&, int64_t, std::function<void(const VanyxDeviceModelPtr&)> done) {
    if (auto model = VanyxSmartDeviceModel::modelWithJSON(homeFuzzBody())) done(model);
  };
  cloud.fetchSubDevices = [](const std::string&) {};
  cloud.fetchGroup = [](int64_t, VanyxSuccessDict done) { done(homeFuzzBody()); };
  cloud.fetchProduct = [](const std::string&, const std::string&, VanyxSuccessList, VanyxFailureError failed) {
    if (failed) failed(VanyxError("fuzz", 1, "no product"));
  };
  cloud.fetchGroupMembers = [](const std::string&, std::function<void(const std::vector<std::string>&)> done,
                               VanyxFailureError) {
    if (done) done({"lamp"});
  };
  cloud.fetchHomeDetails = [](int64_t) {};
  cloud.rebuildHome = [](int64_t) {};
  cache.reset();
  cache.updateHomesList({VanyxSmartHomeModel::modelWithJSON(Value{{"gid", kFuzzHome}, {"name", "Home"}})});
  cache.updateRoomList({VanyxSmartRoomModel::modelWithJSON(Value{{"id", kFuzzRoom}, {"name", "Hall"}})}, kFuzzHome);
  cache.addDeviceModel(VanyxSmartDeviceModel::modelWithJSON(Value{{"devId", "lamp"}, {"productId", "p"}}), kFuzzHome);
  cache.addGroupModel(VanyxSmartGroupModel::modelWithJSON(Value{{"id", 77}, {"productId", "p"}}), kFuzzHome);
  homeFuzzSettle(cache);
}

// What a message could change: homes with their names, devices with their homes and parents, groups and
// members, room contents.
std::string homeFuzzState(VanyxHomeCacheService& cache) {
  homeFuzzSettle(cache);
  auto& core = cache.coreCacheService();
  std::string state;
  for (const auto& home : cache.getHomeList()) state += "h" + std::to_string(home->homeId()) + home->name() + ";";
  for (const auto& device : core.getAllDeviceList()) {
    state += "d" + device->devId() + "@" + std::to_string(device->homeId()) + "<" + device->parentId() + ";";
  }
  for (const auto& group : core.getAllGroupList()) {
    state += "g" + group->groupId() + "#" + std::to_string(group->deviceNum()) + ";";
  }
  for (const auto& id : cache.roomDeviceIds(kFuzzRoom)) state += "r" + id + ";";
  for (const auto& id : cache.roomGroupIds(kFuzzRoom)) state += "rg" + id + ";";
  return state;
}

std::string_view homeFuzzLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VanyxHomeCacheService& cache = [] () -> VanyxHomeCacheService& {
    auto& c = VanyxHomeCacheService::sharedInstance();
    homeFuzzSetUp(c);
    return c;
  }();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string topic(homeFuzzLine(rest));
  const auto protocol = vanyxsdk_decimalId(homeFuzzLine(rest));
  const std::string type(homeFuzzLine(rest));
  Value body = vanyxsdk_objectFromJSONString(rest).value_or(Value(Value::value_t::discarded));
  if (body.is_discarded()) body = Value();

  VanyxSmartResponseMessageModel message;
  message.setProtocol(protocol.value_or(-1));
  message.setType(type);
  message.setMessage(body);
  if (body.is_object() && body.contains("devId")) message.setDevId(vanyxsdk_toString(body["devId"]));

  homeFuzzBody() = body;
  const std::string before = homeFuzzState(cache);
  VanyxHomeMessageHandlerService::sharedInstance().handleMessage(message, topic);
  const std::string after = homeFuzzState(cache);
  if (topic != "m/ug/7" && before != after) std::abort();
  if (before != after) homeFuzzSetUp(cache);  // the next input starts from the same home
  return 0;
}
