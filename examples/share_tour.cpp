#include "share_tour.h"

#include <memory>
#include <string>

#include <vanyxsdk/services/sharing/home_device_share.h>

#include "example_support.h"

namespace vanyx::example {

bool tourSharedDevices() {
  VanyxSmartHomeDeviceShare share;
  VanyxSmartShareMemberList sharers;
  auto failure = await("listing the accounts that share devices with this user", [&](auto ok, auto fail) {
    share.getReceiveMemberListWithSuccess(
        [&sharers, ok](const VanyxSmartShareMemberList& list) {
          sharers = list;
          ok();
        },
        fail);
  });
  if (!failure.empty()) {
    say("the list of sharing accounts failed: " + failure);
    return false;
  }
  size_t sharedDevices = 0;
  for (const auto& sharer : sharers) {
    std::shared_ptr<VanyxSmartReceiveMemberDetailModel> detail;
    failure = await("listing the devices " + sharer->nickName() + " shares", [&](auto ok, auto fail) {
      share.getReceiveMemberDetailWithMemberId(
          sharer->memberId(),
          [&detail, ok](const std::shared_ptr<VanyxSmartReceiveMemberDetailModel>& answer) {
            detail = answer;
            ok();
          },
          fail);
    });
    if (!failure.empty()) {
      say("the shared devices of " + sharer->nickName() + " failed: " + failure);
      return false;
    }
    for (const auto& device : detail ? detail->devices() : VanyxSmartShareDeviceList{}) {
      say("  " + sharer->nickName() + " (" + sharer->userName() + ") shares " + device->name() + " [" +
          device->devId() + "] with this user");
      ++sharedDevices;
    }
  }
  if (sharedDevices == 0) say("no device is shared with this user");
  return true;
}

}  // namespace vanyx::example
