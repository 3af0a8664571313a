// SmartLinkListener: what a device waiting for EZ pairing hears of a phone whose smart link is kept on this
// machine. It listens on a UDP port of 127.0.0.1 for the broadcast stream (only the datagrams' lengths
// carry the credentials, so they survive the trip over loopback), keeps those lengths and decodes them with
// the SmartLinkDecoder. Not thread-safe: one thread polls it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "testbed/pairing/smart_link_decoder.h"

namespace vanyx::testbed {

class SmartLinkListener {
 public:
  // Binds 127.0.0.1 on a free port; throws when it cannot.
  SmartLinkListener();
  ~SmartLinkListener();
  SmartLinkListener(const SmartLinkListener&) = delete;
  SmartLinkListener& operator=(const SmartLinkListener&) = delete;

  uint16_t port() const { return port_; }

  // Reads every datagram that has arrived (never blocks). Answers the credentials once a clean block has
  // been heard, and then starts listening afresh, so each answer is a new hearing.
  std::optional<SmartLinkCredentials> poll();
  // Datagrams heard since the last answer.
  size_t heardCount() const { return lengths_.size(); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::vector<uint16_t> lengths_;
  SmartLinkDecoder decoder_;
};

}  // namespace vanyx::testbed
