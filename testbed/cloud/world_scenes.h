// WorldScenes: the test cloud's scene side. Installs the city look-ups ("vanyx.p.weather.city.info."
// position, list and id) on a TestCloud and answers them from the cities a test adds. Later scene APIs
// join here as they are needed.
#pragma once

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

  // Makes every later call of the API fail with `code` until restored.
  void failApi(const std::string& apiName, const std::string& code = "SERVICE_BUSY");
  void restoreApi(const std::string& apiName);

  struct Store;

 private:
  std::shared_ptr<Store> store_;
};

}  // namespace vanyx::testbed
