// The simulated glove's smaller parts in-process: the host byte parser (tables of
// byte strings), the command line, the whole-packet writer on a small pipe, and
// the moving hand against its own ground truth.
#include "DipoleModel.h"
#include "GloveSimEngine.h"
#include "GloveSimTestUtil.h"
#include "HandModel.h"
#include "HostByteParser.h"
#include "PacketWriter.h"
#include "SimFrame.h"
#include "SimOptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>

using namespace orv::glovesim;
using namespace orv::glovesim::test;

namespace {

std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts)
{
    std::vector<std::uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// "A:text" for lines, "F:cmd" for frames, "B:cmd" for bad-CRC frames.
std::vector<std::string> parseAll(const std::vector<std::uint8_t>& bytes, std::size_t piece)
{
    // One parser takes all the pieces, so a line or frame cut between two pushes has to be
    // completed from what it kept. piece must be above zero or the loop would not advance.
    HostByteParser parser;
    std::vector<HostMessage> msgs;
    for (std::size_t i = 0; i < bytes.size(); i += piece)
        parser.push(std::span<const std::uint8_t>(bytes).subspan(i, std::min(piece, bytes.size() - i)), msgs);
    std::vector<std::string> out;
    for (const auto& m : msgs) {
        if (m.kind == HostMessage::Kind::Ascii)
            out.push_back("A:" + m.text);
        else
            out.push_back((m.kind == HostMessage::Kind::Frame ? "F:" : "B:") + std::to_string(m.command));
    }
    return out;
}

double dist(const double a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

} // namespace

TEST(HostByteParser, tableOfByteStrings)
{
    const auto version = buildFrame(kCmdVersion, std::vector<std::uint8_t>(24, 0));
    auto badCrc = buildFrame(kCmdTxHeader, {});
    // The last byte belongs to the checksum, so the frame keeps its length and command and fails
    // only its CRC; the parser can still name it as B:30200.
    badCrc.back() ^= 0xFF;
    // After the sync bytes and a command comes a length above 63,000 in either byte order. A
    // parser that waited for so much data would swallow the good frame behind it.
    const std::vector<std::uint8_t> falseSync = {0xAA, 0x55, 0x01, 0x00, 0xF8, 0xFF};
    const std::vector<std::uint8_t> noise = {0x00, 0xAA, 0x13, 0xFF, 0xA5};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::vector<std::string> expected;
    };
    // CR or LF ends a line and an empty line gives no message, so CR LF yields one command, not
    // two. A control byte throws away the text gathered before it, and a frame that lacks its last
    // byte yields nothing yet.
    const Case cases[] = {
        {"stop line", bytesOf("AT+STREAM_MODE=10001\r\n"), {"A:AT+STREAM_MODE=10001"}},
        {"pulse ends in CR only", bytesOf("AT+PR\rAT+PR\r"), {"A:AT+PR", "A:AT+PR"}},
        {"bare line ends", bytesOf("\r\n\r\nAT+PC_STREAM=YES\r\n"), {"A:AT+PC_STREAM=YES"}},
        {"frame", version, {"F:1"}},
        {"garbage and stray AA before a frame", cat({noise, version}), {"F:1"}},
        {"bad CRC then good frame", cat({badCrc, version}), {"B:30200", "F:1"}},
        {"false sync length then frame", cat({falseSync, version}), {"F:1"}},
        {"line then frame then line", cat({bytesOf("AT+STREAM_MODE=10001\r\n"), version, bytesOf("AT+PR\r")}),
         {"A:AT+STREAM_MODE=10001", "F:1", "A:AT+PR"}},
        {"line broken by a control byte", cat({bytesOf("AT+STR"), {0x01}, bytesOf("AT+PR\r")}), {"A:AT+PR"}},
        {"unfinished frame", std::vector<std::uint8_t>(version.begin(), version.end() - 1), {}},
    };
    for (const Case& c : cases) {
        // A piece longer than the input hands it over in a single push.
        EXPECT_EQ(parseAll(c.bytes, c.bytes.size() + 1), c.expected) << c.name << " (whole)";
        // Single bytes put a cut at every possible place, among them between the two sync bytes
        // and inside the CRC.
        EXPECT_EQ(parseAll(c.bytes, 1), c.expected) << c.name << " (byte by byte)";
        EXPECT_EQ(parseAll(c.bytes, 7), c.expected) << c.name << " (pieces of 7)";
    }
}

TEST(SimOptions, tableOfCommandLines)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
    };
    // --help is accepted without the otherwise required --hand and --link. A serial needs 24 hex
    // digits that are not all zero, node numbers end at rx5, and a flag that lacks its value at
    // the end of the line is refused instead of being read past the end.
    const Case cases[] = {
        {{"--hand", "left", "--link", "/tmp/x"}, true},
        {{"--hand=right", "--link=/tmp/x", "--rate", "240", "--log", "/tmp/l"}, true},
        {{"--help"}, true},
        {{"--link", "/tmp/x"}, false},
        {{"--hand", "middle", "--link", "/tmp/x"}, false},
        {{"--hand", "left"}, false},
        {{"--hand", "left", "--link", "/tmp/x", "--rate", "fast"}, false},
        {{"--hand", "left", "--link", "/tmp/x", "--serial", "00112233"}, false},
        {{"--hand", "left", "--link", "/tmp/x", "--serial", "000000000000000000000000"}, false},
        {{"--hand", "left", "--link", "/tmp/x", "--fault-no-reply=bogus"}, false},
        {{"--hand", "left", "--link", "/tmp/x", "--fault-no-reply=rx6"}, false},
        {{"--hand", "left", "--link", "/tmp/x", "--fault-hangup-at", "rx"}, false},
        {{"--hand", "left", "--link", "/tmp/x", "--fault-hangup-at"}, false},
        {{"--hand", "left", "--link", "/tmp/x", "--fault-stall-after"}, false},
        {{"--hand", "left", "--link", "/tmp/x", "--bogus"}, false},
    };
    for (const Case& c : cases) {
        SimOptions o;
        std::string why;
        EXPECT_EQ(parseSimOptions(c.args, &o, &why), c.ok) << c.args.front() << " " << why;
        // A refusal must come with a reason for the user.
        if (!c.ok) {
            EXPECT_FALSE(why.empty());
        }
    }
}

TEST(SimOptions, faultFlagsFillTheFaults)
{
    SimOptions o;
    std::string why;
    ASSERT_TRUE(parseSimOptions({"--hand", "right", "--link", "/tmp/g", "--serial", "000000AB00000001FFFFFFFF",
                                 "--fault-no-reply=tx", "--fault-bad-crc", "--fault-garbage",
                                 "--fault-stall-after", "2.5", "--fault-stall-for", "1.5", "--fault-flip", "0.01",
                                 "--fault-hangup-after", "7", "--fault-hangup-streaming", "0.5", "--fault-tx-status",
                                 "0x13", "--fault-tx-size", "40000", "--fault-rx-length", "16385"},
                                &o, &why))
        << why;
    const Faults& f = o.config.faults;
    // The 24 digits split into three words of eight, the first word first: 000000AB is 171.
    EXPECT_EQ(o.config.serial, (std::array<std::uint32_t, 3>{171, 1, 0xFFFFFFFF}));
    EXPECT_TRUE(f.noReplyTx);
    EXPECT_FALSE(f.noReplyVersion);
    EXPECT_TRUE(f.badCrc && f.garbage);
    EXPECT_DOUBLE_EQ(f.stallAfterSec, 2.5);
    EXPECT_DOUBLE_EQ(f.stallForSec, 1.5);
    EXPECT_DOUBLE_EQ(f.flipChance, 0.01);
    EXPECT_DOUBLE_EQ(f.hangupAfterSec, 7);
    EXPECT_DOUBLE_EQ(f.hangupStreamingSec, 0.5);
    EXPECT_EQ(f.txStatus, 0x13);
    EXPECT_EQ(f.txSize, 40000);
    EXPECT_TRUE(f.txMaxAbsent);   // resized without a max field
    EXPECT_EQ(f.rxLength, 16385);

    ASSERT_TRUE(parseSimOptions({"--hand", "left", "--link", "/tmp/g", "--fault-tx-size", "40000",
                                 "--fault-tx-max", "65536", "--fault-no-reply"},
                                &o, &why));
    // Naming a max puts the field back into the header, although the size is changed here too.
    EXPECT_FALSE(o.config.faults.txMaxAbsent);
    EXPECT_EQ(o.config.faults.txMax, 65536);
    EXPECT_TRUE(o.config.faults.noReplyVersion && o.config.faults.noReplyTx && o.config.faults.noReplyRx);

    // One download step alone: silent, or the link goes with its request.
    ASSERT_TRUE(parseSimOptions({"--hand", "left", "--link", "/tmp/g", "--fault-no-reply=rx4", "--fault-hangup-at",
                                 "tx-chunk"},
                                &o, &why));
    // rx4 is added to the RX base, 30230 + 4; the single-command switches hold the command number
    // itself.
    EXPECT_EQ(o.config.faults.silentCommand, 30234);
    EXPECT_EQ(o.config.faults.hangupOnCommand, 30201);
    // The same o had both switches set by the parse before, so false here also shows that each
    // parse starts from defaults.
    EXPECT_FALSE(o.config.faults.noReplyRx || o.config.faults.noReplyTx);
}

TEST(PacketWriter, fullPipe_dropsWholeSamplesAndKeepsReplies)
{
    int fds[2];
    // Both ends are non-blocking: a full pipe makes flush() report Blocked and an empty one ends a
    // read at once, where a blocking pipe would hang this single-threaded test.
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    // Read back because the kernel may round the requested size up to its page size.
    const int capacity = ::fcntl(fds[1], F_GETPIPE_SZ);

    GloveSimConfig c;
    c.rateHz = 1000;
    GloveSimEngine e(c, 0);
    PacketWriter w(fds[1], 8);
    // The simulator's loop without a reader: a sample per millisecond, flushed each time.
    PacketWriter::Result last = PacketWriter::Result::Done;
    for (std::int64_t ms = 0; ms < 400; ++ms) {
        e.advanceTo(ms * 1'000'000);
        // The stop comes after advanceTo(300 ms), so samples 0 to 300 exist, 301 in all, and none
        // follow. The reply is queued while the pipe is already full, the case in which it must
        // not be dropped.
        if (ms == 300) {
            e.feed(bytesOf("AT+STREAM_MODE=10001\r\n"));
            e.feed(buildFrame(kCmdVersion, std::vector<std::uint8_t>(24, 0)));
        }
        while (auto chunk = e.popChunk())
            w.enqueue(std::move(*chunk));
        last = w.flush();
        ASSERT_NE(last, PacketWriter::Result::Error);
    }
    EXPECT_EQ(last, PacketWriter::Result::Blocked);
    EXPECT_GT(w.droppedSamples(), 250u);
    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> buf(65536);
    // Reading makes room and flush() moves waiting data into it, in turns. The got.empty() part
    // forces a first read even if the writer has nothing left, and the limit of 100 rounds keeps a
    // stuck writer from hanging the test.
    for (int round = 0; round < 100 && (w.wantsWrite() || got.empty()); ++round) {
        const ssize_t n = ::read(fds[0], buf.data(), buf.size());
        if (n > 0)
            got.insert(got.end(), buf.begin(), buf.begin() + n);
        ASSERT_NE(w.flush(), PacketWriter::Result::Error);
    }
    // The last flush() may have filled the pipe again after the last read. The write end is still
    // open, so the loop ends on the failing read of an empty pipe, not on end of file.
    for (ssize_t n; (n = ::read(fds[0], buf.data(), buf.size())) > 0;)
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    ::close(fds[0]);
    ::close(fds[1]);

    orv::wire::SampleStreamDecoder dec;
    std::vector<orv::wire::SamplePacket> packets;
    dec.push(got, packets);
    EXPECT_GE(static_cast<int>(packets.size() * orv::wire::kSamplePacketSize), capacity / 2);
    // Each of the 301 samples was either delivered whole or counted as dropped; none vanished
    // uncounted and none came twice.
    EXPECT_EQ(packets.size() + w.droppedSamples(), 301u);
    EXPECT_TRUE(firstGoodFrame(got, kCmdVersionReply));
    // Nothing but whole samples and the whole reply reached the reader.
    EXPECT_EQ(got.size(), packets.size() * orv::wire::kSamplePacketSize + 266);
}

// The parameter is true for the right hand and false for the left.
class HandMotionTest : public ::testing::TestWithParam<bool> {};

TEST_P(HandMotionTest, wireCarriesTheTruthAndTheHandOpensAndCloses)
{
    const bool right = GetParam();
    GloveSimConfig c;
    c.rightHand = right;
    // With noise the couplings could not match the ideal ones to one part in ten thousand.
    c.signal.noiseMm = 0;
    GloveSimEngine e(c, 0);
    for (std::int64_t ms = 0; ms <= 2000; ms += 100)
        e.advanceTo(ms * 1'000'000);
    std::vector<orv::wire::SamplePacket> packets;
    orv::wire::SampleStreamDecoder().push(e.takeAll(), packets);
    // 240 periods of 8.333 ms fit into 2 s, plus the sample at zero. The index 120 below relies on
    // this count.
    ASSERT_EQ(packets.size(), 241u);

    const auto geometry = orv::handmodel::defaultGeometry();
    // Samples 0, 120 and 240 show the hand open, at about 1 s on its way, and closed.
    for (const auto& pk : {packets.front(), packets[120], packets.back()}) {
        const auto truth = e.truthFor(pk.sequence);
        ASSERT_TRUE(truth);
        EXPECT_EQ(truth->rightHand, right);
        for (int n = 0; n < 6; ++n) {
            // Calibrated wire couplings = the dipole's for the node in the
            // source frame, hardware axes.
            double measured[3][3], calibrated[3][3], ideal[3][3];
            orv::wire::unpackCoupling(pk.node[n], measured);
            // Uses the engine's own TX and RX parameters, the ones a host would download, so a
            // fault in how the calibration is put on or taken off shows as a difference from the
            // ideal.
            ASSERT_TRUE(orv::wire::removeCalibration(e.txParams(), e.rxParams(n), measured, calibrated));
            MeasurementModel::idealFor(truth->nodeInSourceHw[n], ideal);
            double diff = 0, norm = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    diff += std::pow(calibrated[i][j] - ideal[i][j], 2);
                    norm += ideal[i][j] * ideal[i][j];
                }
            // The error is taken relative to the size of the whole matrix, since a coupling
            // weakens steeply with distance and a fixed limit would be too strict for near nodes
            // or too loose for far ones.
            EXPECT_LT(std::sqrt(diff / norm), 1e-4) << "node " << n;
            EXPECT_EQ(pk.node[n].flags, orv::wire::kNodePosePresent | orv::wire::kNodeImuPresent);
            const double g = std::sqrt(double(pk.node[n].acc[0]) * pk.node[n].acc[0] +
                                       double(pk.node[n].acc[1]) * pk.node[n].acc[1] +
                                       double(pk.node[n].acc[2]) * pk.node[n].acc[2]);
            // Only the length is compared: the direction turns with the node, but its size has to
            // stay at one g.
            EXPECT_NEAR(g, orv::wire::kAccLsbPerG, 5);
        }
        // Back through the axis map and the mirror to the right-hand model: the coil
        // the model placed, and the fingertip joint chain's coil.
        for (int f = 0; f < 5; ++f) {
            // The steps must run in this order: hardware axes to model axes, then the mirror for a
            // left hand, then from the source to the wrist. The geometry describes a right hand,
            // so an unmirrored left one would miss its coils.
            orv::handmodel::Pose model = orv::handmodel::hardwareToModel(truth->nodeInSourceHw[f]);
            if (!right)
                model = orv::handmodel::mirror(model);
            const auto inWrist = orv::handmodel::compose(geometry.sourceInWrist, model);
            EXPECT_LT(dist(inWrist.p, truth->coilInWrist[f].p), 1e-6) << "finger " << f;
        }
        EXPECT_EQ(pk.batteryPercent, 95);
        EXPECT_EQ(pk.sourceFlags, orv::wire::kSourceImuValid | orv::wire::kSourceAttitudeValid);
    }

    // Open at t = 0, closed at t = 2 s: the middle fingertip comes much nearer the wrist.
    const auto open = e.truthFor(packets.front().sequence);
    // The last truth belongs to the sample sent at 2 s, the closed hand.
    const auto closed = e.lastTruth();
    const double origin[3] = {0, 0, 0};
    // Joint 12 ends the middle finger's chain, 9 to 12. Joints are given in the wrist's frame in
    // metres, so the distance to the origin is the reach from the wrist, and it has to shrink by
    // more than 4 cm.
    EXPECT_GT(dist(open->joints[12].p, origin) - dist(closed->joints[12].p, origin), 0.04);
    EXPECT_LT(open->grip, 0.05);
    EXPECT_GT(closed->grip, 0.95);
}

// A TEST_P body runs only for the values named here, left hand first.
INSTANTIATE_TEST_SUITE_P(Hands, HandMotionTest, ::testing::Values(false, true));
