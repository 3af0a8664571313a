// The main of a fuzz target's replay program: feeds the target's entry point the empty input and then every
// file of the folders named on the command line, once each, as `<fuzzer> -runs=0 <folders>` does. A crash or
// a sanitizer report fails the program; so does a leak (checked here, since the program leaves by
// quick_exit, as the test programs do, without running the SDK's static destructors).
#include <stdlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define VANYX_REPLAY_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANYX_REPLAY_LEAK_CHECK 1
#endif
#endif
#ifdef VANYX_REPLAY_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void replay(const std::vector<uint8_t>& input) {
  // A copy of exactly the input's size, as libFuzzer passes it: a read past the end is a finding.
  std::vector<uint8_t> exact(input);
  LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t inputs = 0;
  replay({});
  ++inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path folder(argv[i]);
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) continue;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      replay(input);
      ++inputs;
    }
  }
  std::printf("replayed %zu inputs\n", inputs);
  std::fflush(stdout);
  int result = 0;
#ifdef VANYX_REPLAY_LEAK_CHECK
  if (__lsan_do_recoverable_leak_check() != 0) result = 1;
#endif
  std::quick_exit(result);
}
