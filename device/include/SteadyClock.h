// The steady clock (CLOCK_MONOTONIC) in nanoseconds, for intervals and frame
// stamps. Safe to call from any thread.
#pragma once

#include <cstdint>

namespace orv {

std::int64_t steadyNowNs();

} // namespace orv
