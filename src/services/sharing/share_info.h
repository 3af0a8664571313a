// The share operations of the device and group objects: who shared a device or group with the user, and
// giving such a share back. Each call makes its own request object; the id comes from the object's record.
// A device that has left the cache (or a record without id) fails at once with 1501 and sends nothing; a
// device object of an ended session is refused as its own methods refuse it (3006).
#pragma once

#include "services/sharing/share_calls.h"

namespace vanyx {

class VanyxSmartDevice;
class VanyxSmartGroupModel;

void getShareInfoWithSuccess(const VanyxSmartDevice& device, VanyxReceivedShareUserSuccess success,
                             VanyxFailureError failure);
// Gives the device's share back (the device object's API version, "3.0").
void removeReceiveDeviceShareWithSuccess(const VanyxSmartDevice& device, VanyxSuccessHandler success,
                                         VanyxFailureError failure);
// Who shared the group; success gets the cloud's result as it came.
void getShareGroupFromInfoWithSuccess(const VanyxSmartGroupModel& group, VanyxSuccessID success,
                                      VanyxFailureError failure);
void removeShareGroupWithSuccess(const VanyxSmartGroupModel& group, VanyxSuccessID success, VanyxFailureError failure);

}  // namespace vanyx
