// The channel's last check on a topic before it reaches the broker: ids that a caller put into a topic must
// not turn it into a wildcard or into another device's topic.
#pragma once

#include <string_view>

namespace vanyx {

// True when `topic` may be subscribed, unsubscribed or published: every level is a safe id
// (foundation/safe_id.h: not empty, no "+", "#", NUL or ".."), and a topic of one of the SDK's families has
// exactly that family's number of levels ("smart/mb/in/<id>", "smart/mb/out/<id>", "m/dg/<id>",
// "m/ug/<id>", "m/m/i/<id>", "qel/mb/in/<id>", "qel/mb/out/<id>", "zvlink/<id>/vanyx/<kind>/<name>"), so
// an id holding "/" cannot reach another topic.
bool vanyxsdk_isSafeTopic(std::string_view topic);

}  // namespace vanyx
