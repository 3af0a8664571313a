#include "mesh/sig_manager/node/mesh_link_writes.h"

#include <optional>

#include "ble/platform/agent.h"
#include "foundation/dispatch.h"
#include "foundation/log.h"
#include "foundation/log_modules.h"

namespace vanyx {

std::shared_ptr<MeshLinkWrites> MeshLinkWrites::create(std::shared_ptr<VanyxBLEPeripheral> peripheral,
                                                       std::function<bool()> mayWrite) {
  return std::shared_ptr<MeshLinkWrites>(new MeshLinkWrites(std::move(peripheral), std::move(mayWrite)));
}

MeshLinkWrites::MeshLinkWrites(std::shared_ptr<VanyxBLEPeripheral> peripheral, std::function<bool()> mayWrite)
    : peripheral_(std::move(peripheral)), mayWrite_(std::move(mayWrite)) {}

bool MeshLinkWrites::write(const std::shared_ptr<VanyxBLEAgent>& agent, const Bytes& data,
                           std::string_view charactUUID, std::string_view serviceUUID) {
  if (!agent) return false;
  std::lock_guard lock(mutex_);
  agent_ = agent;
  const bool behindOthers = !waiting_.empty();
  waiting_.push_back({data, std::string(charactUUID), std::string(serviceUUID)});
  // Behind others it waits for what resumes them (the room's answer or the link's ready report), even when
  // the link has room right now: going first would overtake them.
  if (!behindOthers) sendLocked(agent);
  return true;
}

void MeshLinkWrites::flush() {
  std::lock_guard lock(mutex_);
  if (waitingForRoom_) return;  // the room's answer resumes them
  auto agent = agent_.lock();
  if (!agent) {
    waiting_.clear();
    return;
  }
  sendLocked(agent);
}

void MeshLinkWrites::clear() {
  std::lock_guard lock(mutex_);
  waiting_.clear();
}

size_t MeshLinkWrites::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void MeshLinkWrites::sendLocked(const std::shared_ptr<VanyxBLEAgent>& agent) {
  while (!waiting_.empty() && (!mayWrite_ || mayWrite_())) {
    const Piece& front = waiting_.front();
    if (agent->writeData(front.data, peripheral_, front.charactUUID, front.serviceUUID, nullptr)) {
      waiting_.pop_front();
      continue;
    }
    // Refused: the piece keeps its place, and the link's room, or its end, decides. The answer comes on the
    // main queue, never inside this call, so asking under the lock is safe.
    waitingForRoom_ = true;
    std::weak_ptr<MeshLinkWrites> weak = weak_from_this();
    agent->whenWritable(peripheral_, front.charactUUID, front.serviceUUID, mainQueue(),
                        [weak](const std::optional<VanyxError>& error) {
                          if (auto self = weak.lock()) self->roomAnswered(error.has_value());
                        });
    return;
  }
}

void MeshLinkWrites::roomAnswered(bool linkGone) {
  {
    std::lock_guard lock(mutex_);
    waitingForRoom_ = false;
    if (linkGone) {
      VANYX_LOGW(kVanyxSmartBLEMeshKitLogModule, "{} mesh pieces waiting for room dropped with the link",
                 waiting_.size());
      waiting_.clear();
      return;
    }
  }
  flush();
}

}  // namespace vanyx
