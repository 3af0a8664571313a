#include "home/api/device_upload_service.h"

#include "foundation/dispatch.h"
#include "foundation/value_convert.h"
#include "platform/http/http_session.h"

namespace vanyx {

namespace {

VanyxError argumentError(std::string message) { return VanyxError(std::string(kVanyxErrorDomain), 1501, std::move(message)); }

}  // namespace

std::string VanyxDeviceUploadService::pathOfUrl(const std::string& url) {
  const auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  const auto pathStart = url.find('/', scheme + 3);
  if (pathStart == std::string::npos) return {};
  const auto end = url.find_first_of("?#", pathStart);
  return url.substr(pathStart, end == std::string::npos ? std::string::npos : end - pathStart);
}

void VanyxDeviceUploadService::uploadSign(const std::string& fileName, const std::string& biz, const std::string& type,
                                          VanyxSuccessDict success, VanyxFailureError failure) {
  requestWithApiName(kUploadSignApi, Value{{"uploadFileName", fileName}, {"type", type}, {"method", "PUT"}, {"biz", biz}},
                     kUploadSignVersion, std::move(success), std::move(failure));
}

void VanyxDeviceUploadService::uploadToServe(const std::string& fileName, const std::string& biz, const std::string& type,
                                             Bytes data, VanyxSuccessString success, VanyxFailureError failure) {
  std::weak_ptr<VanyxDeviceUploadService> weak = weak_from_this();
  uploadSign(
      fileName, biz, type,
      [weak, data = std::move(data), success, failure](const Value& answer) mutable {
        if (weak.expired()) return;
        const std::string url = answer.is_object() ? vanyxsdk_toString(answer.value("url", Value(""))) : std::string();
        const Value headers = answer.is_object() ? answer.value("headers", Value::object()) : Value::object();
        const std::string path = pathOfUrl(url);
        uploadHeadIcon(
            std::move(data), url, headers,
            [success, path] {
              if (success) success(path);
            },
            failure);
      },
      failure);
}

void VanyxDeviceUploadService::uploadHeadIcon(Bytes data, const std::string& url, const Value& headers,
                                              VanyxSuccessHandler success, VanyxFailureError failure) {
  auto fail = [failure](VanyxError error) {
    vanyxsdk_dispatch_async_on_main_thread([failure, error = std::move(error)] {
      if (failure) failure(error);
    });
  };
  // The signed address comes from the cloud: only an https upload is made.
  if (url.rfind("https://", 0) != 0 || pathOfUrl(url).empty()) {
    fail(argumentError("upload address is not https"));
    return;
  }
  HttpHeaders fields;
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items()) fields.emplace_back(name, vanyxsdk_toString(value));
  }
  HttpSession::shared()->upload(
      url, std::string(data.begin(), data.end()), std::move(fields),
      [success, failure](HttpResult result) {
        vanyxsdk_dispatch_async_on_main_thread([success, failure, result = std::move(result)] {
          if (result.error) {
            if (failure) failure(*result.error);
          } else if (success) {
            success();
          }
        });
      },
      mainQueue());
}

}  // namespace vanyx
