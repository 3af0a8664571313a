#include "ble/frame/type_command.h"

#include "ble/frame/ble_checksum.h"
#include "foundation/hex.h"
#include "foundation/locked_value.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

namespace {

constexpr size_t kTypeCommandHeader = 12;
constexpr size_t kTypeCommandCrc = 2;

VanyxLockedValue<VanyxBLETypeCommandHooks>& typeCommandHookSlot() {
  static NeverDestroyed<VanyxLockedValue<VanyxBLETypeCommandHooks>> slot;
  return *slot;
}

uint32_t typeCommandRead16(const Bytes& frame, size_t at) { return (uint32_t{frame[at]} << 8) | frame[at + 1]; }

std::shared_ptr<TypeCommand> typeCommandOfCode(uint32_t code) {
  switch (code) {
    case 0x0003:
    case 0x8001:
    case 0x8004:
    case 0x8006: return std::make_shared<HandleDpDataCommand>();
    case 0x0022: return std::make_shared<PublishDPCommand>();
    case 0x0023: return std::make_shared<DelegateExcCommand>();
    case 0x8003:
    case 0x8005:
    case 0x8007: return std::make_shared<HandleDpTimeCommand>();
    case 0x8011:
    case 0x8012: return std::make_shared<SyncTimeCommand>();
    default: return std::make_shared<TypeCommand>();
  }
}

}  // namespace

void vanyxInstallBLETypeCommandHooks(VanyxBLETypeCommandHooks hooks) {
  typeCommandHookSlot().set(std::move(hooks));
}

VanyxBLETypeCommandHooks vanyxBLETypeCommandHooks() {
  return typeCommandHookSlot().get();
}

void HandleDpDataCommand::excute() {
  if (auto handle = vanyxBLETypeCommandHooks().handleDpData) handle(dpData, ackData, type, "", mode);
}

void HandleDpTimeCommand::excute() {
  if (auto handle = vanyxBLETypeCommandHooks().handleDPTimeRequest) handle(vanyxsdk_hexString(dpData), {}, type, mode);
}

std::shared_ptr<TypeCommand> TypeCommandStrategy::CommandWithData(const Bytes& frame) {
  if (frame.size() < kTypeCommandHeader) return nullptr;
  const uint32_t length = typeCommandRead16(frame, 10);
  const size_t covered = kTypeCommandHeader + length;
  if (frame.size() < covered + kTypeCommandCrc) return nullptr;
  const uint16_t crc = OTACalcCRC(frame.data(), static_cast<int32_t>(covered));
  if (typeCommandRead16(frame, covered) != crc) return nullptr;
  return handleData(frame, length);
}

std::shared_ptr<TypeCommand> TypeCommandStrategy::handleData(const Bytes& frame, uint32_t length) {
  if (frame.size() < kTypeCommandHeader + size_t{length}) return nullptr;
  const uint32_t code = typeCommandRead16(frame, 8);
  auto command = typeCommandOfCode(code);
  command->type = code;
  command->snData.assign(frame.begin(), frame.begin() + 4);
  command->ackData.assign(frame.begin() + 4, frame.begin() + 8);
  const auto payload = frame.begin() + static_cast<std::ptrdiff_t>(kTypeCommandHeader);
  command->dpData.assign(payload, payload + static_cast<std::ptrdiff_t>(length));
  return command;
}

}  // namespace vanyx
