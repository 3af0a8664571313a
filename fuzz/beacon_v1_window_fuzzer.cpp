// Plays a version 1 device, an attacker and restarts of the phone against the advert receiver, and checks
// its window: whatever the attacker adds, the device's own frames are taken, or held and taken with the
// device's next one. The device (a1b2c3d4e5f6 under the fuzzer's key) counts every frame it sends on one
// counter. The input is a run of steps, an opcode byte and its operands:
//   0 r p: the device sends a frame the phone hears: a report (r even) or a channel answer, p its first byte;
//   1 n:   the device sends n + 1 frames the phone does not hear (each recorded by the attacker);
//   2 h l: the device is out of hearing for (h << 8 | l) * 16 + 1 serials (a gap; across the counter's
//          wrap at most the 9,999 serials past the last one heard that the windows take);
//   3 i h: the attacker plays recording i (modulo how many there are) with head byte h (any command);
//   4 c s p h: the phone sends the device a command (command c, its serial s * 4099, parameter byte p); the
//          attacker frames the command's sealed block as the device's answer under head byte h, the clear
//          serial being the one the block holds (the first four plaintext bytes, which anyone can guess);
//   5 ... : sixteen bytes of the input as a block under a head byte;
//   6: a clean restart of the receiver (its kept windows written); 7: a crash (only the writes queued land).
// The device starts at the serial of the input's first three bytes. The oracle:
// - every frame of the device that the phone hears is told to the delegates (not as a repeat) at once, or
//   by the time the device's next frame heard, at most kJumpStep serials on, is;
// - the exceptions are the ones the windows document: after a crash, the device's serials at most the
//   marks' step past the last one taken; a frame held at a restart (held frames are not kept); a frame
//   followed by a silence of more than kJumpStep serials.
// The same input also plays, step by step, against one device's report window alone, held to the oracle of
// the small-scope check (beacon_report_window_model.h): each byte after the first three picks a step.
// A breach, a crash or a sanitizer report is a finding.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "beacon/command/b_adversting_frame.h"
#include "beacon_report_window_model.h"
#include "beacon/command/b_command.h"
#include "beacon/command/beacon_frame_utils.h"
#include "beacon/core/device_model_beacon_query.h"
#include "beacon/receiver/b_adversting_receiver.h"
#include "device_model/records/device_model.h"
#include "foundation/crypto/xxtea.h"
#include "foundation/dispatch.h"
#include "foundation/sdk_paths.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/system/keychain.h"

using namespace vanyx;

namespace {

constexpr const char* kMac = "a1b2c3d4e5f6";
constexpr const char* kKey = "0123456789abcdef";
constexpr uint64_t kModulus = VanyxBAdverstingReceiver::kReportSerialModulus;
constexpr uint64_t kJumpStep = VanyxBAdverstingReceiver::kJumpStep;

// One secret for every keeper: the marks outlive a restart within an input.
class FixedSecret : public VanyxKeychain {
 public:
  Bytes secret(std::string_view) override { return Bytes(32, 0x5A); }
};

// What the delegates were told: each answer, with its serial, and whether as a repeat.
class Heard : public VanyxBAdverstingReceiverProtocol {
 public:
  void receiverDidReceivedResponseAdverstingFrame(VanyxBAdverstingReceiver&, const VanyxBFramePtr& frame) override {
    std::lock_guard lock(mutex);
    told.push_back({frame->decryptedSN % kModulus, frame->encryptData, frame->repeatsEarlierAnswer});
  }
  struct Told {
    uint64_t serial;
    Bytes block;
    bool repeat;
  };
  std::mutex mutex;
  std::vector<Told> told;
};

Bytes seal(Bytes plain) {
  auto key = vanyxbKeyBytes(kKey);
  vanyx_xxtea_u8(plain.data(), static_cast<int32_t>(plain.size()), key->data());
  return plain;
}

Bytes frameOf(uint8_t head, uint32_t clearSerial, const Bytes& block) {
  Bytes out = {0x07, 0xD0, head, 0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6};
  for (int shift : {24, 16, 8, 0}) out.push_back(static_cast<uint8_t>(clearSerial >> shift));
  out.insert(out.end(), block.begin(), block.end());
  return out;
}

struct Pending {
  uint64_t serial;
  Bytes block;
};

struct Run {
  std::shared_ptr<VanyxBAdverstingReceiver> receiver;
  std::shared_ptr<Heard> heard = std::make_shared<Heard>();
  uint64_t serial = 0;     // the device's last serial
  uint64_t lastHeard = 0;  // the last one the phone heard and counted
  std::vector<Bytes> recordings;
  std::vector<Pending> pending;  // frames of the device heard, not yet told
  // After a crash: serials up to this one may be refused once.
  std::optional<uint64_t> mayRefuseUpTo;

  void start() {
    receiver = VanyxBAdverstingReceiver::create();
    receiver->setSeenAdvertLimit(64);
    receiver->addDelegate(heard);
  }
  void hear(const Bytes& data) {
    BleAdvertisementData advert;
    advert.manufacturerData = data;
    receiver->didReceivedAdverstingData(advert);
    mainQueue()->sync([] {});
  }
  bool told(const Pending& p) {
    std::lock_guard lock(heard->mutex);
    return std::any_of(heard->told.begin(), heard->told.end(),
                       [&](const Heard::Told& t) { return !t.repeat && t.serial == p.serial && t.block == p.block; });
  }
  // `serial` lies at most the marks' step below `mark`.
  static bool withinStepBelow(uint64_t serial, uint64_t mark) {
    return (mark + kModulus - serial) % kModulus <= VanyxBAdverstingReceiver::kKeptWindowsStep;
  }
  Bytes deviceFrame(bool report, uint8_t first) {
    serial = (serial + 1) % kModulus;
    Bytes plain(16, 0);
    for (int i = 0; i < 4; ++i) plain[i] = static_cast<uint8_t>(serial >> (24 - 8 * i));
    plain[4] = report ? 0x01 : static_cast<uint8_t>(first % 9);
    plain[5] = first;
    plain[14] = VanyxBCRC8(plain.data(), 14);
    const Bytes data = frameOf(report ? VanyxBAdvFrameCommandDpReport : VanyxBAdvFrameCommandChannelResponse,
                               static_cast<uint32_t>(serial), seal(plain));
    recordings.push_back(data);
    return data;
  }
  void deviceHeard(bool report, uint8_t first) {
    const Bytes data = deviceFrame(report, first);
    Pending now{serial, Bytes(data.begin() + 13, data.begin() + 29)};
    const bool exempt = mayRefuseUpTo && withinStepBelow(serial, *mayRefuseUpTo);
    hear(data);
    // What waited for this frame has been told by now.
    for (const auto& p : pending) {
      const uint64_t step = (serial + kModulus - p.serial) % kModulus;
      if (step > 0 && step <= kJumpStep && !told(p)) {
        std::fprintf(stderr, "the device's frame %llu was not told by its next one %llu\n",
                     static_cast<unsigned long long>(p.serial), static_cast<unsigned long long>(serial));
        std::abort();
      }
    }
    pending.clear();
    if (told(now)) lastHeard = serial;
    if (!told(now) && !exempt) {
      pending.push_back(now);
    }
  }
  void restart(bool crash) {
    if (crash) {
      receiver->crashKeptWindowsForTesting();
      // The furthest serial told, recordings of frames the phone missed included: the marks stand at most
      // their step past it.
      std::optional<uint64_t> furthest;
      {
        std::lock_guard lock(heard->mutex);
        for (const auto& t : heard->told) {
          const uint64_t behind = (serial + kModulus - t.serial) % kModulus;
          if (!t.repeat && (!furthest || behind < (serial + kModulus - *furthest) % kModulus)) furthest = t.serial;
        }
      }
      if (furthest) mayRefuseUpTo = (*furthest + VanyxBAdverstingReceiver::kKeptWindowsStep) % kModulus;
    } else {
      receiver->flushKeptWindows();
    }
    receiver->removeAllDelegates();
    receiver.reset();
    // Held frames are not kept.
    pending.clear();
    start();
  }
};

VanyxBDeviceList& world() {
  static VanyxBDeviceList devices = [] {
    auto v1 = std::make_shared<VanyxSmartDeviceModel>();
    v1->setDevId("fuzz-v1");
    v1->setMac("a1:b2:c3:d4:e5:f6");
    v1->setLocalKey(kKey);
    return VanyxBDeviceList{v1};
  }();
  return devices;
}

std::filesystem::path& dataFolder() {
  static std::filesystem::path folder = [] {
    char name[] = "/tmp/vanyx-v1window-XXXXXX";
    const char* made = mkdtemp(name);
    if (!made) std::abort();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dataFolder(), ignored);
    });
    return std::filesystem::path(made);
  }();
  return folder;
}

void playTheWindowAlone(const uint8_t* data, size_t size) {
  if (auto breach = v1model::play(data, size)) {
    std::fprintf(stderr, "the report window alone: %s\n", breach->c_str());
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    VanyxKeychain::install(std::make_shared<FixedSecret>());
    vanyxbSetDeviceListProvider([] { return world(); });
    return true;
  }();
  (void)installed;
  if (size < 3) return 0;
  playTheWindowAlone(data, size);
  // Each input on a data folder of its own: nothing kept by the one before.
  const std::filesystem::path folder = dataFolder() / "run";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder);
  VanyxSDKPaths::setDataDirectory(folder);

  Run run;
  run.serial = (uint64_t{data[0]} << 16 | uint64_t{data[1]} << 8 | data[2]) % kModulus;
  run.start();
  // The device's first frame opens its window, as its answer to the pairing does.
  run.deviceHeard(false, 1);
  size_t at = 3;
  auto next = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  int restarts = 0;
  while (at < size) {
    switch (next() % 8) {
      case 0: {
        const uint8_t kind = next();
        run.deviceHeard(kind % 2 == 0, next());
        break;
      }
      case 1:
        for (int n = next() % 16; n >= 0; --n) run.deviceFrame(n % 2 == 0, static_cast<uint8_t>(n));
        break;
      case 2: {
        const uint64_t gap = (uint64_t{next()} << 8 | next()) * 16 + 1;
        // A counter that wraps is taken within 9,999 serials of the last one heard: a longer silence across
        // the wrap is one the windows refuse by their rule.
        run.serial = v1model::silenceEnd(run.lastHeard, run.serial, gap);
        break;
      }
      case 3: {
        if (run.recordings.empty()) break;
        Bytes copy = run.recordings[next() % run.recordings.size()];
        copy[2] = next();
        run.hear(copy);
        break;
      }
      case 4: {
        const uint8_t cmd = next();
        const uint32_t sn = static_cast<uint32_t>(next() * 4099u) & 0xFFFFFF;
        Bytes params(9, next());
        auto plain = VanyxBCommand::plaintext(cmd, kMac, sn, params, 0);
        const uint32_t held = uint32_t{(*plain)[0]} << 24 | uint32_t{(*plain)[1]} << 16 | uint32_t{(*plain)[2]} << 8 |
                              (*plain)[3];
        run.hear(frameOf(next(), held, seal(*plain)));
        break;
      }
      case 5: {
        const uint8_t head = next();
        Bytes block(16, 0);
        for (auto& b : block) b = next();
        run.hear(frameOf(head, static_cast<uint32_t>(next()), block));
        break;
      }
      case 6:
      case 7:
        // Each restart writes to the disk: a few per input.
        if (++restarts <= 4) run.restart(data[at - 1] % 8 == 7);
        break;
    }
  }
  run.receiver->removeAllDelegates();
  run.receiver->crashKeptWindowsForTesting();
  return 0;
}
