// VanyxMatterHandleService: the store between the Matter kit (outside the SDK) and the device records. The
// kit writes whether its devices are online, locally online and controllable, and their Matter node ids;
// the device records read them through their hooks, and each change that matters to the app is announced
// with the device change notifications. Any thread may call any operation.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "foundation/value.h"

namespace vanyx {

class VanyxMatterHandleService {
 public:
  static VanyxMatterHandleService& sharedInstance();

  // Writers (the Matter kit). An empty device id is ignored. A change of the online flag posts the device
  // online and gateway-info updates, of the local flag the online update, of the control flag the Matter
  // control update; writing the value already stored posts nothing.
  void updateMatterOnlineStatusWithDevId(const std::string& devId, bool status);
  void updateMatterLocalOnlineStatusWithDevId(const std::string& devId, bool status);
  void updateMatterControlStateWithDevId(const std::string& devId, bool control);
  // Replaces the device's node id; posts nothing.
  void updateMatterDeviceRelationWithDevId(const std::string& devId, int64_t nodeId);
  // Sets the online flag of every device that has an online record.
  void updateAllMatterOnlineStatus(bool status);
  // Forgets online, local-online and control state; node ids stay.
  void clear();

  // Readers (the device records). A device without entry is offline, not local, not controllable, node 0;
  // asking about a given id stores that answer (without notification) so that a later equal write is no
  // change.
  bool isOnline(const std::string& devId);
  bool isLocalOnline(const std::string& devId);
  bool canMatterControl(const std::string& devId);
  int64_t fetchNodeIdWithDevId(const std::string& devId) const;

  // Copies of the tables: device id to {"devId", "isOnline"}, to the control flag, to the node id, and to
  // {"devId", "isLocalOnline"}.
  std::map<std::string, Value> matterOnlineDict() const;
  std::map<std::string, bool> matterControlDict() const;
  std::map<std::string, int64_t> matterRelationDict() const;
  std::map<std::string, Value> matterLocalOnlineDict() const;

 private:
  // Stores `status` under `key` in the device's record of `table`; true when that changed the stored value.
  bool storeFlag(std::map<std::string, Value>& table, const std::string& devId, const char* key, bool status);
  bool readFlag(std::map<std::string, Value>& table, const std::string& devId, const char* key);

  // One lock over every table: an update compares and writes in one step, so each change is announced once.
  mutable std::mutex mutex_;
  std::map<std::string, Value> matterOnlineDict_;
  std::map<std::string, bool> matterControlDict_;
  std::map<std::string, int64_t> matterRelationDict_;
  std::map<std::string, Value> matterLocalOnlineDict_;
};

}  // namespace vanyx
