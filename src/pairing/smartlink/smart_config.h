// The entry functions of the hotspot-less Wi-Fi configuration: the EZ smart link (and, beside it, the legacy
// AP v3 sender). Callable from any thread; each returns at once.
#pragma once

#include <string>

namespace vanyx {

// Puts the SSID, the password and the token (or register string) on the air 0.5 s from now, for one run of
// about 84 s. Empty strings stand for missing values.
void start_config_wifi(const std::string& ssid, const std::string& password, const std::string& token);
// Ends the run, also one still in its 0.5 s start delay.
void stop_config_wifi();

// The legacy AP v3 configuration (VanyxLegacyApConfigurator): start a run, stop every run.
void start_config_wifi_ap(const std::string& ssid, const std::string& password, const std::string& token);
void stop_config_wifi_ap();

}  // namespace vanyx
