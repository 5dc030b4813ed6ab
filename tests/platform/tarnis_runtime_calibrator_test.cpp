// Drives the module-to-fingertip calibration state machine directly, with
// hand-made frames and an injected host clock: the glove clock's wrap, a
// stream that stops, frames that are incomplete, a hand that moves or is not
// open, and the offsets it estimates.
#include "Mod2FtCalibrator.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using orvelle_magsensor::Frame;
using orvelle_magsensor::Mod2FtCalibState;
using orvelle_magsensor::detail::Mod2FtCalibrator;
using orvelle_magsensor::detail::NominalHand;
using Clock = Mod2FtCalibrator::Clock;

namespace {

Frame completeFrame()
{
    Frame f{};
    for (auto& n : f.nodes) {
        n.valid = 1;
        n.quaternion[3] = 1;
    }
    return f;
}

// 90 degrees about z (x, y, z, w): a coil offset (1, 0, 0) in its frame lies along +y.
constexpr double kTurned[4] = {0, 0, 0.70710678118654752, 0.70710678118654752};

// Open hand at the reference, fingertip coils turned and `offsetMm` off their
// mounts (coil frame); `wobbleMm` moves the thumb by that much along x.
Frame openHandFrame(const double offsetMm[3], double wobbleMm = 0)
{
    Frame f = completeFrame();
    for (int i = 0; i < 5; ++i) {
        std::memcpy(f.nodes[i].quaternion, kTurned, sizeof kTurned);
        f.nodes[i].position[0] = 100.0 * i - offsetMm[1];
        f.nodes[i].position[1] = -50.0 + offsetMm[0];
        f.nodes[i].position[2] = offsetMm[2];
    }
    f.nodes[0].position[0] += wobbleMm;
    return f;
}

NominalHand referenceHand()
{
    NominalHand h;
    for (int i = 0; i < 6; ++i) {
        h.node[i].positionMm[0] = 100.0 * i;
        h.node[i].positionMm[1] = -50.0;
    }
    return h;
}

constexpr double kNoOffsets[5][3] = {};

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

TEST(TarnisCalibrator, gloveClockWraps_intervalsStillAddUp)
{
    Mod2FtCalibrator c;
    c.start(Clock::time_point{});
    const std::uint32_t t0 = 0xFFFFFFFFu - 300'000u;
    for (std::uint32_t k = 0; k < 100; ++k)   // 99 intervals, 0.825 s
        c.feed(completeFrame(), t0 + k * 8333u);
    EXPECT_EQ(Mod2FtCalibState::Running, c.state());
    for (std::uint32_t k = 100; k < 122; ++k)   // 1.008 s in all
        c.feed(completeFrame(), t0 + k * 8333u);
    EXPECT_EQ(Mod2FtCalibState::Done, c.state());
    EXPECT_NE(nullptr, std::strstr(c.message(), "完成"));
}

TEST(TarnisCalibrator, heldOpenAndStill_estimatesEachCoilsOffsetInItsOwnFrame)
{
    Mod2FtCalibrator c;
    const double applied[5][3] = {{0.5, 0, 0}};   // the thumb's earlier estimate, already taken off
    c.setReference(referenceHand(), applied);
    c.start(Clock::time_point{});
    const double offset[3] = {3.0, -1.0, 0.5};
    for (std::uint32_t k = 0; k <= 121; ++k)
        c.feed(openHandFrame(offset, k % 2 ? 0.3 : -0.3), k * 8333u);
    ASSERT_EQ(Mod2FtCalibState::Done, c.state()) << c.message();
    double out[5][3];
    c.offsets(out);
    for (int f = 0; f < 5; ++f)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(offset[k] + applied[f][k], out[f][k], 0.01) << f << k;
}

TEST(TarnisCalibrator, failures_sayWhy)
{
    struct Case {
        const char* name;
        std::function<Frame(std::uint32_t k)> frame;
        const char* because;
    };
    const double none[3] = {0, 0, 0};
    const double far[3] = {20, 0, 0};
    const Case cases[] = {
        // The forearm drops out every other sample: no two complete frames in a row.
        {"nodes missing", [](std::uint32_t k) { Frame f = completeFrame(); f.nodes[5].valid = k % 2; return f; },
         "完整帧不足"},
        // The thumb wanders 0.1 mm a sample: 4 mm in 40 samples, never a still second.
        {"hand moving", [&](std::uint32_t k) { return openHandFrame(none, 0.1 * k); }, "移动"},
        {"hand not open", [&](std::uint32_t) { return openHandFrame(far); }, "相差过大"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Mod2FtCalibrator c;
        c.setReference(referenceHand(), kNoOffsets);
        c.start(Clock::time_point{});
        for (std::uint32_t k = 0; k <= 361 && c.state() == Mod2FtCalibState::Running; ++k)
            c.feed(t.frame(k), k * 8333u);
        EXPECT_EQ(Mod2FtCalibState::Idle, c.state());
        EXPECT_NE(nullptr, std::strstr(c.message(), "失败")) << c.message();
        EXPECT_NE(nullptr, std::strstr(c.message(), t.because)) << c.message();
    }
}
