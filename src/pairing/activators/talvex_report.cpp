#include "pairing/activators/talvex_report.h"

#include "foundation/value_convert.h"

namespace vanyx {

namespace {
std::string talvexReportText(const Value& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? std::string() : vanyxsdk_toString(*it);
}
}  // namespace

std::optional<VanyxTalvexReport> vanyxsdk_talvexReportFromBody(const Value& body) {
  if (!body.is_object()) return std::nullopt;
  VanyxTalvexReport report;
  report.uuid = talvexReportText(body, "uuid");
  if (report.uuid.empty()) return std::nullopt;
  report.pid = talvexReportText(body, "pid");
  report.mac = talvexReportText(body, "mac");
  if (auto sl = body.find("sl"); sl != body.end()) report.sl = *sl;
  return report;
}

}  // namespace vanyx
