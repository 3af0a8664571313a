// The SDK's own headers that most translation units of the SDK and the tests reach: compiled once, after
// the library headers of pch.h.
#pragma once
#include "pch.h"

#include "device_model/cache/core_cache_service.h"
