// The SDK's one network thread: an io_context that every socket of platform/net runs on.
// Internal to platform/net; nothing outside it includes the socket library.
#pragma once

// A standard header ahead of Asio: Asio picks its allocator by what the standard library declared, and
// every file must pick the same one.
#include <cstddef>

#include <asio/io_context.hpp>

namespace vanyx::net_internal {

// The shared io_context, its thread started at first use and stopped at process exit.
asio::io_context& networkContext();

}  // namespace vanyx::net_internal
