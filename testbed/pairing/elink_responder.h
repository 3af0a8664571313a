// ElinkResponder: an ELink device on loopback. It listens on host:port for the phone's 0xF000 requests
// (legacy UDP frames, the JSON body encrypted under the LAN send key), records their bodies and, when
// answering is on, replies to the sender with a 0xF001 frame carrying the token it read.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/value.h"

namespace vanyx::testbed {

class ElinkResponder {
 public:
  ElinkResponder(std::string host, uint16_t port, Bytes sendKey);
  ~ElinkResponder();
  bool start();
  // What the answer carries instead of the token read (empty: the token read).
  void setAnswerToken(std::string token);
  void setAnswering(bool on) { answering_ = on; }
  std::vector<Value> requests() const;
  // True when no datagram waits in the socket and none is being read: a request sent before this call has
  // been recorded (on loopback a send lands in the socket's queue before it returns).
  bool idle() const;

 private:
  void serve();
  std::string host_;
  uint16_t port_;
  Bytes sendKey_;
  int fd_ = -1;
  std::atomic<bool> running_{false};
  std::atomic<bool> answering_{true};
  std::thread thread_;
  mutable std::mutex readMutex_;  // held from a datagram's read to its record
  mutable std::mutex mutex_;
  std::vector<Value> requests_;
  std::string answerToken_;
};

}  // namespace vanyx::testbed
