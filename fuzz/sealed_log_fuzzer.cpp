// Feeds arbitrary bytes to the reader of a sealed log (the replay marks and the offline reports keep theirs
// in the data folder), as they are, with the input's halves sealed as two entries in front of them, and with
// a damaged entry between those two: one changed byte in its sealed bytes, or in its length (the input says
// which byte and how). The reader must never read past the bytes nor end its valid part past them; what it
// reads back of the sealed entries must be exactly them, and a damaged entry must cost that entry alone,
// whether its framing holds or not: the reader finds the entry after it. Any crash, sanitizer report or
// wrong read is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/sealed_log.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Bytes kSecret(32, 0x5a);
  constexpr std::string_view kPurpose = "fuzz/sealed-log";
  const Bytes input(data, data + size);
  uint64_t end = 0;
  const auto raw = VanyxSealedLog::parse(input, kSecret, kPurpose, &end);
  if (end > input.size() || (!raw.damaged && (end != input.size() || raw.skipped != 0))) std::abort();

  const Bytes first(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size / 2));
  const Bytes second(input.begin() + static_cast<std::ptrdiff_t>(size / 2), input.end());
  auto file = VanyxSealedLog::frame({first, second}, kSecret, kPurpose);
  if (!file) std::abort();
  const uint64_t sealedEnd = file->size();
  file->insert(file->end(), input.begin(), input.end());
  const auto read = VanyxSealedLog::parse(*file, kSecret, kPurpose, &end);
  if (read.entries.size() < 2 || read.entries[0] != first || read.entries[1] != second || end < sealedEnd) std::abort();

  // One changed byte in an entry between the two (its sealed bytes' last one, or a byte of its length that
  // the input's first byte picks, changed by its second): skipped alone, the second entry still read after it.
  auto head = VanyxSealedLog::frame({first}, kSecret, kPurpose);
  auto damaged = VanyxSealedLog::frame({input}, kSecret, kPurpose);
  auto tail = VanyxSealedLog::frame({second}, kSecret, kPurpose);
  if (!head || !damaged || !tail) std::abort();
  const uint8_t pick = size > 0 ? data[0] : 0;
  const uint8_t change = size > 1 && data[1] != 0 ? data[1] : 0x01;
  if (pick % 5 == 4) {
    damaged->back() ^= change;
  } else {
    (*damaged)[pick % 5] ^= change;
  }
  Bytes mixed = *head;
  mixed.insert(mixed.end(), damaged->begin(), damaged->end());
  mixed.insert(mixed.end(), tail->begin(), tail->end());
  const uint64_t secondEnd = mixed.size();
  mixed.insert(mixed.end(), input.begin(), input.end());
  const auto skipped = VanyxSealedLog::parse(mixed, kSecret, kPurpose, &end);
  if (skipped.entries.size() < 2 || skipped.entries[0] != first || skipped.entries[1] != second ||
      skipped.skipped < 1 || !skipped.damaged || end < secondEnd || end > mixed.size()) {
    std::abort();
  }
  return 0;
}
