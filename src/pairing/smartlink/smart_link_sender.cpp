// The smart-link sender's run: a schedule of datagrams and pauses walked one step per timer on the sender's
// queue. A stop raises the generation; a run or a pending start of an older generation ends at its next step.
#include "pairing/smartlink/smart_link_sender.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/never_destroyed.h"
#include "pairing/smartlink/smart_link_encoding.h"
#include "pairing/smartlink/smart_link_log.h"
#include "platform/net/datagram_sender.h"
#include "platform/net/network_interfaces.h"

namespace vanyx {

// Outside the anonymous namespace: the sender's state (a named class) holds a run of these.
enum class SmartLinkStepKind : uint8_t { MulticastPreamble, BroadcastPreamble, MulticastData, BroadcastData, Pause };

struct SmartLinkStep {
  SmartLinkStepKind kind;
  uint16_t length;            // broadcast steps: the datagram's length
  VanyxSmartLinkGroup group;  // multicast steps: the destination group
};

struct SmartLinkRun {
  uint64_t generation = 0;
  std::vector<SmartLinkStep> steps;
  size_t next = 0;
  VanyxSmartLinkPace pace;
  VanyxSmartLinkSettings settings;
  std::string interfaceName;
  TimerHandle timer;
};

namespace {

// Two passes of: the preamble phase, then five data rounds each followed by the round pause.
std::vector<SmartLinkStep> buildSmartLinkSchedule(const VanyxSmartLinkEncoding& encoding, const VanyxSmartLinkPace& pace) {
  std::vector<SmartLinkStep> steps;
  const int mrep = std::max(pace.multicastRepeats, 0);
  const int brep = std::max(pace.broadcastRepeats, 0);
  const int bodyBroadcast = static_cast<int>(encoding.broadcastBody.size());
  const int bodyMulticast = static_cast<int>(encoding.multicastBody.size());
  auto multicast = [&steps](SmartLinkStepKind kind, const auto& groups, int repeats) {
    for (int r = 0; r < repeats; ++r) {
      for (const auto& group : groups) steps.push_back({kind, 0, group});
    }
  };
  auto broadcast = [&steps](SmartLinkStepKind kind, const auto& lengths, int repeats) {
    for (int r = 0; r < repeats; ++r) {
      for (uint16_t length : lengths) steps.push_back({kind, length, {}});
    }
  };
  for (int pass = 0; pass < 2; ++pass) {
    const int preambleDivisor = 3 * mrep + 4 * brep;
    const int preambleRepeats = pace.budget / (preambleDivisor == 0 ? 7 : preambleDivisor) + 1;
    for (int n = 0; n < preambleRepeats; ++n) {
      multicast(SmartLinkStepKind::MulticastPreamble, encoding.multicastPreamble, mrep);
      broadcast(SmartLinkStepKind::BroadcastPreamble, kVanyxSmartLinkBroadcastPreamble, brep);
    }
    const int dataDivisor = brep * bodyBroadcast + mrep * bodyMulticast;
    const int dataRepeats = pace.budget / (dataDivisor == 0 ? bodyMulticast + bodyBroadcast : dataDivisor) + 1;
    for (int round = 0; round < 5; ++round) {
      for (int n = 0; n < dataRepeats; ++n) {
        multicast(SmartLinkStepKind::MulticastData, encoding.multicastBody, mrep);
        broadcast(SmartLinkStepKind::BroadcastData, encoding.broadcastBody, brep);
      }
      steps.push_back({SmartLinkStepKind::Pause, 0, {}});
    }
  }
  return steps;
}

// The configured Wi-Fi interface when the system has it; every IPv4 interface is named in the log.
std::string findSmartLinkInterface() {
  const std::string wifi = vanyxsdk_wifiInterfaceName();
  for (const auto& info : vanyxsdk_listInterfaces()) {
    if (!info.ipv4) continue;
    instant_log_handler(fmt::format("interface : {}", info.name));
    if (info.name == wifi) {
      instant_log_handler(fmt::format("{} address : {}", info.name, *info.ipv4));
      return info.name;
    }
  }
  return {};
}

}  // namespace

struct VanyxSmartLinkSender::Impl {
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("com.vanyx.smartlink.sender");
  std::atomic<uint64_t> generation{0};
  std::mutex settingsMutex;
  VanyxSmartLinkSettings settings;
  std::shared_ptr<SmartLinkRun> run;  // on `queue` only

  void begin(uint64_t startGeneration, const std::string& ssid, const std::string& password, const std::string& token,
             const VanyxSmartLinkPace& pace) {
    if (startGeneration != generation.load()) {
      instant_log_handler("smart link start cancelled by a stop");
      return;
    }
    if (run) {
      instant_log_handler("smart link already running, start dropped");
      return;
    }
    auto current = std::make_shared<SmartLinkRun>();
    {
      std::lock_guard lock(settingsMutex);
      current->settings = settings;
    }
    std::string refusal;
    const Bytes key(current->settings.multicastKey.begin(), current->settings.multicastKey.end());
    auto encoding = vanyxsdk_smartLinkEncode(ssid, password, token, key, &refusal);
    if (!encoding) {
      instant_log_handler(fmt::format("smart link input refused: {}", refusal));
      return;
    }
    current->generation = startGeneration;
    current->pace = pace;
    current->steps = buildSmartLinkSchedule(*encoding, pace);
    current->interfaceName = findSmartLinkInterface();
    reset_delay_log_handler();
    run = current;
    step(current);
  }

  void step(const std::shared_ptr<SmartLinkRun>& current) {
    if (run != current) return;
    if (current->generation != generation.load() || current->next >= current->steps.size()) {
      finish();
      return;
    }
    const SmartLinkStep& next = current->steps[current->next++];
    Duration wait = current->pace.packetDelay;
    if (next.kind == SmartLinkStepKind::Pause) {
      wait = current->pace.roundPause;
    } else {
      send(*current, next);
    }
    current->timer = queue->after(wait, [this, current] { step(current); });
  }

  void send(const SmartLinkRun& current, const SmartLinkStep& next) {
    VanyxOutgoingDatagram datagram;
    datagram.interfaceName = current.interfaceName;
    const bool multicast =
        next.kind == SmartLinkStepKind::MulticastPreamble || next.kind == SmartLinkStepKind::MulticastData;
    if (multicast) {
      datagram.payload = Bytes(1, 0);
      datagram.host = next.group.address();
      datagram.port = current.settings.multicastPort;
    } else {
      datagram.payload = Bytes(next.length, 0);
      datagram.host = current.settings.broadcastHost;
      datagram.port = current.settings.broadcastPort;
    }
    const int failure = vanyxsdk_datagramSender()->send(datagram);
    // A data group's address carries SSID, token and cipher bytes: the log names only the preamble's.
    const std::string shown = next.kind == SmartLinkStepKind::MulticastData ? "226.*.*.*" : datagram.host;
    static constexpr const char* kSmartLinkStepNames[] = {"multicast preamble", "broadcast preamble",
                                                          "multicast data", "broadcast data"};
    const char* what = kSmartLinkStepNames[static_cast<int>(next.kind)];
    delay_log_handler(
        failure == 0 ? fmt::format("send {} to {} successed!", what, shown)
                     : fmt::format("send {} to {} failure! error : {}", what, shown, std::strerror(failure)));
  }

  void finish() {
    if (!run) return;
    run->timer.cancel();
    const bool complete = run->next >= run->steps.size();
    run.reset();
    instant_log_handler(complete ? "smart link run complete" : "smart link run stopped");
  }
};

VanyxSmartLinkSender::VanyxSmartLinkSender() : impl_(new Impl) {}

VanyxSmartLinkSender& VanyxSmartLinkSender::sharedInstance() {
  static NeverDestroyed<VanyxSmartLinkSender> instance;
  return *instance;
}

VanyxSmartLinkSettings VanyxSmartLinkSender::settings() {
  auto& impl = *sharedInstance().impl_;
  std::lock_guard lock(impl.settingsMutex);
  return impl.settings;
}

void VanyxSmartLinkSender::setSettings(VanyxSmartLinkSettings settings) {
  auto& impl = *sharedInstance().impl_;
  std::lock_guard lock(impl.settingsMutex);
  impl.settings = std::move(settings);
}

void VanyxSmartLinkSender::start(std::string ssid, std::string password, std::string token, Duration startDelay,
                                 VanyxSmartLinkPace pace) {
  const uint64_t startGeneration = impl_->generation.load();
  impl_->queue->after(startDelay, [impl = impl_, startGeneration, ssid = std::move(ssid),
                                   password = std::move(password), token = std::move(token), pace] {
    impl->begin(startGeneration, ssid, password, token, pace);
  });
}

void VanyxSmartLinkSender::stop() {
  impl_->generation.fetch_add(1);
  impl_->queue->async([impl = impl_] {
    if (impl->run && impl->run->generation != impl->generation.load()) impl->finish();
  });
}

bool VanyxSmartLinkSender::isRunning() {
  bool running = false;
  impl_->queue->sync([&] { running = impl_->run != nullptr; });
  return running;
}

}  // namespace vanyx
