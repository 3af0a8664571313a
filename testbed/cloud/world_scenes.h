// WorldScenes: the test cloud's scene side. Installs the city look-ups ("vanyx.p.weather.city.info."
// position, list and id) and a linkage-rule store per home with the rule, catalogue, room, security and
// recommendation APIs. Save gives a new rule an "id" ("rule-<n>") and each geofence condition (entityType
// 10) without one a fence id ("fence-<n>") in "entityId", and answers the saved rule; trigger, enable,
// disable, remove and sort change the store; recommendations, top lists, collections and device
// recommendations come from per-home lists the test sets; execution logs are paged by a cursor; geofence
// crossing reports are recorded. Any API
// can be made to fail or to answer a given value instead (a wrong shape).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/value.h"
#include "testbed/cloud/test_cloud.h"

namespace vanyx::testbed {

class WorldScenes {
 public:
  // The handlers share the store with this object and stay valid after it is gone.
  explicit WorldScenes(TestCloud& cloud);

  // A city record as the cloud answers it ({"cityId", "city", "tempLatitude", "tempLongitude", ...}) in the
  // country with that code. The position look-up answers the city nearest to the posted "lat" / "lon"
  // (null when there are no cities); the id look-up fails with "CITY_NOT_EXISTS" for an unknown id.
  void addCity(const std::string& countryCode, Value city);

  // Rules of a home, in list order (rule.query and simple.query answer them all, the home page the page its
  // "rulePageQuery" asks for).
  void addRule(int64_t homeId, Value rule);
  Value rules(int64_t homeId) const;
  // Per-home recommendation answers: the recommendation list (all versions of recom.rule.list; detail and
  // handle look rules up in it), the top list, collections, the device list of
  // "vanyx.m.linkage.recommend.dev.list" and the dictionary of "m.scene.recommend.dev.list".
  void setRecommendations(int64_t homeId, Value list);
  Value recommendations(int64_t homeId) const;
  void setTopRecommendations(int64_t homeId, Value list);
  void setCollections(int64_t homeId, Value list);
  void setRecommendDeviceList(int64_t homeId, Value list);
  void setDeviceRecommendMap(int64_t homeId, Value map);
  // The post data ({"fenceId", "action"}) of every geofence crossing reported so far, in order.
  Value fenceReports() const;
  // The security switch answer (1 by default).
  void setSecuritySwitch(Value value);

  // Execution logs of a home (records newest first, paged by "size" after "lastId"), the action details of
  // one run, and the answer of "m.scene.log.has" (0 by default).
  void setLogs(int64_t homeId, Value records);
  void setLogDetail(const std::string& eventId, Value details);
  void setHasNewLogs(Value value);

  // Called (on the cloud's thread, under the world's lock) with the id of every rule the cloud runs.
  void setTriggerListener(std::function<void(const std::string& ruleId)> listener);

  // Makes every later call of the API fail with `code` until restored.
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  // Makes every later call of the API succeed with `result` instead of its own answer, until restored.
  void answerApi(const std::string& apiName, Value result);
  void restoreApi(const std::string& apiName);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
