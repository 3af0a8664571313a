#include "pairing/smartlink/legacy_ap_config.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "foundation/crypto/aes.h"
#include "foundation/crypto/crc.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"
#include "pairing/pairing_utils.h"
#include "platform/net/datagram_sender.h"

namespace vanyx {

namespace {

constexpr auto kLegacyApAddressWait = std::chrono::seconds(1);
constexpr auto kLegacyApSendInterval = std::chrono::seconds(2);
constexpr int kLegacyApDirectSends = 2;

void legacyApPut32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

int legacyApHexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct LegacyApRun {
  uint64_t generation = 0;
  std::string ssid, password, token;
  std::string host;
  Bytes frame;
  int directSent = 0;
};

}  // namespace

std::optional<Bytes> vanyxsdk_legacyApRequestData(uint32_t command, const Value& body, bool encrypt, const Bytes& key) {
  Bytes payload;
  if (!body.is_null()) {
    const std::string json = body.dump();
    payload.assign(json.begin(), json.end());
    if (encrypt) {
      auto cipher = vanyxsdk_aes128EncryptWithKeyData(payload, key);
      if (!cipher) return std::nullopt;
      payload = std::move(*cipher);
    }
  }
  Bytes frame;
  legacyApPut32(frame, 0x000055AA);
  legacyApPut32(frame, 0);
  legacyApPut32(frame, command);
  legacyApPut32(frame, static_cast<uint32_t>(payload.size() + 8));
  frame.insert(frame.end(), payload.begin(), payload.end());
  legacyApPut32(frame, vanyxsdk_crc32(frame));
  legacyApPut32(frame, 0x0000AA55);
  return frame;
}

std::optional<std::string> vanyxsdk_legacyApTextFromHex(std::string_view hex) {
  std::string bytes;
  size_t at = 0;
  while (at + 1 < hex.size()) {
    const int high = legacyApHexDigit(hex[at]);
    if (high < 0) {
      ++at;
      continue;
    }
    // A pair whose second character is not hex stops at it: the first digit alone is the byte.
    const int low = legacyApHexDigit(hex[at + 1]);
    bytes.push_back(static_cast<char>(low < 0 ? high : high * 16 + low));
    at += 2;
  }
  try {
    (void)Value(bytes).dump();  // refuses text that is not UTF-8
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return bytes;
}

struct VanyxLegacyApConfigurator::Impl {
  std::shared_ptr<DispatchQueue> queue = DispatchQueue::create("com.vanyx.legacyap.sender");
  std::atomic<uint64_t> generation{0};
  std::mutex settingsMutex;
  VanyxLegacyApSettings settings;
  size_t active = 0;  // on `queue`

  VanyxLegacyApSettings currentSettings() {
    std::lock_guard lock(settingsMutex);
    return settings;
  }

  bool stale(const LegacyApRun& run) const { return run.generation != generation.load(); }

  void waitForAddress(std::shared_ptr<LegacyApRun> run) {
    if (stale(*run)) return finish("stopped while waiting for the address");
    const std::string ip = VanyxPairingUtils::getWLANAddressInfo().value("ip", "");
    if (ip.empty()) {
      queue->after(kLegacyApAddressWait, [this, run] { waitForAddress(run); });
      return;
    }
    bool encrypt = false;
    if (std::count(ip.begin(), ip.end(), '.') == 3) {
      const auto secondDot = ip.find('.', ip.find('.') + 1);
      encrypt = std::atoi(ip.substr(secondDot + 1).c_str()) == 175;
      run->host = ip.substr(0, ip.rfind('.')) + ".1";
    }
    const auto settingsNow = currentSettings();
    if (encrypt && settingsNow.legacyKey.size() != 16) {
      VANYX_LOGE(kVanyxSmartPairingCoreKitLogModule, "legacy AP v3: no legacy key set, encrypted run not sent");
      return finish("no key");
    }
    const Value body = {{"ssid", run->ssid}, {"passwd", run->password}, {"token", run->token}};
    auto frame = vanyxsdk_legacyApRequestData(encrypt ? kVanyxLegacyApEncryptedCommand : kVanyxLegacyApPlainCommand,
                                              body, encrypt, settingsNow.legacyKey);
    if (!frame) return finish("frame not built");
    run->frame = std::move(*frame);
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, " --- ip : {}", run->host);
    send(run);
  }

  // Two direct frames, then broadcasts, each followed by the 2 s wait; a stop ends the run at once.
  void send(std::shared_ptr<LegacyApRun> run) {
    if (stale(*run)) return finish("stopped");
    const auto settingsNow = currentSettings();
    const bool direct = run->directSent < kLegacyApDirectSends;
    VanyxOutgoingDatagram datagram;
    datagram.payload = run->frame;
    datagram.host = direct && !run->host.empty() ? run->host : settingsNow.broadcastHost;
    datagram.port = settingsNow.port;
    const int failure = vanyxsdk_datagramSender()->send(datagram);
    VANYX_LOGD(kVanyxSmartPairingCoreKitLogModule, "legacy AP v3 {} send {}", direct ? "direct" : "broadcast",
               failure == 0 ? "ok" : "failed");
    if (direct) ++run->directSent;
    queue->after(kLegacyApSendInterval, [this, run] { send(run); });
  }

  void finish(std::string_view why) {
    if (active > 0) --active;
    VANYX_LOGI(kVanyxSmartPairingCoreKitLogModule, "legacy AP v3 run ended: {}", why);
  }
};

VanyxLegacyApConfigurator::VanyxLegacyApConfigurator() : impl_(new Impl) {}

VanyxLegacyApConfigurator& VanyxLegacyApConfigurator::sharedInstance() {
  static NeverDestroyed<VanyxLegacyApConfigurator> instance;
  return *instance;
}

VanyxLegacyApSettings VanyxLegacyApConfigurator::settings() { return sharedInstance().impl_->currentSettings(); }

void VanyxLegacyApConfigurator::setSettings(VanyxLegacyApSettings settings) {
  auto& impl = *sharedInstance().impl_;
  std::lock_guard lock(impl.settingsMutex);
  impl.settings = std::move(settings);
}

void VanyxLegacyApConfigurator::start(std::string ssid, std::string password, std::string token) {
  auto run = std::make_shared<LegacyApRun>();
  run->generation = impl_->generation.load();
  run->ssid = std::move(ssid);
  run->password = std::move(password);
  run->token = std::move(token);
  impl_->queue->async([impl = impl_, run] {
    ++impl->active;
    impl->waitForAddress(run);
  });
}

void VanyxLegacyApConfigurator::stop() {
  impl_->generation.fetch_add(1);
  // A run waiting for its next step ends there; the count is right once those steps ran.
}

size_t VanyxLegacyApConfigurator::activeRuns() {
  size_t active = 0;
  impl_->queue->sync([&] { active = impl_->active; });
  return active;
}

}  // namespace vanyx
