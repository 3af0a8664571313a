/*
 * Checks how a zone name is taken from a TZ value or a zoneinfo path, and that the process default
 * honours TZ first.
 */
#include "platform/system/time_zone.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace vanyx {
namespace {

TEST(TimeZoneName, FromZoneInfoPaths) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/usr/share/zoneinfo/Europe/Berlin", "Europe/Berlin"},
      {"../usr/share/zoneinfo/America/New_York", "America/New_York"},
      {":Europe/Berlin", "Europe/Berlin"},
      {":/usr/share/zoneinfo/Asia/Shanghai", "Asia/Shanghai"},
      {"UTC", "UTC"},
  };
  for (const auto& c : cases) EXPECT_EQ(vanyxsdk_timeZoneNameFromPath(c.path), c.name) << c.path;
}

// Sets $TZ for the test's duration.
class ScopedTz {
 public:
  explicit ScopedTz(const char* value) {
    // The old value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    value ? setenv("TZ", value, 1) : unsetenv("TZ");
  }
  ~ScopedTz() { old_ ? setenv("TZ", old_->c_str(), 1) : unsetenv("TZ"); }

 private:
  // Empty means TZ was unset, which is not the same as set to an empty string.
  std::optional<std::string> old_;
};

TEST(TimeZoneName, DefaultZoneFollowsTzThenTheSystemLink) {
  {
    ScopedTz tz("Europe/Berlin");
    EXPECT_EQ(vanyxsdk_defaultTimeZoneName(), "Europe/Berlin");
  }
  // The inner scope has restored TZ. With it removed the name depends on the machine, so only its
  // form is checked.
  ScopedTz none(nullptr);
  std::string name = vanyxsdk_defaultTimeZoneName();
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find("zoneinfo"), std::string::npos);
}

}  // namespace
}  // namespace vanyx
