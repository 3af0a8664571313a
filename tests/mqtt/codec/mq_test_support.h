// Shared pieces of the codec tests: the checked-in vectors and a capture of the codec's log lines.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/hex.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "testbed/support/main_queue.h"

namespace vanyx::mqtest {

inline constexpr const char* kKey = "0123456789abcdef";
inline constexpr const char* kInTopic = "smart/mb/in/vdev01";

// The vectors of data/mq_vectors.inc (made by data/make_mq_vectors.py from the standard primitives).
inline const Bytes& vec(const std::string& name) {
  static const std::map<std::string, Bytes> vectors = [] {
    std::map<std::string, Bytes> m;
#define MQ_VECTOR(name, hex) m[name] = vanyxsdk_dataFromHexString(hex);
#include "mqtt/codec/data/mq_vectors.inc"
#undef MQ_VECTOR
    return m;
  }();
  return vectors.at(name);
}

// Collects the messages of every log entry while alive.
class LogCapture {
 public:
  LogCapture() {
    VanyxLogSettings::setForwardingEnabled(true);
    token_ = NotificationCenter::defaultCenter().addObserver(
        std::string(kVanyxSmartLogNotification),
        [this](const Notification& n) { lines_.push_back(n.userInfo.value("message", "")); });
  }
  ~LogCapture() { VanyxLogSettings::setForwardingEnabled(false); }
  std::vector<std::string> lines() {
    testbed::drainMainQueue();
    return lines_;
  }

 private:
  std::vector<std::string> lines_;
  ObserverToken token_;
};

}  // namespace vanyx::mqtest
