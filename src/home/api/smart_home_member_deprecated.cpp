// The older member calls of VanyxSmartHomeMember: a plain administrator flag instead of role numbers.
#include "cloud_api/smart_request.h"
#include "home/api/smart_home_member.h"

namespace vanyx {

void VanyxSmartHomeMember::addHomeMemberWithHomeId(int64_t homeId, const std::string& countryCode,
                                                   const std::string& account, const std::string& name, bool isAdmin,
                                                   VanyxSuccessID success, VanyxFailureError failure) {
  const Value post{{"groupId", homeId}, {"countryCode", countryCode}, {"userAccount", account}, {"name", name}, {"admin", isAdmin}};
  request()->requestWithApiName("vanyx.m.group.member.add", post, "2.0", std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::addHomeMemberWithHomeId(int64_t homeId, const std::string& name,
                                                   const std::optional<Bytes>& headPic, const std::string& countryCode,
                                                   const std::string& userAccount, bool isAdmin,
                                                   VanyxSuccessDict success, VanyxFailureError failure) {
  Value post{{"groupId", homeId}, {"name", name}, {"countryCode", countryCode}, {"userAccount", userAccount}, {"admin", isAdmin}};
  auto send = [request = request(), success, failure](Value post, const std::string& fileName) {
    request->requestWithApiName(
        "vanyx.m.group.member.add", post, "3.0",
        [success, fileName](const Value& result) {
          if (success) success(Value{{"headPic", fileName}, {"memberId", result}});
        },
        failure);
  };
  if (!headPic) {
    send(post, "");
    return;
  }
  uploadImage(
      *headPic,
      [send, post = std::move(post)](const std::string& fileName) mutable {
        post["headPic"] = fileName;
        send(post, fileName);
      },
      failure);
}

void VanyxSmartHomeMember::getHomeMemberListWithHomeId(int64_t homeId,
                                                       std::function<void(const std::vector<VanyxHomeMemberPtr>&)> success,
                                                       VanyxFailureError failure) {
  request()->requestWithApiName(
      "vanyx.m.group.member.get", Value{{"groupId", homeId}}, "2.0",
      [success](const Value& result) {
        if (success) success(membersFromAnswer(result));
      },
      std::move(failure));
}

void VanyxSmartHomeMember::updateHomeMemberNameWithMemberId(int64_t memberId, const std::string& name, bool isAdmin,
                                                            VanyxSuccessID success, VanyxFailureError failure) {
  request()->requestWithApiName("vanyx.m.group.member.update", Value{{"id", memberId}, {"name", name}, {"admin", isAdmin}},
                                "2.0", std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::updateHomeMemberRemarkNameWithMemberId(int64_t memberId, const std::string& name,
                                                                  bool isAdmin, VanyxSuccessID success,
                                                                  VanyxFailureError failure) {
  request()->requestWithApiName("vanyx.m.group.member.update", Value{{"id", memberId}, {"name", name}, {"admin", isAdmin}},
                                "3.0", std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::updateHomeMemberInfoWithMemberId(int64_t memberId, const std::string& name,
                                                            const std::string& headPic, bool isAdmin,
                                                            VanyxSuccessID success, VanyxFailureError failure) {
  const Value post{{"id", memberId}, {"name", name}, {"headPic", headPic}, {"admin", isAdmin}};
  request()->requestWithApiName("vanyx.m.group.member.update", post, "3.0", std::move(success), std::move(failure));
}

void VanyxSmartHomeMember::updateHomeMemberHeadPicWithMemberId(int64_t memberId, const Bytes& headPic, bool isAdmin,
                                                               VanyxSuccessID success, VanyxFailureError failure) {
  uploadImage(
      headPic,
      [request = request(), memberId, isAdmin, success, failure](const std::string& fileName) {
        request->requestWithApiName("vanyx.m.group.member.update",
                                    Value{{"id", memberId}, {"headPic", fileName}, {"admin", isAdmin}}, "3.0", success,
                                    failure);
      },
      failure);  // a copy: the success block holds the same failure block
}

void VanyxSmartHomeMember::updateHomeMemberAdminWithMemberId(int64_t memberId, bool isAdmin, VanyxSuccessID success,
                                                             VanyxFailureError failure) {
  request()->requestWithApiName("vanyx.m.group.member.update", Value{{"id", memberId}, {"admin", isAdmin}}, "3.0",
                                std::move(success), std::move(failure));
}

}  // namespace vanyx
