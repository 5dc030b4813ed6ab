// Drives the parameter blob writer and parser and the coupling calibration with
// blobs built in memory, intact and damaged in the ways a cache file can be.
#include "Crc32.h"
#include "DipoleModel.h"
#include "ParamBlob.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

using namespace orv::wire;

namespace {

// Fixed identities, so the parameters derived from them are the same in every test and every run.
constexpr std::uint32_t kSerial[3] = {0x00440021u, 0x3133510Bu, 0x30383538u};
constexpr std::uint32_t kUid[3] = {0xDEADBEEFu, 0x00000001u, 0x12345678u};

using Bytes = std::vector<std::uint8_t>;

// Recomputes the CRC in the last four bytes over everything before them. A blob whose header was
// edited then still has a matching CRC, so a parser has to reject it for the edited field. Needs
// at least four bytes, because the unsigned b.size() - 4 would wrap on a shorter blob.
void reseal(Bytes& b)
{
    writeU32(b, b.size() - 4, frameCrc32(b.data(), b.size() - 4, 1));
}

} // namespace

TEST(GlovewireBlob, txRoundTrip_keepsFieldsAndLayout)
{
    const TxParams tx = txParamsFor(kSerial);
    const Bytes blob = makeTxBlob(tx);
    ASSERT_EQ(kDefaultTxBlobSize, blob.size());
    EXPECT_EQ(0, std::memcmp(blob.data(), "OTX1", 4));
    // 70 * 31 + 7 is 2177, whose low byte is 129.
    EXPECT_EQ((70 * 31 + 7) & 0xFF, blob[70]); // filler pattern
    TxParams back;
    std::string error;
    ASSERT_TRUE(parseTxBlob(blob, &back, &error)) << error;
    EXPECT_EQ(0, std::memcmp(tx.mainSerial, back.mainSerial, sizeof tx.mainSerial));
    // Compared exactly, since the floats must survive the trip without rounding.
    EXPECT_EQ(tx.fieldGain, back.fieldGain);
    EXPECT_EQ(0, std::memcmp(tx.coil, back.coil, sizeof tx.coil));

    // A size below the header is raised to header plus CRC.
    const Bytes tiny = makeTxBlob(tx, 3);
    // The null arguments matter too: a caller may ask for a check alone, without taking the fields
    // or the reason.
    EXPECT_EQ(kTxBlobHeaderSize + 4, tiny.size());
    EXPECT_TRUE(parseTxBlob(tiny, nullptr, nullptr));
}

TEST(GlovewireBlob, rxRoundTrip_keepsFieldsAndLayout)
{
    const RxParams rx = rxParamsFor(kUid, 4);
    const Bytes blob = makeRxBlob(rx, 512);
    ASSERT_EQ(512u, blob.size());
    EXPECT_EQ(4, blob[20]);
    RxParams back;
    std::string error;
    ASSERT_TRUE(parseRxBlob(blob, &back, &error)) << error;
    EXPECT_EQ(0, std::memcmp(rx.nodeUid, back.nodeUid, sizeof rx.nodeUid));
    EXPECT_EQ(4, back.channel);
    EXPECT_EQ(0, std::memcmp(rx.m, back.m, sizeof rx.m));
    EXPECT_EQ(0, std::memcmp(rx.b, back.b, sizeof rx.b));
}

// Each damage runs on a TX blob and on an RX blob, so it has to make sense in both layouts.
struct DamageCase {
    const char* name;
    std::function<void(Bytes&)> damage;
};

TEST(GlovewireBlob, damagedBlobs_rejectedWithReason)
{
    // The cases that edit a header field reseal the blob, which leaves the field as the only
    // fault; the truncated and bad CRC cases keep the stale CRC on purpose. The size field sits at
    // offset 24 in a TX blob and 72 in an RX blob, so that case looks at the first two magic bytes
    // to choose.
    const DamageCase cases[] = {
        {"wrong magic", [](Bytes& b) { b[0] = 'X'; reseal(b); }},
        {"truncated", [](Bytes& b) { b.resize(b.size() - 10); }},
        {"shorter than header", [](Bytes& b) { b.resize(20); }},
        {"empty", [](Bytes& b) { b.clear(); }},
        {"bad crc", [](Bytes& b) { b[200] ^= 1; }},
        {"size field mismatch", [](Bytes& b) { writeU32(b, b[0] == 'O' && b[1] == 'T' ? 24 : 72, 999); reseal(b); }},
        {"older format", [](Bytes& b) { writeU32(b, 4, 1); reseal(b); }},
    };
    for (const DamageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case so that damage does not add up.
        Bytes tx = makeTxBlob(txParamsFor(kSerial));
        Bytes rx = makeRxBlob(rxParamsFor(kUid, 1));
        c.damage(tx);
        c.damage(rx);
        std::string error;
        EXPECT_FALSE(parseTxBlob(tx, nullptr, &error));
        EXPECT_FALSE(error.empty());
        // Without this the TX reason would satisfy the check on the RX one.
        error.clear();
        EXPECT_FALSE(parseRxBlob(rx, nullptr, &error));
        EXPECT_FALSE(error.empty());
    }
    // Each kind refuses the other's blob.
    EXPECT_FALSE(parseTxBlob(makeRxBlob(rxParamsFor(kUid, 0)), nullptr, nullptr));
    EXPECT_FALSE(parseRxBlob(makeTxBlob(txParamsFor(kSerial)), nullptr, nullptr));
}

TEST(GlovewireBlob, paramsFor_deterministicSmallAndDistinct)
{
    const TxParams a = txParamsFor(kSerial);
    const TxParams b = txParamsFor(kSerial);
    EXPECT_EQ(a.fieldGain, b.fieldGain);
    // Differs from kSerial by one in the last word alone, so a gain that ignored that word would
    // fail here.
    std::uint32_t other[3] = {kSerial[0], kSerial[1], kSerial[2] + 1};
    EXPECT_NE(a.fieldGain, txParamsFor(other).fieldGain);

    for (int ch = 0; ch < 6; ++ch) {
        SCOPED_TRACE(ch);
        const RxParams rx = rxParamsFor(kUid, ch);
        EXPECT_EQ(ch, rx.channel);
        // In a 3x3 matrix stored as nine values, indices 0, 4 and 8 are the diagonal, so this
        // holds m to within 0.03 of the identity.
        for (int k = 0; k < 9; ++k)
            EXPECT_LE(std::abs(rx.m[k] - (k % 4 == 0 ? 1.0f : 0.0f)), 0.03f);
        for (int k = 0; k < 3; ++k)
            EXPECT_LE(std::abs(rx.b[k]), 0.003f);
        if (ch > 0) {
            // The uid is the same for both, so the channel by itself must change the matrix.
            EXPECT_NE(0, std::memcmp(rx.m, rxParamsFor(kUid, ch - 1).m, sizeof rx.m));
        }
    }
    for (std::uint32_t s = 0; s < 200; ++s) {
        const std::uint32_t serial[3] = {s, s * 7u, 0xABCDu};
        const float g = txParamsFor(serial).fieldGain;
        EXPECT_GE(g, 0.97f);
        EXPECT_LE(g, 1.03f);
    }
}

TEST(GlovewireBlob, calibrationAppliedThenRemoved_givesTheIdealCoupling)
{
    // Points on different sides of the source and at different distances, so the coupling varies
    // in sign and size.
    const double points[][3] = {{-140, -7, -21}, {90, 0, -6}, {-30, -20, -87}, {250, -120, 60}};
    // The rows are orthonormal and the determinant is 1, so this is a proper rotation that mixes
    // all three axes.
    const double rotation[3][3] = {{0.36, 0.48, -0.8}, {-0.8, 0.6, 0}, {0.48, 0.64, 0.6}};
    for (int ch = 0; ch < 6; ++ch) {
        const std::uint32_t uid[3] = {kUid[0] + static_cast<std::uint32_t>(ch), kUid[1], kUid[2]};
        const TxParams tx = txParamsFor(kSerial);
        const RxParams rx = rxParamsFor(uid, ch);
        for (const auto& p : points) {
            double ideal[3][3], measured[3][3], back[3][3];
            idealCoupling(p, rotation, ideal);
            applyCalibration(tx, rx, ideal, measured);
            ASSERT_TRUE(removeCalibration(tx, rx, measured, back));
            // The tolerance grows with the coupling, whose size depends on the point; the 1e-12
            // keeps it above zero when ideal[0][0] is close to zero.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    EXPECT_NEAR(ideal[i][j], back[i][j], 1e-9 * std::abs(ideal[0][0]) + 1e-12);
        }
    }
}

TEST(GlovewireBlob, calibration_appliesGainsMisalignmentAndOffset)
{
    TxParams tx;
    tx.fieldGain = 2.0f;
    const float coil[9] = {1, 0, 0, 0, 0.5f, 0, 0, 0, 1};   // TX coil y at half strength
    std::memcpy(tx.coil, coil, sizeof coil);
    RxParams rx;
    const float m[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};         // RX coils x and y swapped
    std::memcpy(rx.m, m, sizeof m);
    // b[0] and b[1] keep their defaults, and the first two expected rows count on those being
    // zero.
    rx.b[2] = 0.25f;
    const double ideal[3][3] = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    double s[3][3];
    applyCalibration(tx, rx, ideal, s);
    // Rows are RX coils and columns TX coils. Gain 2 and the halved y column turn the ideal into
    // {2, 2, 6}, {8, 5, 12}, {14, 8, 18}; m swaps the first two rows, and the offset 0.25 is added
    // across the third.
    const double expected[3][3] = {{8, 5, 12}, {2, 2, 6}, {14.25, 8.25, 18.25}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_DOUBLE_EQ(expected[i][j], s[i][j]) << i << j;
    // A dead coil cannot be calibrated away.
    rx.m[0] = rx.m[1] = rx.m[2] = 0;
    // A zero row makes m singular, so no inverse exists and the removal has to report failure.
    double back[3][3];
    EXPECT_FALSE(removeCalibration(tx, rx, s, back));
}
