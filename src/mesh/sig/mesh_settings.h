// VanyxSIGMeshSettings: the values of the SIG mesh stack that a deployment may change. Each default is the
// value the stack has always used; a host replaces them before it starts a mesh. Safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/never_destroyed.h"

namespace vanyx {

class VanyxSIGMeshSettings {
 public:
  static VanyxSIGMeshSettings& sharedInstance();

  // The application and network keys of quick (batch) provisioning. The network key is also the key of the
  // beacon-mesh control adverts: one setting serves both.
  Bytes quickActiveAppKey() const;
  void setQuickActiveAppKey(Bytes key);
  Bytes quickActiveNetKey() const;
  void setQuickActiveNetKey(Bytes key);

  // How many sources that are not nodes of the mesh each replay list remembers; once full, messages from
  // new such sources are refused (the mesh's own nodes are always remembered).
  size_t replayListCapacity() const;
  void setReplayListCapacity(size_t capacity);
  // How long an incomplete segmented message waits for its missing segments.
  std::chrono::milliseconds incompleteMessageTimeout() const;
  void setIncompleteMessageTimeout(std::chrono::milliseconds timeout);
  // How many segmented messages may be reassembled at once, over every mesh.
  size_t reassemblyCapacity() const;
  void setReassemblyCapacity(size_t capacity);
  // How many sequence numbers a counter reserves in the settings store at a time.
  uint32_t sequenceReserveBlock() const;
  void setSequenceReserveBlock(uint32_t block);

  // The maker's MAC prefixes (the first two address bytes as 4 lower-case hex digits). Empty by default:
  // quick provisioning and the maker's device rules need them set.
  std::vector<std::string> makerMacPrefixes() const;
  void setMakerMacPrefixes(std::vector<std::string> prefixes);

  void resetForTesting();

 private:
  friend class NeverDestroyed<VanyxSIGMeshSettings>;
  VanyxSIGMeshSettings();
  mutable std::mutex mutex_;
  Bytes quickActiveAppKey_;
  Bytes quickActiveNetKey_;
  size_t replayListCapacity_ = 0;
  std::chrono::milliseconds incompleteMessageTimeout_{0};
  size_t reassemblyCapacity_ = 0;
  uint32_t sequenceReserveBlock_ = 0;
  std::vector<std::string> makerMacPrefixes_;
};

}  // namespace vanyx
