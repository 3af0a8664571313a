#include "ota/tasks/ota_task.h"

#include <cctype>
#include <charconv>
#include <utility>

#include "foundation/crypto/hash.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "ota/ota_event_services.h"
#include "platform/http/http_session.h"

namespace vanyx {

namespace {

std::atomic<size_t> gMaxFirmwareBytes{VanyxOTATask::kDefaultMaxFirmwareBytes};

// A whole firmware transfer may take a while on a slow link; the session's default would cut it short.
constexpr Duration kFirmwareDownloadTimeout = std::chrono::minutes(5);

// "https://" (scheme in any case) followed by a host, and nothing a URL must not hold.
bool isFetchableFirmwareURL(const std::string& url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  std::string_view authority(url);
  authority.remove_prefix(kScheme.size());
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host.front() == '[') {
    host = host.substr(0, host.find(']') == std::string_view::npos ? 0 : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  return !host.empty() && host != "[]";
}

// The record's "fileSize" as a number; none when it does not read as one.
std::optional<uint64_t> announcedSize(const std::string& text) {
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return UINT64_MAX;
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

}  // namespace

void VanyxOTATask::setMaxFirmwareBytes(size_t bytes) { gMaxFirmwareBytes = bytes; }
size_t VanyxOTATask::maxFirmwareBytes() { return gMaxFirmwareBytes; }

VanyxOTATask::VanyxOTATask(std::string devId) : devId_(std::move(devId)) {}

VanyxOTATask::~VanyxOTATask() {
  if (session_) session_->cancel();
  VANYX_LOGI(kVanyxSmartKitLogModule, "VanyxOTATask dealloc");
}

void VanyxOTATask::cancelWithSuccess(VanyxSuccessHandler /*success*/, VanyxFailureError failure) {
  VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] not support cancel ({})", devId_);
  if (failure) failure(vanyxsdk_OTAErrorWithCode(VanyxOTAErrorSystem, "not support cancel"));
}

void VanyxOTATask::downloadFirmware(const std::string& url, VanyxOTADownloadSuccess success,
                                    VanyxFailureError failure) {
  if (stopped_) return;
  if (session_) session_->cancel();
  session_.reset();
  const uint64_t download = ++downloadId_;
  downloadSuccess_ = std::move(success);
  downloadFailure_ = std::move(failure);
  const int64_t type = firmware_ ? firmware_->type() : 0;
  auto refuse = [this, download](int64_t code) {
    std::weak_ptr<VanyxOTATask> weak = weak_from_this();
    // Always later on main: the caller never sees its block run inside its own call.
    mainQueue()->async([weak, download, code] {
      if (auto self = weak.lock()) self->finishDownload(download, vanyxsdk_OTADefaultErrorWithCode(code), {});
    });
  };
  if (!isFetchableFirmwareURL(url)) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] download fail.(not an https url {} {})", devId_, type);
    return refuse(VanyxOTAErrorDownloadFail);
  }
  const std::string md5 = firmware_ ? firmware_->md5() : std::string();
  if (md5.empty()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] check md5 fail. ({} {})", devId_, type);
    return refuse(VanyxOTAErrorFileMD5Mismatch);
  }
  const size_t cap = maxFirmwareBytes();
  if (auto size = announcedSize(firmware_->fileSize()); size && *size > cap) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] download fail.(file size {} over {} {} {})", *size, cap, devId_, type);
    return refuse(VanyxOTAErrorDownloadFail);
  }

  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = kFirmwareDownloadTimeout;
  request.failOnErrorStatus = true;
  request.maxResponseBytes = cap;
  std::weak_ptr<VanyxOTATask> weak = weak_from_this();
  session_ = HttpSession::shared()->send(
      std::move(request),
      [weak, download](HttpResult result) {
        auto self = weak.lock();
        if (!self) return;
        std::optional<VanyxError> error = result.error;
        // Anything but a plain 200 (a redirect that is not followed, a partial answer) is not the file.
        if (!error && result.response.status != 200) {
          error = VanyxError{std::string(kVanyxHttpErrorDomain), VanyxHttpErrorBadServerResponse, "unexpected status"};
        }
        Bytes data;
        if (!error) data.assign(result.response.body.begin(), result.response.body.end());
        self->finishDownload(download, error, std::move(data));
      },
      mainQueue());
}

void VanyxOTATask::finishDownload(uint64_t download, const std::optional<VanyxError>& error, Bytes data) {
  if (download != downloadId_) return;
  session_.reset();
  auto success = std::exchange(downloadSuccess_, nullptr);
  auto failure = std::exchange(downloadFailure_, nullptr);
  if (stopped_) return;
  const int64_t type = firmware_ ? firmware_->type() : 0;
  if (error) {
    if (error->domain == kVanyxOTAErrorDomain) {
      if (failure) failure(*error);
      return;
    }
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] download fail.({} {} {})", error->message, devId_, type);
    if (failure) failure(vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorDownloadFail));
    return;
  }
  // The cloud's digest is compared exactly as it is given: lower-case hex is the contract.
  if (!firmware_ || vanyxsdk_md5String(data) != firmware_->md5()) {
    VANYX_LOGE(kVanyxSmartKitLogModule, "[ota] check md5 fail. ({} {})", devId_, type);
    if (failure) failure(vanyxsdk_OTADefaultErrorWithCode(VanyxOTAErrorFileMD5Mismatch));
    return;
  }
  if (success) success(data);
}

void VanyxOTATask::stop() {
  if (stopped_) return;
  stopped_ = true;
  endSlot_.claim();
  if (session_) session_->cancel();
  session_.reset();
  downloadSuccess_ = nullptr;
  downloadFailure_ = nullptr;
  VANYX_LOGI(kVanyxSmartKitLogModule, "[ota] task stopped ({})", devId_);
}

void VanyxOTATask::endWithResult(bool success, const std::optional<VanyxError>& error) {
  if (stopped_) return;
  const bool warning = !success && error && error->code == VanyxOTAErrorSignalBelowLimit;
  if (!warning && !endSlot_.claim()) return;
  if (warning && endSlot_.isClaimed()) return;
  if (auto listener = listner()) listener->VanyxOTATaskSuccess(*this, success, error);
}

}  // namespace vanyx
