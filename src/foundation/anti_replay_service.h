// VanyxAntiReplayService: per-device anti-replay counters. Publishing takes a sequence number and a random
// session value from the device's record; reports are accepted only once per sequence number within a
// bounded window of the device's recent numbers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/clock.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

// The anti-replay record of one device. Fields may be read and written from any thread.
class VanyxAntiReplayModel {
 public:
  int64_t publishS() const { return publishS_; }
  void setPublishS(int64_t v) { publishS_ = v; }
  // Raises publishS by one and answers the new value, atomically (two publishers never share a number).
  int64_t incrementPublishS() { return ++publishS_; }
  int64_t publishR() const { return publishR_; }
  void setPublishR(int64_t v) { publishR_ = v; }
  int64_t reportS() const { return reportS_; }
  void setReportS(int64_t v) { reportS_ = v; }
  int64_t reportR() const { return reportR_; }
  void setReportR(int64_t v) { reportR_ = v; }

 private:
  std::atomic<int64_t> publishS_{0};
  std::atomic<int64_t> publishR_{0};
  std::atomic<int64_t> reportS_{0};
  std::atomic<int64_t> reportR_{0};
};

class VanyxAntiReplayService {
 public:
  // A device keeps at most this many recent report numbers, each for at most kWindowAge; older ones are
  // forgotten, so that a device that restarted its numbering is heard again.
  static constexpr size_t kWindowSize = 256;
  static constexpr Duration kWindowAge = std::chrono::minutes(10);

  static VanyxAntiReplayService& sharedInstance();

  // The device's record, made on first use with publishS 0, a random publishR (from the CSPRNG, in
  // 1..2^31-1 so that it survives any 32-bit reading on the wire) and both report fields 0. None for no
  // device id or an empty one.
  std::shared_ptr<VanyxAntiReplayModel> getReplayPublishModel(std::optional<std::string_view> devId);

  // True when the report is to be handled: when `s` is 0, the id is empty, or `s` was not seen among the
  // device's recent numbers (it is then recorded; the device's first report also sets reportS and
  // reportR). False for a repeated number or no device id.
  bool isNormalReplayReport(int64_t s, int64_t r, std::optional<std::string_view> devId);

  // Forgets every record (tests, and a fresh start of the SDK).
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxAntiReplayService>;
  VanyxAntiReplayService() = default;

  struct DeviceWindow {
    std::map<int64_t, MonoTime> seen;      // sequence number -> when it was seen
    std::multimap<MonoTime, int64_t> byAge;  // the same entries, oldest first
    bool reported = false;                   // a report was accepted before
  };

  std::shared_ptr<VanyxAntiReplayModel> modelLocked(const std::string& devId);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<VanyxAntiReplayModel>, std::less<>> models_;
  std::map<std::string, DeviceWindow, std::less<>> windows_;
};

}  // namespace vanyx
