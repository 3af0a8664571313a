// Feeds arbitrary bytes to the reader of a sealed log (the replay marks and the offline reports keep theirs
// in the data folder), as they are and with the input's halves sealed as two entries in front of them. The
// reader must stop at the first entry that does not open and never read past the bytes; what it reads back
// of the sealed entries must be exactly them. Any crash, sanitizer report or wrong read is a finding.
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
  if (end > input.size() || (!raw.damaged && end != input.size())) std::abort();

  const Bytes first(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(size / 2));
  const Bytes second(input.begin() + static_cast<std::ptrdiff_t>(size / 2), input.end());
  auto file = VanyxSealedLog::frame({first, second}, kSecret, kPurpose);
  if (!file) std::abort();
  const uint64_t sealedEnd = file->size();
  file->insert(file->end(), input.begin(), input.end());
  const auto read = VanyxSealedLog::parse(*file, kSecret, kPurpose, &end);
  if (read.entries.size() < 2 || read.entries[0] != first || read.entries[1] != second || end < sealedEnd) std::abort();
  return 0;
}
