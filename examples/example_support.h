// Small helpers of the example: progress lines and waiting for one asynchronous SDK step.
#pragma once

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include <vanyxsdk/foundation/error.h>

namespace vanyx::example {

inline constexpr auto kStepTimeout = std::chrono::seconds(30);

inline void say(const std::string& line) {
  std::printf("[example] %s\n", line.c_str());
  std::fflush(stdout);
}

inline std::string describe(const VanyxError& error) {
  return error.domain + " " + std::to_string(error.code) + " " + error.message;
}

// Runs one asynchronous SDK step and waits for its outcome: empty on success, else the error's text.
template <typename Start>
std::string await(const std::string& what, Start start) {
  say(what + " ...");
  auto done = std::make_shared<std::promise<std::string>>();
  auto outcome = done->get_future();
  start([done] { done->set_value({}); }, [done](const VanyxError& error) { done->set_value(describe(error)); });
  if (outcome.wait_for(kStepTimeout) != std::future_status::ready) return "no answer within 30 s";
  return outcome.get();
}

}  // namespace vanyx::example
