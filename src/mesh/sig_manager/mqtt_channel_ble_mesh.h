// The MQTT channel's mesh operations: a mesh is reached through its gateway as one device whose id is the
// mesh id, its messages sealed with the mesh record's local key. Subscribes the in-topic of every cached
// mesh, and sends DP commands (or other device messages) to one node, a group or every node of a mesh on
// its out-topic; with the channel down, a single node's DPs go through the cloud instead and are mirrored
// into its record a second later.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/blocks.h"
#include "foundation/value.h"

namespace vanyx {

class VanyxSmartMQTTChannel;

inline constexpr std::string_view kVanyxApiDeviceDpPublish = "vanyx.m.device.dp.publish";

// With a user signed in, subscribes "smart/mb/in/<meshId>" of every cached mesh with its local key and
// version (no result). A mesh id that is not safe in a topic is skipped.
void subscribeAllMeshTopic(VanyxSmartMQTTChannel& channel);

// Publishes on "smart/mb/out/<meshId>" in version `pv` (decimal text). For protocol 5 the body is
// {"cid", "ctype", "dps", "pcc"}: ctype 0 for one node, 2 for a group (`multi`, the node id is its local
// id), 1 and no "cid" for every node (empty node id); any other protocol sends `dps` unchanged. Each
// publish carries the next value of one process-wide sequence number. While the channel is not connected
// one node's DPs go to the cloud for the cached device of the mesh's home with that vendor node id (two
// lower-case hex digits), and 1 s after the cloud's success the DPs the record already holds take the
// commanded values and are announced. Fails with 1501 for no DPs, an empty version, a mesh id that is not
// safe in a topic, a mesh without local key, or (channel down) a group, every node or no matching device.
// Both blocks may be empty.
void pusblishMeshDps(VanyxSmartMQTTChannel& channel, const Value& dps, const std::string& nodeId,
                     const std::string& meshId, const std::string& pcc, const std::string& pv, bool multi,
                     int64_t protocol, VanyxSuccessHandler success, VanyxFailureError failure);

// The sequence number the next mesh publish carries before it is drawn (0 draws a random start).
int64_t vanyxsdk_meshPublishSequenceForTesting();
void vanyxsdk_resetMeshPublishSequenceForTesting();

}  // namespace vanyx
