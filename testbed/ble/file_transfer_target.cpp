#include "testbed/ble/file_transfer_target.h"

#include "testbed/ble/firmware_targets.h"

namespace vanyx::testbed {

namespace {

uint32_t ftGet16(const Bytes& b, size_t at) { return (uint32_t{b[at]} << 8) | b[at + 1]; }
uint32_t ftGet32(const Bytes& b, size_t at) { return (ftGet16(b, at) << 16) | ftGet16(b, at + 2); }
void ftPut16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void ftPut32(Bytes& out, uint32_t v) {
  ftPut16(out, v >> 16);
  ftPut16(out, v & 0xFFFF);
}

}  // namespace

void FileTransferTarget::setSwitches(Switches switches) {
  std::lock_guard lock(mutex_);
  switches_ = std::move(switches);
}

void FileTransferTarget::setStoredPrefix(Bytes prefix) {
  std::lock_guard lock(mutex_);
  stored_ = std::move(prefix);
}

void FileTransferTarget::fault(std::string text) { faults_.push_back(std::move(text)); }

std::optional<std::optional<Bytes>> FileTransferTarget::answer(uint16_t type, const Bytes& p) {
  if (type < 0x0070 || type > 0x0073) return std::nullopt;
  std::lock_guard lock(mutex_);
  ++counts_[type];
  const uint8_t status = switches_.statusAt.contains(type) ? switches_.statusAt.at(type) : 0x00;
  const bool silent = switches_.silentAt.contains(type);
  Bytes reply;
  if (type == 0x0070) {
    if (p.size() < 4 || p.size() < 4u + p[3] + 24u) {
      fault("file information too short");
      return std::optional<Bytes>();
    }
    fileType_ = p[0];
    pre_.assign(p.begin(), p.begin() + 3);
    const size_t n = p[3];
    identifier_.assign(p.begin() + 4, p.begin() + 4 + static_cast<std::ptrdiff_t>(n));
    length_ = ftGet32(p, 4 + n + 4);
    md5_.assign(p.begin() + static_cast<std::ptrdiff_t>(4 + n + 8), p.begin() + static_cast<std::ptrdiff_t>(4 + n + 24));
    file_.clear();
    indices_.clear();
    endConfirmed_ = false;
    reply = pre_;
    reply.push_back(status);
    ftPut16(reply, switches_.maxPacketSize);
    ftPut32(reply, static_cast<uint32_t>(stored_.size()));
    Bytes md5 = firmwareMd5(stored_);
    if (switches_.wrongStoredMd5) md5[0] ^= 0xFF;
    reply.insert(reply.end(), md5.begin(), md5.end());
  } else if (type == 0x0071) {
    if (p.size() != 7 || Bytes(p.begin(), p.begin() + 3) != pre_) fault("offset command");
    proposed_ = p.size() >= 7 ? ftGet32(p, 3) : 0;
    const uint32_t granted = proposed_ <= stored_.size() ? proposed_ : 0;
    file_.assign(stored_.begin(), stored_.begin() + granted);
    nextIndex_ = switches_.maxPacketSize ? granted / switches_.maxPacketSize : 0;
    reply = pre_;
    ftPut32(reply, granted);
  } else if (type == 0x0072) {
    if (p.size() < 9 || Bytes(p.begin(), p.begin() + 3) != pre_) {
      fault("data packet header");
      return std::optional<Bytes>();
    }
    const uint32_t index = ftGet16(p, 3);
    const uint32_t length = ftGet16(p, 5);
    const Bytes chunk(p.begin() + 9, p.end());
    if (chunk.size() != length) fault("data packet length");
    if (ftGet16(p, 7) != firmwareCrc16(chunk.data(), chunk.size())) fault("data packet CRC-16");
    if (index != nextIndex_) fault("data packet index");
    nextIndex_ = index + 1;
    indices_.push_back(index);
    file_.insert(file_.end(), chunk.begin(), chunk.end());
    reply = pre_;
    reply.push_back(status);
  } else {
    if (p.size() != 4 || Bytes(p.begin(), p.begin() + 3) != pre_) fault("end command");
    const uint8_t code = p.size() >= 4 ? p[3] : 0xFF;
    endCodes_.push_back(code);
    if (code == 0x00) {
      endConfirmed_ = file_.size() == length_ && firmwareMd5(file_) == md5_;
      if (!endConfirmed_) fault("file does not match its information");
    }
    reply = pre_;
    reply.push_back(status);
  }
  if (silent) return std::optional<Bytes>();
  return std::optional<Bytes>(reply);
}

Bytes FileTransferTarget::file() const {
  std::lock_guard lock(mutex_);
  return file_;
}
bool FileTransferTarget::endConfirmed() const {
  std::lock_guard lock(mutex_);
  return endConfirmed_;
}
std::vector<std::string> FileTransferTarget::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}
std::vector<uint32_t> FileTransferTarget::packetIndices() const {
  std::lock_guard lock(mutex_);
  return indices_;
}
std::vector<uint8_t> FileTransferTarget::endErrorCodes() const {
  std::lock_guard lock(mutex_);
  return endCodes_;
}
uint32_t FileTransferTarget::proposedOffset() const {
  std::lock_guard lock(mutex_);
  return proposed_;
}
uint8_t FileTransferTarget::fileType() const {
  std::lock_guard lock(mutex_);
  return fileType_;
}
std::string FileTransferTarget::identifier() const {
  std::lock_guard lock(mutex_);
  return identifier_;
}
size_t FileTransferTarget::commands(uint16_t type) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(type);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace vanyx::testbed
