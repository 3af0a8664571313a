// The one road of a group created in a home into the caches: the home cache files the record under the home
// (the core cache stores it, subscribes its topic and announces it), the member relation follows when
// there is one, and `done` runs on the main queue once the cache holds both, so that a group object made
// then finds the record. Used by the home group and DP-code group creations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_model/cache/group_model.h"
#include "foundation/value.h"

namespace vanyx {

void vanyxsdk_cacheCreatedGroup(const std::shared_ptr<VanyxSmartGroupModel>& model, int64_t homeId,
                                std::optional<std::vector<std::string>> members, std::function<void()> done);

// The group product of a new group, when the core cache lacks it: `fetch` is asked for it (its products go
// to the core cache), then `next` runs. A failed fetch is logged and `next` runs as well: the group exists in
// the cloud, and reporting its creation as a failure would make the app create it again. No fetch for a group
// without product id or whose product (version "1.0.0") is cached.
using VanyxGroupProductFetch =
    std::function<void(const std::string& productId, std::function<void(const Value& products)> fetched,
                       std::function<void()> failed)>;
void vanyxsdk_ensureCreatedGroupProduct(const std::shared_ptr<VanyxSmartGroupModel>& model,
                                        const VanyxGroupProductFetch& fetch, std::function<void()> next);

}  // namespace vanyx
