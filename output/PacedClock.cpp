/*
 * Supplies a PacedClock through its factory; each reading comes straight from steadyNowNs.
 */
#include "PacedClock.h"

namespace orv {
namespace {

class SteadyPacedClock final : public PacedClock {
public:
    std::int64_t nowNs() const override { return steadyNowNs(); }
};

} // namespace

std::unique_ptr<PacedClock> makeSteadyPacedClock() { return std::make_unique<SteadyPacedClock>(); }

} // namespace orv
