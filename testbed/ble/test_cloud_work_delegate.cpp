/*
 * Appends a call's name to the log that calls() copies out.
 */
#include "testbed/ble/test_cloud_work_delegate.h"

namespace vanyx::testbed {

void TestCloudWorkDelegate::noteCall(const char* call) { calls_.emplace_back(call); }

}  // namespace vanyx::testbed
