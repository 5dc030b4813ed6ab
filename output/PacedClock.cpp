#include "PacedClock.h"

#include <chrono>

namespace orv {
namespace {

class SteadyPacedClock final : public PacedClock {
public:
    std::int64_t nowNs() const override { return steadyNowNs(); }
};

} // namespace

std::int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<PacedClock> makeSteadyPacedClock() { return std::make_unique<SteadyPacedClock>(); }

} // namespace orv
