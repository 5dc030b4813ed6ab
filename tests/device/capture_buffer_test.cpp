// Drives CalibCaptureBuffer with hand-made sensor-runtime frames: which frames
// count as complete, the full rule, what take hands back and how start resets.
// Single-threaded; the hand-over between threads is the owner's business.
#include "CalibCaptureBuffer.h"

#include "orvelle_magsensor.h"

#include <gtest/gtest.h>

using namespace orv;
using orvelle_magsensor::Frame;

namespace {

// A frame whose every node, IMU sample and the source attitude are valid, with
// values that tell its fields apart.
Frame completeFrame(int seq)
{
    // Zeroed first, so fields not filled below have a known value.
    Frame f{};
    f.sequence = seq;
    // One off from sequence, so storing the wrong counter as seq would be noticed.
    f.frameNumber = seq + 1;
    for (int n = 0; n < 6; ++n) {
        // Node 2, axis 1 of frame -5 gives -5000 + 20 + 1 = -4979. No two cells of a frame agree,
        // so a mixed-up index shows.
        for (int k = 0; k < 3; ++k)
            f.nodes[n].position[k] = seq * 1000 + n * 10 + k;
        // Deliberately not unit length for most nodes: a buffer that normalised instead of copying
        // would fail the comparison.
        for (int k = 0; k < 4; ++k)
            f.nodes[n].quaternion[k] = 0.1 * k + n;
        f.nodes[n].valid = 1;
    }
    for (int i = 0; i < 7; ++i) {
        // The lowest value is -606, well inside 16 bits.
        for (int k = 0; k < 7; ++k)
            f.imu[i].raw[k] = static_cast<std::int16_t>(-i * 100 - k);
        for (int k = 0; k < 3; ++k) {
            // Acceleration is never negative and angular rate never positive, which exposes a swap
            // of the two.
            f.imu[i].accG[k] = i + k * 0.5;
            f.imu[i].gyroDps[k] = -i - k;
        }
        f.imu[i].valid = 1;
    }
    for (int k = 0; k < 4; ++k)
        f.sourceQuaternion[k] = k * 0.25;
    f.sourceAttitudeValid = 1;
    return f;
}

} // namespace

TEST(CalibCaptureBuffer, newBuffer_isEmptyAndIgnoresFrames)
{
    CalibCaptureBuffer buf;
    EXPECT_FALSE(buf.isRecording());
    EXPECT_FALSE(buf.isFull());
    EXPECT_EQ(buf.capacity(), 0u);
    EXPECT_EQ(buf.phaseId(), 0);
    // True doesn't mean stored. Append returns false only for a complete frame that no longer fits
    // while recording, so an idle buffer also says true.
    EXPECT_TRUE(buf.append(completeFrame(1), 5));
    EXPECT_FALSE(buf.isFull());
    EXPECT_TRUE(buf.take().empty());
}

TEST(CalibCaptureBuffer, incompleteFrames_areSkipped)
{
    struct Case {
        const char* name;
        // Lambdas without captures convert to this plain function pointer. Each one spoils a
        // single flag of a frame that is otherwise complete.
        void (*spoil)(Frame&);
        bool stored;
    };
    const Case cases[] = {
        {"complete", [](Frame&) {}, true},
        {"thumbPose", [](Frame& f) { f.nodes[0].valid = 0; }, false},
        {"pinkyPose", [](Frame& f) { f.nodes[4].valid = 0; }, false},
        {"indexImu", [](Frame& f) { f.imu[1].valid = 0; }, false},
        {"sourceAttitude", [](Frame& f) { f.sourceAttitudeValid = 0; }, false},
        {"forearmPoseNotChecked", [](Frame& f) { f.nodes[5].valid = 0; }, true},
        {"forearmImuNotChecked", [](Frame& f) { f.imu[5].valid = 0; }, true},
        {"sourceImuNotChecked", [](Frame& f) { f.imu[6].valid = 0; }, true},
    };
    for (const Case& c : cases) {
        CalibCaptureBuffer buf;
        // Room for four, so a count of 0 can only come from the frame being skipped and not from
        // lack of space.
        buf.start(4, 2);
        Frame f = completeFrame(9);
        c.spoil(f);
        EXPECT_TRUE(buf.append(f, 77)) << c.name;
        // Completeness covers the finger nodes 0 to 4, their IMUs and the source attitude. Node 5
        // and IMUs 5 and 6 may be invalid, since their data isn't stored in the item.
        EXPECT_EQ(buf.count(), c.stored ? 1u : 0u) << c.name;
        EXPECT_TRUE(buf.isRecording()) << c.name;
    }
}

TEST(CalibCaptureBuffer, storedItem_copiesTheFingerFields)
{
    CalibCaptureBuffer buf;
    buf.start(2, 7);
    ASSERT_TRUE(buf.append(completeFrame(-5), 123456789));
    const std::vector<CalibCaptureItem> items = buf.take();
    // Must be fatal: items[0] below would read past the end of an empty vector.
    ASSERT_EQ(items.size(), 1u);
    const CalibCaptureItem& it = items[0];
    // completeFrame depends only on seq, so a second call gives the same numbers, and exact
    // comparison is right for copied values.
    const Frame f = completeFrame(-5);
    EXPECT_EQ(it.seq, -5);
    EXPECT_EQ(it.monotonic_ns, 123456789);
    EXPECT_EQ(it.phase_id, 7);
    for (int n = 0; n < 5; ++n) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(it.coil_pos_mm[n][k], f.nodes[n].position[k]);
            EXPECT_EQ(it.imu_acc_g[n][k], f.imu[n].accG[k]);
            EXPECT_EQ(it.imu_gyro_dps[n][k], f.imu[n].gyroDps[k]);
        }
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(it.coil_quat_xyzw[n][k], f.nodes[n].quaternion[k]);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(it.imu_raw[n][k], f.imu[n].raw[k]);
        EXPECT_EQ(it.coil_valid[n], 1);
        EXPECT_EQ(it.imu_valid[n], 1);
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(it.tx_ahrs_quat_xyzw[k], f.sourceQuaternion[k]);
    EXPECT_EQ(it.tx_ahrs_valid, 1);
}

// The full flag is raised by the first complete frame that finds no room, not by the one that
// takes the last place. With capacity 3, frames 0 to 2 return true and frame 3 returns false.
TEST(CalibCaptureBuffer, capacityPlusOne_setsFullAndKeepsExactlyCapacity)
{
    CalibCaptureBuffer buf;
    buf.start(3, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(buf.append(completeFrame(i), i));
    EXPECT_FALSE(buf.isFull());
    Frame bad = completeFrame(50);
    bad.nodes[2].valid = 0;
    EXPECT_TRUE(buf.append(bad, 50)); // incomplete frames never fill
    EXPECT_FALSE(buf.isFull());
    // This false comes once: the same call ends the recording, so later frames are ignored with
    // true. A caller that misses it has to ask isFull.
    EXPECT_FALSE(buf.append(completeFrame(3), 3));
    EXPECT_TRUE(buf.isFull());
    EXPECT_FALSE(buf.isRecording());
    EXPECT_TRUE(buf.append(completeFrame(4), 4)); // not recording any more
    const std::vector<CalibCaptureItem> items = buf.take();
    ASSERT_EQ(items.size(), 3u);
    // Frames 0, 1, 2 in order: the frame that didn't fit is dropped and overwrites nothing.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(items[i].seq, i);
    EXPECT_TRUE(buf.isFull()); // still readable after take
}

// Start with capacity 0 does record, unlike a buffer never started, which also reports capacity 0.
// The first complete frame then ends it with nothing stored.
TEST(CalibCaptureBuffer, capacityZero_firstCompleteFrameFills)
{
    CalibCaptureBuffer buf;
    buf.start(0, 0);
    Frame bad = completeFrame(1);
    bad.sourceAttitudeValid = 0;
    EXPECT_TRUE(buf.append(bad, 1));
    EXPECT_TRUE(buf.isRecording());
    EXPECT_FALSE(buf.append(completeFrame(2), 2));
    EXPECT_TRUE(buf.isFull());
    EXPECT_FALSE(buf.isRecording());
    EXPECT_TRUE(buf.take().empty());
}

TEST(CalibCaptureBuffer, takeEmptiesAndStartResets)
{
    CalibCaptureBuffer buf;
    buf.start(1, 4);
    EXPECT_TRUE(buf.append(completeFrame(1), 1));
    EXPECT_FALSE(buf.append(completeFrame(2), 2));
    ASSERT_TRUE(buf.isFull());

    // Take hands over the items and also drops the capacity and ends recording, so another start
    // is needed before frames are stored again.
    EXPECT_EQ(buf.take().size(), 1u);
    EXPECT_EQ(buf.count(), 0u);
    EXPECT_EQ(buf.capacity(), 0u);
    EXPECT_FALSE(buf.isRecording());
    EXPECT_TRUE(buf.take().empty());

    buf.start(5, 9);
    // Take left the full flag set; start is what clears it.
    EXPECT_FALSE(buf.isFull());
    EXPECT_TRUE(buf.isRecording());
    EXPECT_EQ(buf.capacity(), 5u);
    EXPECT_EQ(buf.phaseId(), 9);
    EXPECT_TRUE(buf.append(completeFrame(3), 3));
    // Stop only ends recording. The item stored before it stays and can still be taken.
    buf.stop();
    EXPECT_FALSE(buf.isRecording());
    EXPECT_TRUE(buf.append(completeFrame(4), 4)); // ignored after stop
    const std::vector<CalibCaptureItem> items = buf.take();
    ASSERT_EQ(items.size(), 1u);
    // The phase comes from the latest start, 9 and not the earlier 4.
    EXPECT_EQ(items[0].phase_id, 9);
    EXPECT_EQ(items[0].seq, 3);
}
