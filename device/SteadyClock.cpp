/*
 * Reads the steady clock in nanoseconds, for measuring intervals rather than wall time.
 */
#include "SteadyClock.h"

#include <chrono>

namespace orv {

std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace orv
