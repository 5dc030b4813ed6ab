// Drives the stream health monitor with hand-made times and runtime counts:
// when a silent stream is reported, when its return is, and which one-second
// CRC and resync rates come out. Pure: no worker, no clock.
#include "StreamHealthMonitor.h"

#include <gtest/gtest.h>

#include <vector>

using namespace orv;

namespace {

// Nanoseconds in a millisecond: the tables are written in milliseconds, the monitor takes
// nanoseconds.
constexpr std::int64_t kMs = 1'000'000;

// One call of update(). The counts are running totals, not increments, so the expected rates come
// from the difference to an earlier step.
struct Step {
    std::int64_t atMs;
    bool samples;
    std::uint64_t crc;      // runtime totals at that time
    std::uint64_t resyncs;
    // expected
    bool stalled;
    bool resumed;
    std::int32_t crcLine;
    bool changed;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

} // namespace

TEST(StreamHealthMonitor, table)
{
    // A stall is due at exactly 1000 ms of silence: after samples at 100 it comes at 1100, not at
    // 1050. CRC rates come out when a second closes: totals 12 and then 13 give 12 and 1, and the
    // quiet second after that changes the health back to 0 without a line. Two errors in 4 s are
    // 0.5 per second but are reported as 1. A total that drops from 50 to 5 counts as 5 new
    // errors.
    const Case cases[] = {
        {"clean stream: silent, nothing changes",
         {{500, true, 0, 0, false, false, 0, false},
          {1000, true, 0, 0, false, false, 0, false},
          {2000, true, 0, 0, false, false, 0, false}}},
        {"silence of a second: one stall, its return once",
         {{100, true, 0, 0, false, false, 0, false},
          {1050, false, 0, 0, false, false, 0, false},
          {1100, false, 0, 0, true, false, 0, true},
          {1150, false, 0, 0, false, false, 0, false},
          {3000, false, 0, 0, false, false, 0, false},
          {3050, true, 0, 0, false, true, 0, true},
          {3100, true, 0, 0, false, false, 0, false}}},
        {"silence just short of a second: no stall",
         {{0, true, 0, 0, false, false, 0, false}, {999, false, 0, 0, false, false, 0, false}}},
        {"CRC errors: one line per closed second with its rate, then silent",
         {{400, true, 3, 1, false, false, 0, false},
          {1000, true, 12, 2, false, false, 12, true},
          {1500, true, 13, 2, false, false, 0, false},
          {2000, true, 13, 2, false, false, 1, true},
          {3000, true, 13, 2, false, false, 0, true},
          {4000, true, 13, 2, false, false, 0, false}}},
        {"a long window gives the rate per second, never 0 with errors",
         {{4000, true, 2, 0, false, false, 1, true}}},
        {"counts that restart (new runtime) are taken from zero",
         {{1000, true, 50, 0, false, false, 50, true}, {2000, true, 5, 0, false, false, 5, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamHealthMonitor m;
        m.arm(0, 0, 0);
        // The steps share one monitor, so each result depends on those before it.
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.atMs);
            const StreamHealthMonitor::Update u = m.update(s.atMs * kMs, s.samples, s.crc, s.resyncs);
            EXPECT_EQ(s.stalled, u.stalled);
            EXPECT_EQ(s.resumed, u.resumed);
            EXPECT_EQ(s.crcLine, u.crcLine);
            EXPECT_EQ(s.changed, u.healthChanged);
        }
    }
}

TEST(StreamHealthMonitor, rates_andStallShowInHealth)
{
    StreamHealthMonitor m;
    EXPECT_FALSE(m.update(5000 * kMs, false, 9, 9).stalled) << "not armed: not streaming";
    m.arm(0, 0, 0);
    m.update(1000 * kMs, true, 30, 4);
    EXPECT_EQ(30, m.health().crcErrorsPerSec);
    EXPECT_EQ(4, m.health().resyncsPerSec);
    EXPECT_FALSE(m.health().stalled);
    // Samples last came at 1000, so the silence is 1500 ms. The totals have not moved, which
    // brings the rate down from 30 to 0.
    m.update(2500 * kMs, false, 30, 4);
    EXPECT_TRUE(m.health().stalled);
    EXPECT_EQ(0, m.health().crcErrorsPerSec);

    // Re-armed after a pause of the worker's own: a stall stays until samples come.
    m.arm(3000 * kMs, 30, 4);
    EXPECT_TRUE(m.health().stalled);
    // 950 ms after the arming no second has closed, yet the return of samples is reported at once.
    EXPECT_TRUE(m.update(3950 * kMs, true, 30, 4).resumed);
    // ...and the silence counts from the arming.
    m.update(4000 * kMs, true, 30, 4);
    // Samples last came at 4000, but the silence is counted from 4500: 5400 is 900 ms later and
    // passes, 5500 is 1000 ms later and stalls.
    m.arm(4500 * kMs, 30, 4);
    EXPECT_FALSE(m.update(5400 * kMs, false, 30, 4).stalled);
    EXPECT_TRUE(m.update(5500 * kMs, false, 30, 4).stalled);
    // Unlike arm(), reset() also clears the stall that was reported just above.
    m.reset();
    EXPECT_EQ(StreamHealth{}, m.health());
}
