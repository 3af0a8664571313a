/*
 * Plays the device's end of a stored-record transfer from data sets held in memory. A command
 * enters through answer(), which counts or notes the request, applies the switches and builds the
 * reply; for a block it also queues the packages, which the caller collects with takePackages()
 * after sending the reply. One mutex guards the sets, switches, counters and queue. The public
 * member functions that touch them take it, while summaryOf and blockOf rely on answer() holding
 * it.
 */
#include "testbed/ble/security_big_data_store.h"

#include <algorithm>

namespace vanyx::testbed {

namespace {

// Keeps the low 16 bits, high byte first: 0x12345 is written 23 45.
void putU16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void putU32(Bytes& out, uint32_t v) {
  putU16(out, v >> 16);
  putU16(out, v & 0xFFFF);
}

// A read past the end gives 0, so a payload that is too short names type 0 or block 0 and is not
// an error.
uint16_t readU16(const Bytes& in, size_t at) {
  return at + 2 <= in.size() ? static_cast<uint16_t>((in[at] << 8) | in[at + 1]) : 0;
}

}  // namespace

// Initial value FFFF, reflected polynomial A001, lowest bit first, no final XOR. The text
// "123456789" gives 4B37 and empty data gives FFFF.
uint16_t SecurityBigDataStore::crc16(const Bytes& data) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : data) {
    for (int bit = 0; bit < 8; ++bit) {
      const bool low = ((crc ^ byte) & 1) != 0;
      crc = static_cast<uint16_t>(crc >> 1);
      if (low) crc ^= 0xA001;
      byte >>= 1;
    }
  }
  return crc;
}

// The reflected CRC-32 with a final XOR: "123456789" gives CBF43926, empty data gives 0.
uint32_t SecurityBigDataStore::crc32(const Bytes& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFF;
}

Bytes SecurityBigDataStore::syncRequest(uint8_t type, uint8_t flag) { return Bytes{0x01, 0x01, type, flag}; }

Bytes SecurityBigDataStore::record(uint8_t recordType, uint32_t time, const std::vector<DataPoint>& points) {
  Bytes body;
  putU32(body, time);
  for (const auto& p : points) {
    body.push_back(p.id);
    body.push_back(p.type);
    putU16(body, static_cast<uint32_t>(p.value.size()));
    body.insert(body.end(), p.value.begin(), p.value.end());
  }
  // The length is known once the body is complete. It covers the time and the points: one point
  // with a 1-byte value makes 4 + 4 + 1 = 9, written 00 09.
  Bytes out{recordType};
  putU16(out, static_cast<uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

void SecurityBigDataStore::setDataSet(uint8_t type, DataSet set) {
  std::lock_guard lock(mutex_);
  sets_[type] = std::move(set);
}

void SecurityBigDataStore::setSwitches(Switches switches) {
  std::lock_guard lock(mutex_);
  switches_ = switches;
}

// A type without a set is described like an empty set: status 0, length 0, CRC 0. The CRC is taken
// over the real data even when `totalLength` claims another length.
Bytes SecurityBigDataStore::summaryOf(uint8_t type) const {
  auto it = sets_.find(type);
  DataSet set = it != sets_.end() ? it->second : DataSet{};
  Bytes out{0x01, type, set.status, set.flag};
  putU32(out, switches_.totalLength.value_or(static_cast<uint32_t>(set.data.size())));
  putU32(out, crc32(set.data) ^ (switches_.wrongCrc32 ? 0x1u : 0u));
  putU16(out, switches_.blockTotal.value_or(set.blockSize));
  return out;
}

// Returns the answer and queues the packages as a side effect. A type without a set gets status 01
// and no packages.
std::optional<Bytes> SecurityBigDataStore::blockOf(uint8_t type, int index) {
  auto it = sets_.find(type);
  if (it == sets_.end()) return Bytes{0x01, type, 0x01};
  const DataSet& set = it->second;
  const size_t from = static_cast<size_t>(index) * set.blockSize;
  // With 100 bytes and a block size of 64, block 0 is bytes 0-63, block 1 is bytes 64-99, and
  // block 2 starts at 128, past the end, so it is answered as empty.
  const size_t to = std::min(set.data.size(), from + set.blockSize);
  const Bytes block = from < to ? Bytes(set.data.begin() + static_cast<std::ptrdiff_t>(from),
                                        set.data.begin() + static_cast<std::ptrdiff_t>(to))
                                : Bytes{};
  const bool faulty = index == switches_.faultBlock;
  // Changes the length the answer claims; the split into packages below still uses the set's own
  // size.
  const uint16_t packageLength = switches_.packageLength.value_or(set.packageSize);
  Bytes answer{0x01, type, 0x00};
  putU16(answer, static_cast<uint32_t>(index + (switches_.wrongBlockIndex ? 1 : 0)));
  putU16(answer, static_cast<uint32_t>(block.size()));
  putU16(answer, packageLength);
  putU16(answer, crc16(block) ^ (faulty && switches_.wrongCrc16 ? 0x0101u : 0u));
  // Returns before anything is queued, so a silent block sends no packages either.
  if (switches_.silentBlock == index) return std::nullopt;

  auto package = [&](int blockIndex, int k, const Bytes& data) {
    Bytes p{0x01, type};
    putU16(p, static_cast<uint32_t>(blockIndex));
    putU16(p, static_cast<uint32_t>(k));
    putU16(p, static_cast<uint32_t>(data.size()));
    p.insert(p.end(), data.begin(), data.end());
    p.insert(p.end(), {0x00, 0x00});  // the trailer nobody checks
    return p;
  };
  std::vector<Bytes> packages;
  // A block of 36 bytes in packages of 16 gives 16, 16 and 4, numbered from 0. The package size
  // must not be zero, or `at` would not advance.
  for (size_t at = 0, k = 0; at < block.size(); at += set.packageSize, ++k) {
    const size_t end = std::min(block.size(), at + set.packageSize);
    packages.push_back(package(index, static_cast<int>(k),
                               Bytes(block.begin() + static_cast<std::ptrdiff_t>(at),
                                     block.begin() + static_cast<std::ptrdiff_t>(end))));
  }
  // The faults need a second package to act on, so a block that fits in one package goes out
  // unchanged.
  if (faulty && packages.size() >= 2) {
    switch (switches_.packageFault) {
      case PackageFault::reorder:
        std::reverse(packages.begin(), packages.end());
        break;
      case PackageFault::missing:
        packages.erase(packages.begin() + 1);
        break;
      case PackageFault::duplicate:
        // Packages 0, 1, 2 become 0, 0, 1, 2, 0: one repeat at once and one after the end.
        packages.insert(packages.begin() + 1, packages[0]);
        packages.push_back(packages[0]);
        break;
      case PackageFault::otherBlock:
        packages.insert(packages.begin(), package(index + 1, 0, Bytes(set.packageSize, 0xEE)));
        break;
      case PackageFault::indexBeyond:
        // The valid indexes end at size - 1, so the current size is the first index beyond them.
        packages.insert(packages.begin(), package(index, static_cast<int>(packages.size()), Bytes{0x01}));
        break;
      case PackageFault::dataLonger:
        packages.insert(packages.begin(), package(index, 0, Bytes(set.packageSize + 1u, 0x01)));
        break;
      case PackageFault::none:
        break;
    }
  }
  // Cuts after the fault was applied, so packages put in by a fault count towards `cutAfter`.
  if (switches_.cutBlock == index) packages.resize(std::min(packages.size(), static_cast<size_t>(switches_.cutAfter)));
  pending_.insert(pending_.end(), packages.begin(), packages.end());
  return answer;
}

std::optional<std::optional<Bytes>> SecurityBigDataStore::answer(uint16_t type, const Bytes& payload) {
  std::lock_guard lock(mutex_);
  const uint8_t setType = static_cast<uint8_t>(readU16(payload, 0));
  switch (type) {
    case 7:
      ++summaries_;
      if (switches_.silentSummary) return std::optional<Bytes>();
      return std::optional<Bytes>(summaryOf(setType));
    case 8: {
      const int index = readU16(payload, 2);
      blocks_.push_back(index);
      // The block's result becomes the inner value, so a silent block means a known command
      // without an answer and not an unknown command.
      return std::optional<std::optional<Bytes>>(std::in_place, blockOf(setType, index));
    }
    case 10:
      deletes_.push_back(setType);
      // A silent delete is noted but leaves the set held. Otherwise the answer is 00 even if there
      // was no such set.
      if (switches_.silentDelete) return std::optional<Bytes>();
      sets_.erase(setType);
      return std::optional<Bytes>(Bytes{0x00});
    default:
      return std::nullopt;
  }
}

std::vector<Bytes> SecurityBigDataStore::takePackages() {
  std::lock_guard lock(mutex_);
  std::vector<Bytes> out;
  // The swap empties the queue under the lock, so a package is handed out once.
  out.swap(pending_);
  return out;
}

size_t SecurityBigDataStore::summaryRequests() const {
  std::lock_guard lock(mutex_);
  return summaries_;
}

std::vector<int> SecurityBigDataStore::blockRequests() const {
  std::lock_guard lock(mutex_);
  return blocks_;
}

std::vector<uint8_t> SecurityBigDataStore::deleteRequests() const {
  std::lock_guard lock(mutex_);
  return deletes_;
}

bool SecurityBigDataStore::holds(uint8_t type) const {
  std::lock_guard lock(mutex_);
  return sets_.count(type) != 0;
}

}  // namespace vanyx::testbed
