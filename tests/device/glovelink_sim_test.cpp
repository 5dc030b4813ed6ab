// Drives pause, version query and the parameter header exchange against the
// simulated glove behind a QIODevice, streaming at its real rate, so the link
// functions meet a live sample stream, garbage and corrupted replies.
#include "GloveLink.h"
#include "SimulatedGloveDevice.h"

#include "TestApp.h"
#include "Wait.h"

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::testsupport;
using orv::glovesim::GloveSimConfig;
using orv::glovesim::SimulatedGloveDevice;

// Runs the exchange twice, without and then with the garbage fault, on a fresh device each time so
// that nothing carries over from the first pass.
TEST(GloveLinkSim, pauseThenQueryVersion_readsIdentity)
{
    coreApp();
    for (bool garbage : {false, true}) {
        GloveSimConfig config;
        config.rightHand = false;
        // Each word prints as eight hex digits, so 171 becomes 000000AB, 1 becomes 00000001 and
        // the last word FFFFFFFF, which shows zero padding and word order in one string.
        config.serial = {171, 1, 0xFFFFFFFFu};
        config.faults.garbage = garbage;
        SimulatedGloveDevice glove(config);
        ASSERT_TRUE(glove.open(QIODevice::ReadWrite));

        EXPECT_TRUE(pauseStream(&glove));
        VersionReply reply{};
        ASSERT_TRUE(queryVersion(&glove, &reply, 1500)) << "garbage=" << garbage;
        EXPECT_EQ(formatSerialHex(reply.mainSerial), QStringLiteral("000000AB00000001FFFFFFFF"));
        EXPECT_EQ(reply.handType, 0);
        EXPECT_FALSE(isZeroSerial(reply.nodeUid[0]));
    }
}

TEST(GloveLinkSim, corruptedReplies_endInTimeOut)
{
    coreApp();
    GloveSimConfig config;
    config.faults.badCrc = true;
    SimulatedGloveDevice glove(config);
    ASSERT_TRUE(glove.open(QIODevice::ReadWrite));
    // Pausing succeeds even with the CRC fault on, because its result does not depend on a valid
    // framed reply.
    ASSERT_TRUE(pauseStream(&glove));
    VersionReply reply{};
    bool badCrc = false;
    EXPECT_FALSE(queryVersion(&glove, &reply, 200, &badCrc));
    EXPECT_TRUE(badCrc) << "damaged replies are told apart from none";
    int badReplies = 0;
    // One request draws one damaged reply. It is counted through the last argument but not
    // returned, and the call gives back an empty array once the 200 ms are over.
    EXPECT_TRUE(
        requestCommandFrame(&glove, kCmdTxParamHeader, QByteArray(), kCmdTxParamHeader, 200, &badReplies).isEmpty());
    EXPECT_EQ(1, badReplies);
}

TEST(GloveLinkSim, txHeaderExchange_afterPause)
{
    coreApp();
    SimulatedGloveDevice glove(GloveSimConfig{});
    ASSERT_TRUE(glove.open(QIODevice::ReadWrite));
    ASSERT_TRUE(pauseStream(&glove));
    const QByteArray frame = requestCommandFrame(&glove, kCmdTxParamHeader, QByteArray(), kCmdTxParamHeader, 1500);
    // The framing alone takes ten bytes, so 22 asks for at least 12 bytes of payload.
    ASSERT_GE(frame.size(), 22);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(frame.constData()),
                                              std::size_t(frame.size()));
    EXPECT_EQ(CommandFrame::command(bytes), kCmdTxParamHeader);
    // The length field must account for the whole array, so no bytes of the sample stream may hang
    // on to the returned frame.
    EXPECT_EQ(CommandFrame::payloadLength(bytes) + CommandFrame::kOverhead, std::size_t(frame.size()));
}
