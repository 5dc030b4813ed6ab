// Drives the status pump over a real pair of frame pair with an injected
// steady clock: when a pass publishes, defers or goes idle, the 50 ms rule per
// hand, and a writer thread racing the pump never leaving its last frame unseen.
#include "LatestFrameSlot.h"
#include "StatusPump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace orv;

namespace {

struct Fixture {
    LatestFrameSlot pair[2];
    std::int64_t nowMs = 1000;
    StatusPump pump{pair, [this] { return nowMs; }};
    std::vector<HandFrameSnapshot> published;

    void write(int hand, int frameIndex)
    {
        HandFrameSnapshot snap;
        snap.hand = hand;
        snap.frameIndex = frameIndex;
        pair[hand].write(snap);
    }
    int pass(bool throttle)
    {
        // As the controller's publication: the 50 ms turn is taken per copy.
        return pump.pass(throttle, [this](const HandFrameSnapshot& s) {
            published.push_back(s);
            pump.takeEmitTurn(s.hand);
        });
    }
};

TEST(StatusPump, armsOncePerBurst)
{
    Fixture f;
    EXPECT_TRUE(f.pump.arm());
    EXPECT_FALSE(f.pump.arm());   // already pending: no second timer request
    f.pump.clearPending();
    EXPECT_TRUE(f.pump.arm());
}

TEST(StatusPump, passTable)
{
    struct Step {
        const char* what;
        std::int64_t advanceMs;
        int writeHand;        // -1 none
        bool throttle;
        int expectRearm;
        int expectPublished;  // total so far
    };
    const Step steps[] = {
        {"nothing written: idle", 0, -1, false, StatusPump::kNoRearm, 0},
        {"first frame published at once", 0, 0, true, StatusPump::kNoRearm, 1},
        {"second frame 10 ms later is deferred", 10, 0, true, 50, 1},
        {"after 50 ms it goes out", 40, -1, true, StatusPump::kNoRearm, 2},
        {"without throttle no wait", 1, 0, false, StatusPump::kNoRearm, 3},
        {"other hand has its own clock", 0, 1, true, StatusPump::kNoRearm, 4},
        {"nothing new: idle", 0, -1, true, StatusPump::kNoRearm, 4},
    };
    Fixture f;
    int frame = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        f.nowMs += s.advanceMs;
        if (s.writeHand >= 0)
            f.write(s.writeHand, ++frame);
        f.pump.arm();
        EXPECT_EQ(f.pass(s.throttle), s.expectRearm);
        EXPECT_EQ(static_cast<int>(f.published.size()), s.expectPublished);
        EXPECT_EQ(f.pump.isPending(), s.expectRearm != StatusPump::kNoRearm);
    }
    // The newest copy is what went out.
    EXPECT_EQ(f.published.back().hand, 1);
    EXPECT_EQ(f.published.back().frameIndex, frame);
}

TEST(StatusPump, frameWrittenDuringPassRearmsImmediately)
{
    Fixture f;
    f.write(0, 1);
    f.pump.arm();
    bool once = false;
    const int rearm = f.pump.pass(false, [&](const HandFrameSnapshot&) {
        if (!once) {
            once = true;
            f.write(0, 2);
            EXPECT_FALSE(f.pump.arm());   // pending: the writer relies on this pass
        }
    });
    EXPECT_EQ(rearm, 0);
    EXPECT_EQ(f.pass(false), StatusPump::kNoRearm);
}

TEST(StatusPump, resetSlotDoesNotSpin)
{
    Fixture f;
    f.write(0, 1);
    f.pass(false);
    f.pair[0].reset();   // e.g. playback entry: sequence back to 0
    EXPECT_EQ(f.pass(false), StatusPump::kNoRearm);
    f.pump.resetSequences();
    f.write(0, 7);       // sequence 1 again: new to the pump
    f.nowMs += 100;
    f.pass(true);
    ASSERT_EQ(f.published.size(), 2u);
    EXPECT_EQ(f.published.back().frameIndex, 7);
}

TEST(StatusPump, emitTurnEvery50MsPerHandAcrossResets)
{
    Fixture f;
    EXPECT_TRUE(f.pump.takeEmitTurn(0));
    f.nowMs += 49;
    EXPECT_FALSE(f.pump.takeEmitTurn(0));
    EXPECT_TRUE(f.pump.takeEmitTurn(1));
    f.pump.reset();   // a new session keeps the last emission times
    EXPECT_FALSE(f.pump.takeEmitTurn(0));
    f.nowMs += 1;
    EXPECT_TRUE(f.pump.takeEmitTurn(0));
    EXPECT_TRUE(f.pump.takeRecordSyncTurn());
    f.nowMs += 99;
    EXPECT_FALSE(f.pump.takeRecordSyncTurn());
    f.nowMs += 1;
    EXPECT_TRUE(f.pump.takeRecordSyncTurn());
}

// A writer thread arms the pump like the frame handler; the "GUI" runs a
// pass whenever one is requested. After the writer's last frame the pump
// must have published it: no frame is left behind by a lost wake-up.
TEST(StatusPump, lastFrameOfAStreamIsAlwaysPublished)
{
    for (int round = 0; round < 200; ++round) {
        LatestFrameSlot pair[2];
        StatusPump pump(pair, [] { return std::int64_t{0}; });
        std::atomic<int> requests{0};
        std::atomic<bool> writerDone{false};
        constexpr int kFrames = 300;
        std::thread writer([&] {
            for (int i = 1; i <= kFrames; ++i) {
                HandFrameSnapshot snap;
                snap.hand = 0;
                snap.frameIndex = i;
                pair[0].write(snap);
                if (pump.arm())
                    requests.fetch_add(1);
            }
            writerDone.store(true);
        });
        int lastSeen = 0;
        for (;;) {
            if (requests.load() > 0) {
                requests.fetch_sub(1);
                if (pump.pass(false, [&](const HandFrameSnapshot& s) { lastSeen = s.frameIndex; }) >= 0)
                    requests.fetch_add(1);
            } else if (writerDone.load() && requests.load() == 0) {
                break;
            } else {
                std::this_thread::yield();
            }
        }
        writer.join();
        ASSERT_EQ(lastSeen, kFrames) << "round " << round;
    }
}

} // namespace
