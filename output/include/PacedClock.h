// Time source of the paced UDP sender: steady-clock nanoseconds. An interface
// so tests can drive the pacer with a clock of their own. Read on the UDP send
// thread; implementations must be safe to read from any thread.
#pragma once

#include "SteadyClock.h"

#include <cstdint>
#include <memory>

namespace orv {

class PacedClock {
public:
    virtual ~PacedClock() = default;
    virtual std::int64_t nowNs() const = 0;
};

std::unique_ptr<PacedClock> makeSteadyPacedClock();

} // namespace orv
