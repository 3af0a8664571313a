// Heavy headers that most translation units include: compiled once.
#pragma once
// libstdc++ 12's stable sort calls the library's own std::get_temporary_buffer, deprecated since C++17, and
// clang reports that call inside the library header at every stable_sort (later libstdc++ silences it
// itself). Silenced for that header only: it comes in with <algorithm>, which every batch reads first here.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include <algorithm>
#pragma clang diagnostic pop
#else
#include <algorithm>
#endif
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
