// One TCP session of the socket channel. Internal to the channel's source files.
#pragma once

#include <memory>

#include "lan/lan_frame_cutter.h"
#include "lan/socket_channel.h"
#include "platform/net/net_stream.h"

namespace vanyx {

struct VanyxSmartSocketChannel::Connection {
  explicit Connection(lan::LanFrameFamily family) : cutter(family) {}
  std::shared_ptr<NetStream> stream;
  lan::LanFrameCutter cutter;  // bytes received and not yet cut into frames
};

}  // namespace vanyx
