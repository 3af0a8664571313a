// Gives the commands of plain command frames their DP report handling: a session manager of their own, which
// belongs to no device (so the DPs are decoded without a schema and reported nowhere).
#pragma once

namespace vanyx {

void vanyxInstallBLESessionTypeCommandHandlers();

}  // namespace vanyx
