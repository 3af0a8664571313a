// MeshLinkWrites: the pieces a mesh node (provisioned or being provisioned) writes to its link, in the order
// asked. A piece the link refuses (its backlog full) keeps its place and waits, with every piece written
// after it, until the link has room again; a link that is gone drops them, and its disconnect ends what
// they belonged to. Thread-safe: pieces may come from any queue, the room's answer comes on the main queue,
// and a piece goes to the agent under the class's lock, so two writers never swap two pieces.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "foundation/bytes.h"

namespace vanyx {

class VanyxBLEAgent;
class VanyxBLEPeripheral;

class MeshLinkWrites : public std::enable_shared_from_this<MeshLinkWrites> {
 public:
  // `mayWrite`, when given, also holds pieces back while it answers false (the platform's own room, for a
  // writer that waits for the link's ready-to-send report); flush() then lets them go.
  static std::shared_ptr<MeshLinkWrites> create(std::shared_ptr<VanyxBLEPeripheral> peripheral,
                                                std::function<bool()> mayWrite = nullptr);

  // Writes `data` without response to the characteristic through `agent`: now when nothing waits before it,
  // else behind the others. Returns false, keeping nothing, without an agent; true otherwise (taken now, or
  // waiting for room).
  [[nodiscard]] bool write(const std::shared_ptr<VanyxBLEAgent>& agent, const Bytes& data,
                           std::string_view charactUUID, std::string_view serviceUUID);
  // The link reported room: what waits goes out, oldest first, until the link refuses one again.
  void flush();
  // Forgets what waits (the writer's end).
  void clear();
  // The pieces waiting.
  size_t waiting() const;

 private:
  struct Piece {
    Bytes data;
    std::string charactUUID;
    std::string serviceUUID;
  };

  MeshLinkWrites(std::shared_ptr<VanyxBLEPeripheral> peripheral, std::function<bool()> mayWrite);
  // Sends from the front while the link takes them; on a refusal asks the agent to tell when there is room.
  void sendLocked(const std::shared_ptr<VanyxBLEAgent>& agent);
  void roomAnswered(bool linkGone);

  const std::shared_ptr<VanyxBLEPeripheral> peripheral_;
  const std::function<bool()> mayWrite_;
  // Guards the rest; held while a piece goes to the agent, which keeps the pieces' order on the link.
  mutable std::mutex mutex_;
  std::weak_ptr<VanyxBLEAgent> agent_;  // the agent of the last write, which a wait for room writes through
  std::deque<Piece> waiting_;
  bool waitingForRoom_ = false;  // a refusal is waiting for the link's room: only its answer resumes
};

}  // namespace vanyx
