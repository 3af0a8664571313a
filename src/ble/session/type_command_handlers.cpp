#include "ble/session/type_command_handlers.h"

#include "ble/frame/type_command.h"
#include "ble/session/base_new_config.h"

namespace vanyx {

void vanyxInstallBLESessionTypeCommandHandlers() {
  VanyxBLETypeCommandHooks hooks;
  hooks.handleDpData = [](const Bytes& klv, const Bytes& ackData, uint64_t type, const std::string& dpsTime,
                          uint64_t reportMode) {
    VanyxBLEBaseNewConfig::create()->handleDpData(klv, ackData, type, dpsTime, reportMode);
  };
  hooks.handleDPTimeRequest = [](const std::string& hex, const Bytes& ackData, uint64_t commandType,
                                 uint64_t reportMode) {
    VanyxBLEBaseNewConfig::create()->handleDPTimeRequest(hex, ackData, commandType, reportMode);
  };
  vanyxInstallBLETypeCommandHooks(std::move(hooks));
}

}  // namespace vanyx
