// The smart link's two log handlers: its lines are entries of the module "VanyxSmartActivator" (level 1,
// function "start_config_wifi"), posted like every SDK log entry.
#pragma once

#include <string_view>

namespace vanyx {

// Writes every message.
void instant_log_handler(std::string_view message);
// Writes a message only when more than 5 s (SDK clock) have passed since the last one it wrote or since
// reset_delay_log_handler; the others are dropped.
void delay_log_handler(std::string_view message);
// Starts the 5 s from now: a run's first throttled line comes about 5 s after its start.
void reset_delay_log_handler();

}  // namespace vanyx
