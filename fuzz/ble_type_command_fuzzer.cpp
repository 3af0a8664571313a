// Feeds plain command frames to TypeCommandStrategy and runs the command it picks (the session's DP report
// handling installed, so DP commands decode their payload too). Any crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>

#include "ble/frame/type_command.h"
#include "ble/session/type_command_handlers.h"

using namespace vanyx;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool installed = [] {
    vanyxInstallBLESessionTypeCommandHandlers();
    return true;
  }();
  (void)installed;
  const Bytes frame(data, data + size);
  if (auto command = TypeCommandStrategy::CommandWithData(frame)) command->excute();
  return 0;
}
