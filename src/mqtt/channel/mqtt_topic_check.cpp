#include "mqtt/channel/mqtt_topic_check.h"

#include "foundation/safe_id.h"

namespace vanyx {
namespace {

struct TopicFamily {
  std::string_view prefix;
  size_t levels;
};

constexpr TopicFamily kFamilies[] = {
    {"smart/mb/in/", 4}, {"smart/mb/out/", 4}, {"m/dg/", 3},     {"m/ug/", 3},
    {"m/m/i/", 4},       {"qel/mb/in/", 4},    {"qel/mb/out/", 4}, {"zvlink/", 5},
};

}  // namespace

bool vanyxsdk_isSafeTopic(std::string_view topic) {
  size_t levels = 0;
  size_t start = 0;
  while (true) {
    const size_t end = topic.find('/', start);
    const std::string_view level = topic.substr(start, end == std::string_view::npos ? end : end - start);
    if (!vanyxsdk_isSafeId(level)) return false;
    ++levels;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (const TopicFamily& family : kFamilies) {
    if (topic.substr(0, family.prefix.size()) == family.prefix) return levels == family.levels;
  }
  return true;
}

}  // namespace vanyx
