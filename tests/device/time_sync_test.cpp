// Drives the glove time-sync registry with stand-in port addresses (never
// touched: an injected writer records the pulses) and an injected clock.
#include "TimeSyncRegistry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using namespace orv;

namespace {

struct Fixture {
    std::vector<QextSerialPort*> written;
    std::int64_t nowNs = 5'000'000'000;
    // Both lambdas hold this, so a Fixture must stay where it was built: a copy would still write
    // to and read the first one's members.
    TimeSyncRegistry reg{[this](QextSerialPort* p) { written.push_back(p); }, [this] { return nowNs; }};
    QextSerialPort* a = reinterpret_cast<QextSerialPort*>(std::uintptr_t(0x1000));
    QextSerialPort* b = reinterpret_cast<QextSerialPort*>(std::uintptr_t(0x2000));
};

} // namespace

TEST(TimeSyncRegistry, twoGloves_firstRegisteredSendsToBothOncePerPeriod)
{
    Fixture f;
    f.reg.setEnabled(true);
    f.reg.add(f.b);
    f.reg.add(f.a);
    f.reg.add(f.b);   // twice: still one entry
    // The sender is whoever was added first, not the lower address: b was added before a, and that
    // order is also the write order.
    EXPECT_EQ(0, f.reg.pulseFrom(f.a)) << "not the sender";
    EXPECT_EQ(2, f.reg.pulseFrom(f.b));
    EXPECT_EQ((std::vector<QextSerialPort*>{f.b, f.a}), f.written);
    // One nanosecond short of the period still blocks; exactly one period after the last pulse
    // passes.
    f.nowNs += TimeSyncRegistry::kPeriodNs - 1;
    EXPECT_EQ(0, f.reg.pulseFrom(f.b)) << "within the period";
    f.nowNs += 1;
    EXPECT_EQ(2, f.reg.pulseFrom(f.b));
    EXPECT_EQ(4u, f.written.size());
}

TEST(TimeSyncRegistry, senderLeaves_theOtherGloveSendsAlone)
{
    Fixture f;
    f.reg.setEnabled(true);
    f.reg.add(f.a);
    f.reg.add(f.b);
    f.reg.remove(f.a);
    EXPECT_EQ(1, f.reg.pulseFrom(f.b));
    EXPECT_EQ((std::vector<QextSerialPort*>{f.b}), f.written);
    EXPECT_EQ(0, f.reg.pulseFrom(f.a)) << "removed";
    EXPECT_EQ(0, f.reg.pulseFrom(nullptr));
}

TEST(TimeSyncRegistry, disabled_sendsNothingAndEnablingSendsAtOnce)
{
    Fixture f;
    f.reg.add(f.a);
    EXPECT_FALSE(f.reg.enabled());
    EXPECT_EQ(0, f.reg.pulseFrom(f.a));
    f.reg.setEnabled(true);
    EXPECT_EQ(1, f.reg.pulseFrom(f.a));
    f.reg.setEnabled(false);
    f.reg.setEnabled(true);   // a fresh start does not wait out the old period
    // The clock has not moved since the last pulse, so this one passes only because of the switch
    // off and on.
    EXPECT_EQ(1, f.reg.pulseFrom(f.a));
    EXPECT_EQ(2u, f.written.size());
}
