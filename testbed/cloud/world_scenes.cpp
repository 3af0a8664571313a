#include "testbed/cloud/world_scenes.h"

#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace vanyx::testbed {

namespace {

double numberOf(const Value& v) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return std::strtod(v.get<std::string>().c_str(), nullptr);
  return 0;
}

std::string textOf(const Value& post, const char* key) {
  if (!post.is_object()) return {};
  auto it = post.find(key);
  if (it == post.end()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

struct WorldScenes::Store {
  std::mutex mutex;
  std::vector<std::pair<std::string, Value>> cities;  // country code, record
  std::map<std::string, std::string> failing;         // API name -> error code

  CloudReply answer(const std::string& apiName, const std::function<CloudReply()>& reply) {
    std::lock_guard lock(mutex);
    if (auto it = failing.find(apiName); it != failing.end()) return CloudReply::fail(it->second, apiName + " failed");
    return reply();
  }
};

WorldScenes::WorldScenes(TestCloud& cloud) : store_(std::make_shared<Store>()) {
  auto on = [&](const char* api, std::function<CloudReply(Store&, const CloudCall&)> handler) {
    cloud.on(api, "1.0", [store = store_, name = std::string(api), handler = std::move(handler)](const CloudCall& call) {
      return store->answer(name, [&] { return handler(*store, call); });
    });
  };
  on("vanyx.p.weather.city.info.position", [](Store& s, const CloudCall& call) {
    double lat = numberOf(call.postData.value("lat", Value())), lon = numberOf(call.postData.value("lon", Value()));
    const Value* nearest = nullptr;
    double best = std::numeric_limits<double>::infinity();
    for (const auto& [country, city] : s.cities) {
      double dLat = numberOf(city.value("tempLatitude", Value())) - lat;
      double dLon = numberOf(city.value("tempLongitude", Value())) - lon;
      double distance = dLat * dLat + dLon * dLon;
      if (distance < best) best = distance, nearest = &city;
    }
    return CloudReply::ok(nearest ? *nearest : Value());
  });
  on("vanyx.p.weather.city.info.list", [](Store& s, const CloudCall& call) {
    std::string code = textOf(call.postData, "countryCode");
    Value list = Value::array();
    for (const auto& [country, city] : s.cities) {
      if (country == code) list.push_back(city);
    }
    return CloudReply::ok(list);
  });
  on("vanyx.p.weather.city.info.id", [](Store& s, const CloudCall& call) {
    std::string id = textOf(call.postData, "cityId");
    for (const auto& [country, city] : s.cities) {
      const Value& cityId = city.value("cityId", Value());
      if ((cityId.is_string() ? cityId.get<std::string>() : cityId.dump()) == id) return CloudReply::ok(city);
    }
    return CloudReply::fail("CITY_NOT_EXISTS", "no city " + id);
  });
}

void WorldScenes::addCity(const std::string& countryCode, Value city) {
  std::lock_guard lock(store_->mutex);
  store_->cities.emplace_back(countryCode, std::move(city));
}

void WorldScenes::failApi(const std::string& apiName, const std::string& code) {
  std::lock_guard lock(store_->mutex);
  store_->failing[apiName] = code;
}

void WorldScenes::restoreApi(const std::string& apiName) {
  std::lock_guard lock(store_->mutex);
  store_->failing.erase(apiName);
}

}  // namespace vanyx::testbed
