// Drives the module-to-fingertip calibration state machine directly, with
// hand-made frames and an injected host clock, for the paths the glove's own
// clock cannot reach (a stream that stops).
#include "Mod2FtCalibrator.h"

#include <gtest/gtest.h>

#include <cstring>

using orvelle_magsensor::Frame;
using orvelle_magsensor::Mod2FtCalibState;
using orvelle_magsensor::detail::Mod2FtCalibrator;
using Clock = Mod2FtCalibrator::Clock;

namespace {

Frame completeFrame()
{
    Frame f{};
    for (auto& n : f.nodes)
        n.valid = 1;
    return f;
}

} // namespace

TEST(TarnisCalibrator, stoppedStream_failsOnHostTime)
{
    Mod2FtCalibrator c;
    const Clock::time_point t0{};
    c.start(t0);
    c.feed(completeFrame(), 0);
    c.feed(completeFrame(), 8333);
    c.checkHostTime(t0 + std::chrono::milliseconds(4999));
    EXPECT_EQ(Mod2FtCalibState::Running, c.state());
    c.checkHostTime(t0 + Mod2FtCalibrator::kHostTimeLimit);
    EXPECT_EQ(Mod2FtCalibState::Idle, c.state());
    EXPECT_NE(nullptr, std::strstr(c.message(), "失败"));
    // A finished calibration is not undone by time.
    c.start(t0);
    for (std::uint32_t k = 0; k <= 121; ++k)
        c.feed(completeFrame(), k * 8333u);
    EXPECT_EQ(Mod2FtCalibState::Done, c.state());
    c.checkHostTime(t0 + std::chrono::hours(1));
    EXPECT_EQ(Mod2FtCalibState::Done, c.state());
}

TEST(TarnisCalibrator, gapInStream_notCountedAsHeldStill)
{
    Mod2FtCalibrator c;
    c.start(Clock::time_point{});
    c.feed(completeFrame(), 0);
    c.feed(completeFrame(), 900'000);   // a 0.9 s stall
    c.feed(completeFrame(), 1'800'000); // and another
    EXPECT_EQ(Mod2FtCalibState::Running, c.state());
    // Time goes on, so the limit still applies.
    c.feed(completeFrame(), 3'000'000);
    EXPECT_EQ(Mod2FtCalibState::Idle, c.state());
}
