// VanyxSmartHomeMember: the app's service for the members of a home: change a member's name, role or
// picture, remove a member, hand the home over, and read or set the rooms and scenes a member may use; plus
// the older calls of the plain administrator scheme (the "deprecated" block below). Stateless apart from its
// request and upload objects, made on first use; it never touches the home cache.
//
// Blocks run on the main queue, exactly one per call; success blocks get the cloud's result as it came
// unless a method says otherwise, failure blocks the cloud or upload error unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/blocks.h"
#include "foundation/bytes.h"
#include "home/api/home_member_models.h"

namespace vanyx {

class VanyxSmartRequest;
class VanyxDeviceUploadService;

// Head pictures are stored under this business tag and file type.
inline constexpr std::string_view kVanyxMemberPictureBiz = "memberavatar";
inline constexpr std::string_view kVanyxMemberPictureType = "image";

class VanyxSmartHomeMember {
 public:
  VanyxSmartHomeMember();
  ~VanyxSmartHomeMember();
  VanyxSmartHomeMember(const VanyxSmartHomeMember&) = delete;
  VanyxSmartHomeMember& operator=(const VanyxSmartHomeMember&) = delete;

  // Sends only what the request sets (see VanyxSmartHomeMemberRequestModel); a picture is uploaded first,
  // and a failed upload ends the call without an update.
  void updateHomeMemberInfoWithMemberRequestModel(const VanyxSmartHomeMemberRequestModel& request,
                                                  VanyxSuccessID success, VanyxFailureError failure);
  void removeHomeMemberWithMemberId(int64_t memberId, VanyxSuccessID success, VanyxFailureError failure);
  void transferHomeWithMemberId(int64_t memberId, VanyxSuccessID success, VanyxFailureError failure);
  // The member's room and scene rights as the cloud lists them.
  void getAuthRoomListWithHomeId(int64_t homeId, int64_t memberId, VanyxSuccessID success, VanyxFailureError failure);
  void getAuthSceneListWithHomeID(int64_t homeId, int64_t memberId, VanyxSuccessID success, VanyxFailureError failure);
  // The id lists (JSON arrays) go to the cloud as pretty-printed JSON text.
  void saveAuthRoomListWithHomeId(int64_t homeId, int64_t memberId, const Value& roomIds, VanyxSuccessID success,
                                  VanyxFailureError failure);
  void saveAuthSceneListWithHomeId(int64_t homeId, int64_t memberId, const Value& ruleIds, VanyxSuccessID success,
                                   VanyxFailureError failure);
  // Uploads a PNG head picture; success gets the stored file name.
  void uploadImage(const Bytes& png, VanyxSuccessString success, VanyxFailureError failure);

  // ---- Deprecated: the plain administrator scheme ("admin" is a JSON boolean).
  void addHomeMemberWithHomeId(int64_t homeId, const std::string& countryCode, const std::string& account,
                               const std::string& name, bool isAdmin, VanyxSuccessID success, VanyxFailureError failure);
  // With an optional picture (uploaded first): success gets {"headPic": the file name or "", "memberId": the
  // result}. Without a picture the request carries no "headPic".
  void addHomeMemberWithHomeId(int64_t homeId, const std::string& name, const std::optional<Bytes>& headPic,
                               const std::string& countryCode, const std::string& userAccount, bool isAdmin,
                               VanyxSuccessDict success, VanyxFailureError failure);
  void getHomeMemberListWithHomeId(int64_t homeId, std::function<void(const std::vector<VanyxHomeMemberPtr>&)> success,
                                   VanyxFailureError failure);
  void updateHomeMemberNameWithMemberId(int64_t memberId, const std::string& name, bool isAdmin, VanyxSuccessID success,
                                        VanyxFailureError failure);
  void updateHomeMemberRemarkNameWithMemberId(int64_t memberId, const std::string& name, bool isAdmin,
                                              VanyxSuccessID success, VanyxFailureError failure);
  void updateHomeMemberInfoWithMemberId(int64_t memberId, const std::string& name, const std::string& headPic,
                                        bool isAdmin, VanyxSuccessID success, VanyxFailureError failure);
  void updateHomeMemberHeadPicWithMemberId(int64_t memberId, const Bytes& headPic, bool isAdmin,
                                           VanyxSuccessID success, VanyxFailureError failure);
  void updateHomeMemberAdminWithMemberId(int64_t memberId, bool isAdmin, VanyxSuccessID success,
                                         VanyxFailureError failure);

  // The upload every member picture goes through: a fresh "<UUID>.png" stored as a member picture; success
  // gets the last component of the stored path (the file name).
  static void uploadMemberPicture(const std::shared_ptr<VanyxDeviceUploadService>& service, const Bytes& png,
                                  VanyxSuccessString success, VanyxFailureError failure);
  // The members of a cloud answer (dictionaries only).
  static std::vector<VanyxHomeMemberPtr> membersFromAnswer(const Value& answer);

 private:
  std::shared_ptr<VanyxSmartRequest> request();
  std::shared_ptr<VanyxDeviceUploadService> uploadService();
  void saveRights(std::string_view apiName, std::string_view listKey, int64_t homeId, int64_t memberId,
                  const Value& ids, VanyxSuccessID success, VanyxFailureError failure);

  std::mutex mutex_;  // guards the two lazily made objects
  std::shared_ptr<VanyxSmartRequest> request_;
  std::shared_ptr<VanyxDeviceUploadService> uploadService_;
};

}  // namespace vanyx
