// Everything a host app calls, in one include: `#include <vanyxsdk/vanyxsdk.h>`. Start-up and settings, the
// user and the session, homes and rooms, devices, groups and their DPs, the MQTT channel's state, Wi-Fi
// pairing, Bluetooth, scenes, timers, the message centre, sharing, feedback and firmware updates, the log,
// notifications and the SDK's main queue. The other installed headers are the SDK's own parts; a host reaches
// them only where a guide says so.
#pragma once

#include "account/smart_user.h"
#include "ble/manager/smart_ble_manager.h"
#include "ble/report/big_data/smart_ble_manager_big_data.h"
#include "device/group/smart_group.h"
#include "device/smart_device.h"
#include "device_model/device_errors.h"
#include "device_model/records/device_model.h"
#include "foundation/dispatch.h"
#include "foundation/error.h"
#include "foundation/error_table.h"
#include "foundation/localization.h"
#include "foundation/log.h"
#include "foundation/notification_center.h"
#include "foundation/sdk_paths.h"
#include "home/api/home_manager.h"
#include "home/api/smart_home.h"
#include "home/api/smart_room.h"
#include "mqtt/channel/mqtt_channel.h"
#include "mqtt/channel/mqtt_channel_delegate.h"
#include "ota/ota_center.h"
#include "pairing/front/smart_activator.h"
#include "pairing/pairing_models.h"
#include "scene/smart_scene.h"
#include "scene/smart_scene_manager.h"
#include "sdk/env_config.h"
#include "sdk/smart_sdk.h"
#include "services/feedback/smart_feedback.h"
#include "services/messages/smart_message.h"
#include "services/sharing/home_device_share.h"
#include "services/timers/smart_timer.h"
#include "startup/loopback_traffic.h"
