// The stored-record side of the simulated Security device, written from the transfer's description and not
// from the SDK: data sets by type, answered through the summary (7), block (8) and delete (10) commands, each
// block sent as packages (9) after its answer, with its own CRC-16 of each block and CRC-32 of the whole.
// Switches play every fault a transfer must survive or refuse: packages reordered, missing, repeated or of
// another block, wrong checks, oversized or zero fields, another block than the one asked for, and silence
// at any step.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/bytes.h"

namespace vanyx::testbed {

class SecurityBigDataStore {
 public:
  struct DataSet {
    Bytes data;
    uint16_t blockSize = 64;
    uint16_t packageSize = 16;
    uint8_t status = 0;
    uint8_t flag = 0;
  };
  enum class PackageFault { none, reorder, missing, duplicate, otherBlock, indexBeyond, dataLonger };
  struct Switches {
    bool silentSummary = false;
    bool silentDelete = false;
    std::optional<int> silentBlock;  // the answer to this block's request never comes
    // Of this block only the first `cutAfter` packages are sent.
    std::optional<int> cutBlock;
    int cutAfter = 0;
    // Applied to the packages (and check) of `faultBlock`.
    int faultBlock = 0;
    PackageFault packageFault = PackageFault::none;
    bool wrongCrc16 = false;
    bool wrongCrc32 = false;
    bool wrongBlockIndex = false;
    std::optional<uint32_t> totalLength;  // what the summary claims instead
    std::optional<uint16_t> blockTotal;
    std::optional<uint16_t> packageLength;  // what the block answers claim
  };

  void setDataSet(uint8_t type, DataSet set);
  void setSwitches(Switches switches);

  // The answer to a command of `type` (none: not a stored-record command; an empty optional inside:
  // silence). Packages to send after the answer are queued for takePackages().
  std::optional<std::optional<Bytes>> answer(uint16_t type, const Bytes& payload);
  std::vector<Bytes> takePackages();

  // The device's own request to fetch the data set of `type`.
  static Bytes syncRequest(uint8_t type, uint8_t flag);
  // A record: type, 2-byte length, 4-byte time, then data points (id, type, 2-byte length, value).
  struct DataPoint {
    uint8_t id = 0;
    uint8_t type = 0;
    Bytes value;
  };
  static Bytes record(uint8_t recordType, uint32_t time, const std::vector<DataPoint>& points);
  static uint16_t crc16(const Bytes& data);
  static uint32_t crc32(const Bytes& data);

  // ---- what the device saw ----
  size_t summaryRequests() const;
  std::vector<int> blockRequests() const;
  std::vector<uint8_t> deleteRequests() const;
  // The data set of `type` is still held (a delete removes it).
  bool holds(uint8_t type) const;

 private:
  Bytes summaryOf(uint8_t type) const;
  std::optional<Bytes> blockOf(uint8_t type, int index);

  mutable std::mutex mutex_;
  std::map<uint8_t, DataSet> sets_;
  Switches switches_;
  size_t summaries_ = 0;
  std::vector<int> blocks_;
  std::vector<uint8_t> deletes_;
  std::vector<Bytes> pending_;
};

}  // namespace vanyx::testbed
