// Localised texts: string tables shipped as resource files, looked up in the language the app selected.
//
// A table is a JSON object from key to text, stored as "<lang>.lproj/<table>.json" below the host's resource
// directory (the host's own tables) or below "<SDK resource directory>/strings" (the SDK's tables, English
// shipped in resources/strings/en.lproj/Localizable.json). See VanyxSDKPaths.
#pragma once

#include <string>
#include <string_view>

namespace vanyx {

// Settings key (VanyxSDKUserDefault) of the language the app selected, e.g. "de" or "zh-Hans".
inline constexpr std::string_view kDefaultLangSelect = "kDefaultLangSelect";
// The table used when none is named.
inline constexpr std::string_view kVanyxDefaultStringTable = "Localizable";

// The text of `key` in `table` (the default table when empty): from the host's table of the selected
// language, else the host's table of the preferred language; when that gives no text or the key itself,
// from the SDK's table of the selected language, the preferred language, then English. When no table has
// it: `value` when it is not empty, else the key.
std::string vanyxsdk_localizedStringForKey(std::string_view key, std::string_view value = {},
                                           std::string_view table = {});

// The same lookup, answering the empty text when no table has the key (never the key itself): for texts
// that are joined into a display text, where a missing translation should show nothing.
std::string vanyxsdk_localizedStringOrEmptyForKey(std::string_view key, std::string_view table = {});

// The preferred language: the one set here, else the language of $LANGUAGE, $LC_ALL, $LC_MESSAGES or $LANG
// ("de_DE.UTF-8" gives "de"), else "en".
std::string vanyxsdk_preferredLanguage();
void vanyxsdk_setPreferredLanguage(std::string language);

}  // namespace vanyx
