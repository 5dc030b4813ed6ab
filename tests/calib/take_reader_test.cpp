// The calibration library's take reader against malformed archives: every
// size and offset comes from the user's folder, so a truncated file, members
// of the wrong type, shape or length, offsets past the end, or a take of the
// other hand or another gesture are refused with their kind.
#include "NpzFormat.h"
#include "TakeReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using namespace orv;
using orv::handcalib::parseTake;
using orv::handcalib::Take;
using orv::handcalib::TakeError;

namespace {

// The defaults describe a take that parses; each case changes only what it tests. Times have their
// own count so they can disagree with the samples, while posCount sizes both positions and
// quaternions.
struct Spec {
    std::string hand = "right", gesture = "fist_static";
    std::size_t monoCount = 3, posCount = 3;
    std::size_t posLast = 3;        // last dimension of coil_pos_mm
    std::size_t posBytesCut = 0;    // data shorter than its shape says
};

// The view borrows the string's bytes, so the string must outlive it.
std::span<const std::uint8_t> bytesOf(const std::string& s)
{
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

ByteVector archive(const Spec& s)
{
    std::vector<NpzEntry> entries;
    const std::int64_t version = 2;
    entries.push_back(makeNpzEntry("schema_version.npy", "<i8", {},
                                   {reinterpret_cast<const std::uint8_t*>(&version), 8}));
    entries.push_back(makeNpzEntry("hand.npy", "|S32", {}, fixedBytes(bytesOf(s.hand), 32)));
    entries.push_back(makeNpzEntry("gesture.npy", "|S32", {}, fixedBytes(bytesOf(s.gesture), 32)));
    std::vector<std::int64_t> mono(s.monoCount);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = std::int64_t(i) * 5'000'000;
    const std::size_t monoShape[1] = {s.monoCount};
    entries.push_back(makeNpzEntry("monotonic_ns.npy", "<i8", monoShape,
                                   {reinterpret_cast<const std::uint8_t*>(mono.data()), mono.size() * 8}));
    // The data grows with posLast, so with 4 the shape and the 60 doubles agree and only the wrong
    // last dimension is left to refuse.
    std::vector<double> pos(s.posCount * 5 * s.posLast, 10.0);
    const std::size_t posShape[3] = {s.posCount, 5, s.posLast};
    // The shape stays whole when bytes are cut: three samples declare 360 bytes, and a cut of 8
    // supplies 352.
    entries.push_back(makeNpzEntry("coil_pos_mm.npy", "<f8", posShape,
                                   {reinterpret_cast<const std::uint8_t*>(pos.data()),
                                    pos.size() * 8 - s.posBytesCut}));
    std::vector<double> quat(s.posCount * 5 * 4, 0.0);
    // Setting every fourth value, the w of x, y, z, w, makes each rotation the identity.
    for (std::size_t i = 3; i < quat.size(); i += 4)
        quat[i] = 1.0;
    const std::size_t quatShape[3] = {s.posCount, 5, 4};
    entries.push_back(makeNpzEntry("coil_quat_xyzw.npy", "<f8", quatShape,
                                   {reinterpret_cast<const std::uint8_t*>(quat.data()), quat.size() * 8}));
    return buildStoredZip(entries);
}

// Copied out because a zip field need not be aligned for a 32-bit read. The bytes are taken in
// host order, which matches the zip's little-endian fields only on a little-endian machine.
std::uint32_t u32At(const ByteVector& b, std::size_t at)
{
    std::uint32_t v;
    std::memcpy(&v, &b[at], 4);
    return v;
}

TEST(TakeReader, malformedArchivesAreRefusedWithTheirKind)
{
    // File is expected when the container or a member's layout is broken, Data when the archive
    // reads well but holds another hand, another gesture or no samples.
    struct Case {
        const char* what;
        Spec spec;
        std::function<void(ByteVector&)> damage;
        TakeError expected;
    };
    // The zip end record is 22 bytes long when no archive comment follows it, so it starts that
    // far from the end. The offset of the central directory is at byte 16 of the record.
    const auto eocd = [](ByteVector& b) { return b.size() - 22; };
    const Case cases[] = {
        {"a sound take", {}, nullptr, TakeError::None},
        {"truncated", {}, [](ByteVector& b) { b.resize(b.size() - 30); }, TakeError::File},
        {"cut in the middle", {}, [](ByteVector& b) { b.resize(b.size() / 2); }, TakeError::File},
        {"positions with four values", {.posLast = 4}, nullptr, TakeError::File},
        {"positions shorter than their shape", {.posBytesCut = 8}, nullptr, TakeError::File},
        {"fewer positions than times", {.posCount = 2}, nullptr, TakeError::File},
        {"central directory past the end",
         {},
         [&](ByteVector& b) {
             const std::uint32_t far = 0x7fffffff;
             std::memcpy(&b[eocd(b) + 16], &far, 4);
         },
         TakeError::File},
        {"member offset past the directory",
         {},
         [&](ByteVector& b) {
             // Follows the end record to the first directory entry, whose bytes 42 to 45 hold the
             // offset of that member's local header.
             const std::size_t dir = u32At(b, eocd(b) + 16);
             const std::uint32_t far = 0x7ffffff0;
             std::memcpy(&b[dir + 42], &far, 4);
         },
         TakeError::File},
        {"a flipped data byte", {}, [](ByteVector& b) { b[200] ^= 0x40; }, TakeError::File},
        {"the other hand", {.hand = "left"}, nullptr, TakeError::Data},
        {"another gesture", {.gesture = "open_static"}, nullptr, TakeError::Data},
        {"no samples", {.monoCount = 0, .posCount = 0}, nullptr, TakeError::Data},
    };
    for (const Case& c : cases) {
        // Built afresh for each case, so damage done by one does not reach the next.
        ByteVector bytes = archive(c.spec);
        // Cases that are wrong through their Spec alone carry an empty function, and calling that
        // would throw.
        if (c.damage)
            c.damage(bytes);
        Take take;
        std::string error;
        EXPECT_EQ(parseTake(bytes, "right", "fist_static", &take, &error), c.expected) << c.what << ": " << error;
        if (c.expected == TakeError::None)
            EXPECT_EQ(take.count, 3u);
        else
            EXPECT_FALSE(error.empty()) << c.what;
    }
}

} // namespace
