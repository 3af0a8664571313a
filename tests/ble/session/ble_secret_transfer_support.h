// What the report and transfer suites of the Security session share: a cloud-work delegate that also keeps
// the DP time and report type of every report, the reports by MAC, and plays the cloud's unbind and removal
// keys; a recorder of the transparent-data notifications; the device profile of a connected session.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ble_secret_fixture.h"
#include "foundation/notification_center.h"

namespace vanyx::blesecrettest {

struct RecordedReport {
  Value dps;
  std::string id;  // the device id, accessory id or MAC
  std::string dpsTime;
  uint64_t mode = 0;
  uint64_t reportType = 0;
  bool byMac = false;
};

class ReportRecordingCloud : public testbed::TestCloudWorkDelegate {
 public:
  void reportDps(const Value& dps, const std::string& devId, const std::string& dpsTime, uint64_t mode,
                 uint64_t reportType) override {
    std::lock_guard lock(mutex_);
    reports_.push_back({dps, devId, dpsTime, mode, reportType, false});
  }
  void reportDpsWithMac(const Value& dps, const std::string& mac, const std::string& dpsTime, uint64_t mode,
                        uint64_t reportType) override {
    std::lock_guard lock(mutex_);
    reports_.push_back({dps, mac, dpsTime, mode, reportType, true});
  }
  void unbindDevice(const VanyxBLEDevicePtr&, VanyxSuccessHandler handler, VanyxFailureError) override {
    {
      std::lock_guard lock(mutex_);
      ++unbinds_;
    }
    if (handler) handler();
  }
  void transEncKeyWithAdvModel(const std::shared_ptr<VanyxBLEAdvModel>&, uint64_t keyType, VanyxSuccessDict handler,
                               VanyxFailureError) override {
    Value keys;
    {
      std::lock_guard lock(mutex_);
      keyTypes_.push_back(keyType);
      keys = removalKeys_;
    }
    if (handler) handler(keys);
  }
  void setRemovalKeys(Value keys) {
    std::lock_guard lock(mutex_);
    removalKeys_ = std::move(keys);
  }
  std::vector<RecordedReport> recorded() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  int unbinds() const {
    std::lock_guard lock(mutex_);
    return unbinds_;
  }
  std::vector<uint64_t> keyTypes() const {
    std::lock_guard lock(mutex_);
    return keyTypes_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedReport> reports_;
  int unbinds_ = 0;
  std::vector<uint64_t> keyTypes_;
  Value removalKeys_ = Value::object();
};

// Notifications of one name, as the main queue delivered them.
class NotificationRecorder {
 public:
  explicit NotificationRecorder(std::string_view name)
      : token_(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
          std::lock_guard lock(mutex_);
          objects_.push_back(n.object);
        })) {}
  std::vector<Value> objects() const {
    std::lock_guard lock(mutex_);
    return objects_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Value> objects_;
  ObserverToken token_;
};

// The attributes of the analytics events of one id, as the main queue delivered them.
class EventRecorder {
 public:
  explicit EventRecorder(std::string eventId) : eventId_(std::move(eventId)) {
    for (auto name : {kVanyxSmartAPMEventNotification, kVanyxSmartAPMEventNotification2}) {
      tokens_.push_back(NotificationCenter::defaultCenter().addObserver(std::string(name), [this](const Notification& n) {
        if (!n.userInfo.is_object() || n.userInfo.value("event", "") != eventId_) return;
        std::lock_guard lock(mutex_);
        attributes_.push_back(n.userInfo.value("attributes", Value::object()));
      }));
    }
  }
  std::vector<Value> attributes() const {
    std::lock_guard lock(mutex_);
    return attributes_;
  }

 private:
  const std::string eventId_;
  mutable std::mutex mutex_;
  std::vector<Value> attributes_;
  std::vector<ObserverToken> tokens_;
};

inline const std::string kTransparentDataEvent = "vanyx_0a93u96flzoye2tgy0aoo1h4gwgk2hxd";

inline SecurityDeviceProfile transferProfile(int gattVersion = 4, size_t mtu = 23) {
  SecurityDeviceProfile profile;
  profile.pv = "4.8";
  profile.gattVersion = gattVersion;
  profile.maximumMtu = mtu;
  return profile;
}

inline Bytes bytesOf(const Value& binary) {
  const auto& b = binary.get_binary();
  return Bytes(b.begin(), b.end());
}

}  // namespace vanyx::blesecrettest
