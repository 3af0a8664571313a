// VanyxBeaconAdvService: switches beacon-mesh devices on, off, toggles, flashes and resets them without a
// connection. Each command is a 26-byte message around a 16-byte XXTEA-encrypted payload, carried in
// thirteen 16-bit service UUIDs and advertised from the service's own peripheral manager (a second phone
// advertiser beside the advertising scheduler's), one advert after another, each for `advDuration`.
// Calls return at once and report nothing; the state lives on the main queue (calls from other threads hop
// there).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/bytes.h"
#include "foundation/delayed_calls.h"
#include "foundation/notification_center.h"
#include "platform/bluetooth/ble_advertisement_data.h"
#include "platform/bluetooth/ble_peripheral_manager.h"

namespace vanyx {

template <typename T>
class NeverDestroyed;

// Posted when a beacon-mesh pairing run starts, and when a beacon-device pairing starts: both drop the
// queued control adverts, whose advertising would crowd the pairing's.
inline constexpr std::string_view kVanyxBeaconMeshWillStart = "kVanyxBeaconMeshWillStart";
inline constexpr std::string_view kVanyxBeaconWillActivator = "kVanyxBeaconWillActivator";
inline constexpr std::string_view kVanyxVPNotificationHomeIdDidChanged = "kVanyxVPNotificationHomeIdDidChanged";

// The analytics event of every control advert.
inline constexpr std::string_view kVanyxBeaconMeshControlEventId = "szypj_k6qqiokbyp7t18w4hqvc9v1u0hebf7eb";

// Command bytes of the control message.
inline constexpr uint8_t kVanyxBeaconMeshControlCommand = 0x01;
inline constexpr uint8_t kVanyxBeaconMeshResetCommand = 0x02;

// The 26-byte control message: MAC (6) | serial (2, big-endian) | command (1) | XXTEA ciphertext of the
// 16-byte plaintext under `key` (16) | checksum (the sum of bytes 0 to 24 modulo 256). None when the MAC
// is not 12 hex digits, the plaintext not 16 bytes or the key not 16 bytes.
std::optional<Bytes> vanyxBeaconMeshControlMessage(const std::string& mac, uint16_t sn, uint8_t command,
                                                   const Bytes& plaintext, const Bytes& key);
// The 16-byte plaintexts of the five commands for a MAC (none unless it is 12 hex digits). The flash
// duration is clamped to one byte: a negative duration gives 3, one above 255 gives 255.
enum class VanyxBeaconMeshControl { off, on, toggle, flash, reset };
std::optional<Bytes> vanyxBeaconMeshControlPlaintext(VanyxBeaconMeshControl control, const std::string& mac, uint16_t sn,
                                                     int64_t flashDuration = 0);

class VanyxBeaconAdvService {
 public:
  static VanyxBeaconAdvService& sharedInstance();

  void on(const std::string& mac);
  void off(const std::string& mac);
  void reverse(const std::string& mac);
  void flash(const std::string& mac, int64_t duration);
  void reset(const std::string& mac);
  // Seconds each advert stays on air; a value not above 0 becomes 1.0. Applies to adverts started later.
  void setAdvDuration(double seconds);
  // Appends the advert to the queue and starts the cycle when none runs; none is ignored.
  void sendBeaconAdv(const std::optional<BleAdvertisementData>& advert);

  // State, read on the main queue (for tests and diagnostics).
  double advDuration() const;
  size_t queuedAdvertCount() const;
  bool advRunning() const;
  bool hasSendProxyed() const;
  // The serial the next command carries.
  uint16_t nextSerial() const;

  // Forgets the queue and every pending step, makes a new peripheral manager on the radio installed now and
  // starts over as at creation (first advert 0.3 s late), for tests.
  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxBeaconAdvService>;
  VanyxBeaconAdvService();

  // Everything below runs on the main queue.
  void command(VanyxBeaconMeshControl control, const std::string& mac, int64_t flashDuration);
  void sendEvent(VanyxBeaconMeshControl control, const std::string& mac, int64_t flashDuration);
  void enqueue(const BleAdvertisementData& advert);
  void _sendBeaconAdv(const BleAdvertisementData& advert);
  void endStep(const BleAdvertisementData& advert, uint64_t generation);
  void willSomeActivatorStart();
  void homeDidChanged();
  uint16_t drawSerialOtherThan(std::optional<uint16_t> previous) const;
  void startOver();

  std::shared_ptr<BlePeripheralManager> perManager_;
  std::deque<BleAdvertisementData> beaconAdvs_;
  bool advRunning_ = false;
  double advDuration_ = 1.0;
  uint16_t sn_ = 0;
  bool firstSend_ = true;
  bool hasSendProxyed_ = false;
  // Bumped when the queue is dropped: a step of an older cycle that still fires does nothing.
  uint64_t generation_ = 0;
  DelayedCalls steps_;
  ObserverToken meshWillStart_;
  ObserverToken beaconWillActivate_;
  ObserverToken homeChanged_;
};

}  // namespace vanyx
