// VanyxDeviceUploadService: uploads a file (a member's head picture) to the cloud's object storage: asks the
// cloud for a signed upload address, then PUTs the bytes there with exactly the signed header fields.
#pragma once

#include <memory>
#include <string>

#include "cloud_api/smart_request.h"
#include "foundation/blocks.h"
#include "foundation/bytes.h"

namespace vanyx {

class VanyxDeviceUploadService : public VanyxSmartRequest, public std::enable_shared_from_this<VanyxDeviceUploadService> {
 public:
  static constexpr std::string_view kUploadSignApi = "vanyx.m.storage.upload.sign";
  static constexpr std::string_view kUploadSignVersion = "2.0";

  // The whole upload; success gets the path of the upload address (without host and query). When the
  // service is released before the signature arrives, no upload is made and no block runs.
  void uploadToServe(const std::string& fileName, const std::string& biz, const std::string& type, Bytes data,
                     VanyxSuccessString success, VanyxFailureError failure);
  // The signature call: {"uploadFileName", "type", "method": "PUT", "biz"}; success gets the answer.
  void uploadSign(const std::string& fileName, const std::string& biz, const std::string& type, VanyxSuccessDict success,
                  VanyxFailureError failure);
  // The PUT of `data` to `url` with exactly `headers`. Refuses an address that is not https (1501) and
  // fails on a status outside 200..299; blocks run on the main thread.
  static void uploadHeadIcon(Bytes data, const std::string& url, const Value& headers, VanyxSuccessHandler success,
                             VanyxFailureError failure);
  // The path of an address ("https://host/a/b?q" gives "/a/b"); empty when it is not a URL.
  static std::string pathOfUrl(const std::string& url);
};

}  // namespace vanyx
