// Drives the sensor runtime's processBytes with sample packets encoded as the
// glove sends them (couplings measured with the glove's own parameters), split,
// damaged and mixed with garbage, and with an accelerometer the field disagrees with.
#include "tarnis_runtime_fixture.h"

#include <cmath>
#include <cstring>
#include <numbers>

using namespace tarnis_test;
using orvelle_magsensor::Frame;
using orvelle_magsensor::Mod2FtCalibState;
using orvelle_magsensor::Runtime;

namespace {

// Each test gets its own parameter files and an initialised runtime, so packet counts and frame
// numbers start afresh. The feed() helpers pass encoded bytes to processBytes() and hand back its
// result, while the decoded frames land in the shared vector.
class TarnisStream : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(initRuntime(rt, glove.all())); }

    // The frames vector is reused between calls: the tests read frames[0] after each feed, so they
    // rely on processBytes() replacing the old contents rather than appending.
    int feed(const Bytes& bytes) { return rt.processBytes(bytes.data(), bytes.size(), frames); }
    int feed(const orv::wire::SamplePacket& p) { return feed(orv::wire::encodeSample(p)); }

    // Declaration order matters here: glove is built from dir, so dir must come first, and it is
    // destroyed last.
    TempDir dir;
    GloveFiles glove{dir};
    Runtime rt;
    std::vector<Frame> frames;
};

// Copies the value out with memcpy, so the read needs no alignment and breaks no aliasing rule.
// The offset is not checked; the caller must keep offset plus sizeof(T) within the Frame.
template <typename T>
T fieldAt(const Frame& f, std::size_t offset)
{
    T v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(&f) + offset, sizeof v);
    return v;
}

} // namespace

TEST_F(TarnisStream, goodPackets_decodedToSourceFramePosesAndScaledImu)
{
    ASSERT_EQ(3, feed(streamOf(100, 3)));
    ASSERT_EQ(3u, frames.size());
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const Frame& f = frames[k];
        const Truth t = truthFor(100 + k);
        EXPECT_EQ(100 + k, f.sequence);
        // The sequence is the sender's and starts at 100 here; frameNumber is the runtime's own
        // count and starts at 1.
        EXPECT_EQ(1 + k, f.frameNumber);
        for (int i = 0; i < 6; ++i) {
            SCOPED_TRACE(i);
            const auto& n = f.nodes[i];
            EXPECT_EQ(1, n.valid);
            EXPECT_EQ(0, n.interference);
            EXPECT_FLOAT_EQ(1.0f, n.magConfidence);
            for (int a = 0; a < 3; ++a)
                EXPECT_NEAR(t.posMm[i][a], n.position[a], 0.05);
            for (int a = 0; a < 4; ++a)
                EXPECT_NEAR(t.quat[i][a], n.quaternion[a], 1e-4);
            // Rotation about z only: all of it is yaw (to the couplings' 16 bits).
            EXPECT_NEAR(0.0, n.roll, 0.01);
            EXPECT_NEAR(0.0, n.pitch, 0.01);
            // Quaternions are stored x, y, z, w, so a turn about z has z = sin(yaw/2) and w =
            // cos(yaw/2). With both at 0.7071, atan2 gives 45 degrees and the yaw is 90.
            EXPECT_NEAR(2.0 * std::atan2(t.quat[i][2], t.quat[i][3]) * 180.0 / std::numbers::pi, n.yaw, 0.01);

            const auto& imu = f.imu[i];
            EXPECT_EQ(1, imu.valid);
            double g[3];
            gravityFor(t.quat[i], g);
            // Three accelerometer values, filled in below, then three gyro values at 16 counts per
            // degree per second: 800 gives 50, and node 3's -48 gives -3. The lowest 16-bit value,
            // -32768, must come out as -2048 with its sign kept.
            std::int16_t raw[7] = {0, 0, 0, static_cast<std::int16_t>(-16 * i), 800, -32768, 0};
            for (int a = 0; a < 3; ++a)
                raw[a] = static_cast<std::int16_t>(std::lround(g[a] * 2048));
            EXPECT_EQ(0, std::memcmp(raw, imu.raw, sizeof raw));
            for (int a = 0; a < 3; ++a)
                EXPECT_DOUBLE_EQ(raw[a] / 2048.0, imu.accG[a]);
            EXPECT_DOUBLE_EQ(-1.0 * i, imu.gyroDps[0]);
            EXPECT_DOUBLE_EQ(50.0, imu.gyroDps[1]);
            EXPECT_DOUBLE_EQ(-2048.0, imu.gyroDps[2]);
        }
        // Index 6 is the source's IMU, which has no entry in nodes and so is checked outside the
        // node loop.
        EXPECT_EQ(1, f.imu[6].valid);
        EXPECT_DOUBLE_EQ(1.0, f.imu[6].accG[2]);
        EXPECT_DOUBLE_EQ(2.0, f.imu[6].gyroDps[1]);
        EXPECT_EQ(1, f.sourceAttitudeValid);
        EXPECT_NEAR(std::sqrt(0.5), f.sourceQuaternion[2], 1e-9);
        EXPECT_NEAR(std::sqrt(0.5), f.sourceQuaternion[3], 1e-9);
        EXPECT_FLOAT_EQ(77.0f, f.batteryPercent);
    }
    EXPECT_EQ(3u, rt.packetCount());
}

TEST_F(TarnisStream, frameBytes_readableAtTheFixedOffsets)
{
    ASSERT_EQ(1, feed(streamOf(7, 1)));
    const Frame& f = frames[0];
    const Truth t = truthFor(7);
    EXPECT_EQ(7, fieldAt<std::int32_t>(f, 0));
    EXPECT_EQ(1, fieldAt<std::int32_t>(f, 4));
    // Two 4-byte counters come first, then nodes of 112 bytes each, so node 2 starts at 8 + 224 =
    // 232. Its y position is at 240 and its quaternion's w at 232 + 72 + 24 = 328.
    const std::size_t middle = 8 + 2 * 112;
    EXPECT_NEAR(t.posMm[2][1], fieldAt<double>(f, middle + 8), 0.05);
    EXPECT_NEAR(t.quat[2][3], fieldAt<double>(f, middle + 72 + 24), 1e-4);
    EXPECT_EQ(1, fieldAt<std::uint8_t>(f, middle + 104));
    EXPECT_FLOAT_EQ(1.0f, fieldAt<float>(f, middle + 108));
    // The six nodes end at 8 + 672 = 680, where the IMU entries of 72 bytes begin; entry 6 is at
    // 1112. The seven entries end at 1184, where the source quaternion starts.
    const std::size_t sourceImu = 680 + 6 * 72;
    // The raw z count and the scaled value on the next line are the same reading: 2048 counts are
    // 1 g.
    EXPECT_EQ(2048, fieldAt<std::int16_t>(f, sourceImu + 4));
    EXPECT_DOUBLE_EQ(1.0, fieldAt<double>(f, sourceImu + 16 + 16));
    EXPECT_EQ(1, fieldAt<std::uint8_t>(f, sourceImu + 64));
    EXPECT_NEAR(std::sqrt(0.5), fieldAt<double>(f, 1184 + 24), 1e-9);
    EXPECT_EQ(1, fieldAt<std::uint8_t>(f, 1216));
    EXPECT_FLOAT_EQ(77.0f, fieldAt<float>(f, 1244));
}

// An accelerometer 40 degrees off the field's attitude (a shaken node): the
// pose comes from the field alone, in either mode, and the gravity check
// flags it.
TEST_F(TarnisStream, accelerometerFarOffTheField_poseFromTheFieldAndFlagged)
{
    // Both modes run on the same runtime, and the second pass repeats the sequence numbers and
    // times of the first; each packet must still give one frame.
    for (const bool pureMag : {false, true}) {
        SCOPED_TRACE(pureMag ? "pure magnetic" : "with the IMU");
        rt.setEnablePureMag(pureMag);
        for (std::uint32_t seq = 0; seq < 3; ++seq) {
            orv::wire::SamplePacket p = packetFor(seq, 1'000'000 + seq * kSampleUs);
            double g[3];
            gravityFor(truthFor(seq).quat[0], g);
            const double a = 40 * std::numbers::pi / 180;
            // Turns gravity by 40 degrees about x and keeps its length, so only the direction
            // disagrees with the field: (0, 0, 1) would become (0, -0.64, 0.77).
            const double turned[3] = {g[0], std::cos(a) * g[1] - std::sin(a) * g[2], std::sin(a) * g[1] + std::cos(a) * g[2]};
            for (int k = 0; k < 3; ++k)
                p.node[0].acc[k] = static_cast<std::int16_t>(std::lround(turned[k] * orv::wire::kAccLsbPerG));
            ASSERT_EQ(1, feed(p));
            const orvelle_magsensor::NodePose& node = frames[0].nodes[0];
            ASSERT_EQ(1, node.valid);
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(truthFor(seq).posMm[0][k], node.position[k], 0.1);
            // Flagging does not make the node invalid: valid stays 1 and the position stays within
            // tolerance, while the confidence drops.
            EXPECT_EQ(1, node.interference);
            EXPECT_LT(node.magConfidence, 0.6f);
        }
    }
}

TEST_F(TarnisStream, splitsGarbageAndCrcErrors_countedAndSkipped)
{
    Bytes stream = {0x00, 0xA5, 0x13, 0x37};
    const Bytes good1 = streamOf(1, 4);
    Bytes damaged = streamOf(5, 1);
    // One flipped bit is enough to fail the CRC, so the packet with sequence 5 must yield no
    // frame.
    damaged[120] ^= 0x08;
    const Bytes good2 = streamOf(6, 5);
    stream.insert(stream.end(), good1.begin(), good1.end());
    stream.insert(stream.end(), damaged.begin(), damaged.end());
    stream.insert(stream.end(), {0xA5, 0x5A, 0x7F});
    stream.insert(stream.end(), good2.begin(), good2.end());

    std::vector<std::int32_t> sequences;
    std::vector<std::int32_t> frameNumbers;
    std::size_t at = 0;
    // A fixed seed gives the same split points on every run, so a failure can be repeated. The
    // unsigned arithmetic wraps by definition.
    std::uint32_t lcg = 12345;
    while (at < stream.size()) {
        lcg = lcg * 1103515245u + 12345u;
        // Chunks are 1 to 300 bytes, cut to what is left, so packets are split at arbitrary
        // places. The upper bits are used because the low bits of such a generator repeat quickly.
        const std::size_t n = std::min<std::size_t>(1 + (lcg >> 16) % 300, stream.size() - at);
        const int got = rt.processBytes(stream.data() + at, n, frames);
        ASSERT_EQ(static_cast<int>(frames.size()), got);
        for (const Frame& f : frames) {
            sequences.push_back(f.sequence);
            frameNumbers.push_back(f.frameNumber);
        }
        at += n;
    }
    // Sequence 5 is missing, but frame numbers count delivered frames and show no gap: sequence 6
    // is frame 5.
    EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3, 4, 6, 7, 8, 9, 10}), sequences);
    EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}), frameNumbers);
    EXPECT_EQ(9u, rt.packetCount());
    EXPECT_EQ(1u, rt.crcErrorCount());
    // The damaged packet counts as skipped in full, along with the 4 bytes before the first packet
    // and the 3 after the damaged one.
    EXPECT_EQ(4u + orv::wire::kSamplePacketSize + 3u, rt.skippedByteCount());
    EXPECT_EQ(2u, rt.resyncCount()) << "the leading garbage; the damaged packet with the garbage after it";

    // Nothing in, nothing out; a null pointer with a size is refused.
    EXPECT_EQ(0, rt.processBytes(nullptr, 0, frames));
    EXPECT_EQ(-2, rt.processBytes(nullptr, 5, frames));
}

TEST(TarnisStreamParams, nodeWithoutParametersOrPose_invalid)
{
    TempDir dir;
    GloveFiles glove(dir);
    Runtime rt;
    // After the tx file, entries go to nodes by position. The list stops at node 4, so node 5 has
    // no parameters.
    ASSERT_TRUE(initRuntime(rt, {glove.tx, glove.rx[0], "", glove.rx[2], glove.rx[3], glove.rx[4]}));
    orv::wire::SamplePacket p = packetFor(1, 0);
    p.node[3].flags = orv::wire::kNodeImuPresent; // no pose
    p.node[4].flags = orv::wire::kNodePosePresent; // no IMU
    p.sourceFlags = 0;
    std::vector<Frame> frames;
    const Bytes bytes = orv::wire::encodeSample(p);
    ASSERT_EQ(1, rt.processBytes(bytes.data(), bytes.size(), frames));
    const Frame& f = frames[0];
    // Nodes 1 and 5 lack parameters and node 3 lacks a pose. Node 4 stays valid, since a pose does
    // not need the IMU.
    const bool valid[6] = {true, false, true, false, true, false};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(valid[i] ? 1 : 0, f.nodes[i].valid);
        if (!valid[i]) {
            // An invalid node still holds defined values: zero confidence, zero position and the
            // identity quaternion, whose w is 1.
            EXPECT_FLOAT_EQ(0.0f, f.nodes[i].magConfidence);
            EXPECT_EQ(0.0, f.nodes[i].position[0]);
            EXPECT_EQ(1.0, f.nodes[i].quaternion[3]);
        }
    }
    // IMU validity follows the IMU flag alone.
    EXPECT_EQ(1, f.imu[1].valid);
    EXPECT_EQ(1, f.imu[3].valid);
    EXPECT_EQ(0, f.imu[4].valid);
    EXPECT_EQ(0.0, f.imu[4].accG[1]);
    // Clearing sourceFlags drops both the source's IMU and its attitude, and the attitude falls
    // back to identity.
    EXPECT_EQ(0, f.imu[6].valid);
    EXPECT_EQ(0, f.sourceAttitudeValid);
    EXPECT_EQ(1.0, f.sourceQuaternion[3]);
}

TEST(TarnisEuler, zyxConvention_table)
{
    struct Case {
        double axis[3];
        double angleDeg;
        double roll, pitch, yaw;
    };
    // Each case turns about a single axis, so just one angle may differ from zero. The -170 case
    // checks that yaw keeps its sign near the half turn instead of coming out as 190.
    const Case cases[] = {
        {{1, 0, 0}, -45, -45, 0, 0},
        {{0, 1, 0}, 30, 0, 30, 0},
        {{0, 0, 1}, 90, 0, 0, 90},
        {{0, 0, 1}, -170, 0, 0, -170},
    };
    TempDir dir;
    GloveFiles glove(dir);
    Runtime rt;
    ASSERT_TRUE(initRuntime(rt, glove.all()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angleDeg);
        orv::wire::SamplePacket p = packetFor(0, 0);
        // Dividing by 360 converts to radians and halves in one step: 90 degrees gives pi/4, the
        // half angle a quaternion needs.
        const double half = c.angleDeg * std::numbers::pi / 360.0;
        const double q[4] = {c.axis[0] * std::sin(half), c.axis[1] * std::sin(half), c.axis[2] * std::sin(half),
                             std::cos(half)};
        setNodePose(p.node[0], 0, truthFor(0).posMm[0], q);
        std::vector<Frame> frames;
        const Bytes bytes = orv::wire::encodeSample(p);
        ASSERT_EQ(1, rt.processBytes(bytes.data(), bytes.size(), frames));
        EXPECT_NEAR(c.roll, frames[0].nodes[0].roll, 0.01);
        EXPECT_NEAR(c.pitch, frames[0].nodes[0].pitch, 0.01);
        EXPECT_NEAR(c.yaw, frames[0].nodes[0].yaw, 0.01);
    }
}
