// Feeds arbitrary bytes to the readers of cloud answers: the answer envelope of a call, and, when that
// holds a list, every item of it as a member of a batch answer. Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "cloud_api/api_merge_service.h"
#include "cloud_api/cloud_call.h"
#include "foundation/sdk_paths.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A clock-offset answer stores a setting: it goes to a scratch folder, never the user's.
  static const bool scratch = [] {
    VanyxSDKPaths::setDataDirectory(std::filesystem::temp_directory_path() / "vanyx-cloud-answer-fuzzer");
    return true;
  }();
  (void)scratch;
  const std::string body(reinterpret_cast<const char*>(data), size);
  auto [result, error] = VanyxCloudCall::readAnswer(body, "vanyx.m.api.batch.invoke");
  if (result && result->is_array()) {
    for (const Value& item : *result) VanyxApiMergeModel::fromJson(item);
  }
  return 0;
}
