// Drives the take archive writer: NPY headers, the stored ZIP around them and
// the file write. Archives are built in memory and walked byte by byte here;
// read_take_npz.py has numpy read one as an independent consumer.
#include "TakeArchive.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <string>

using namespace orv;

namespace {

std::uint32_t u32At(const ByteVector& b, std::size_t at)
{
    return wire::readU32(b, at);
}

std::uint16_t u16At(const ByteVector& b, std::size_t at)
{
    return wire::readU16(b, at);
}

// Views the characters without the terminating zero, so a checksum covers the text alone. Nothing
// is copied; the callers pass string literals, which outlive the span.
std::span<const std::uint8_t> ascii(const char* s)
{
    return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)};
}

// Builds a row whose values follow from the item, finger and axis numbers, so a swapped index
// shows up as a wrong number. For i = 2, finger 1, axis 2 the coil position is 2 + 0.5 + 2 = 4.5.
// imu_raw does not depend on i.
CalibCaptureItem sampleItem(int i)
{
    CalibCaptureItem it;
    it.seq = 1000 + i;
    it.monotonic_ns = 5'000'000'000LL + i;
    it.phase_id = 3;
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 3; ++k) {
            it.coil_pos_mm[f][k] = i + f * 0.5 + k;
            it.imu_acc_g[f][k] = -k;
            it.imu_gyro_dps[f][k] = f * 10 + k;
        }
        for (int k = 0; k < 4; ++k)
            it.coil_quat_xyzw[f][k] = k == 3 ? 1.0 : 0.0;
        for (int k = 0; k < 7; ++k)
            it.imu_raw[f][k] = static_cast<std::int16_t>(-100 * f - k);
        it.coil_valid[f] = 1;
        it.imu_valid[f] = 1;
    }
    it.tx_ahrs_quat_xyzw[3] = 1.0;
    it.tx_ahrs_valid = 1;
    return it;
}

// One archive entry as the central directory describes it. size and crc cover the whole NPY file,
// header included, so schema_version.npy with its 8 data bytes has size 88.
struct Member {
    std::string name;
    std::size_t dataOffset; // NPY bytes inside the archive
    std::uint32_t size;
    std::uint32_t crc;
};

// Walks the central directory like an unzip tool would and checks each local
// header agrees with it.
std::vector<Member> readZip(const ByteVector& zip)
{
    std::vector<Member> out;
    // The end record is 22 bytes when it carries no archive comment, so it is found by counting
    // back from the end. The archive must hold at least 22 bytes or the subtraction wraps.
    const std::size_t eocd = zip.size() - 22;
    EXPECT_EQ(u32At(zip, eocd), 0x06054b50u);
    const std::uint16_t count = u16At(zip, eocd + 10);
    EXPECT_EQ(u16At(zip, eocd + 8), count);
    const std::uint32_t cdSize = u32At(zip, eocd + 12);
    std::size_t at = u32At(zip, eocd + 16);
    EXPECT_EQ(at + cdSize, eocd);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(u32At(zip, at), 0x02014b50u);
        EXPECT_EQ(u16At(zip, at + 4), 20);
        EXPECT_EQ(u16At(zip, at + 6), 20);
        EXPECT_EQ(u16At(zip, at + 10), 0); // stored
        const std::uint32_t crc = u32At(zip, at + 16);
        const std::uint32_t size = u32At(zip, at + 20);
        EXPECT_EQ(u32At(zip, at + 24), size);
        const std::uint16_t nameLen = u16At(zip, at + 28);
        const std::uint32_t local = u32At(zip, at + 42);
        const std::string name(zip.begin() + at + 46, zip.begin() + at + 46 + nameLen);
        EXPECT_EQ(u32At(zip, local), 0x04034b50u);
        EXPECT_EQ(u32At(zip, local + 14), crc);
        EXPECT_EQ(u32At(zip, local + 18), size);
        EXPECT_EQ(std::string(zip.begin() + local + 30, zip.begin() + local + 30 + nameLen), name);
        // The data starts after the local header's fixed 30 bytes and the name. Neither this step
        // nor the advance by 46 plus the name allows for extra fields, so adding one to the writer
        // would shift both positions.
        out.push_back({name, local + 30 + nameLen, size, crc});
        at += 46 + nameLen;
    }
    return out;
}

// Returns the header text with its padding and newline. An NPY version 1 file has six magic bytes,
// two version bytes and a two-byte length at offset 8, so the text starts at 10.
std::string npyHeader(const ByteVector& zip, const Member& m)
{
    const std::uint16_t len = u16At(zip, m.dataOffset + 8);
    return std::string(zip.begin() + m.dataOffset + 10, zip.begin() + m.dataOffset + 10 + len);
}

} // namespace

TEST(TakeArchive, zipCrc32_isTheStandardOne)
{
    EXPECT_EQ(zipCrc32(ascii("123456789")), 0xCBF43926u); // the catalogue check value
    EXPECT_EQ(zipCrc32(ascii("")), 0u);
    EXPECT_EQ(zipCrc32(ascii("The quick brown fox jumps over the lazy dog")), 0x414FA339u);
}

TEST(TakeArchive, npyHeader_shapesAndPadding)
{
    struct Case {
        std::vector<std::size_t> shape;
        const char* descr;
        const char* header;
    };
    const Case cases[] = {
        {{}, "<i8", "{'descr': '<i8', 'fortran_order': False, 'shape': (), }"},
        {{120}, "<i8", "{'descr': '<i8', 'fortran_order': False, 'shape': (120,), }"},
        {{120, 5, 3}, "<f8", "{'descr': '<f8', 'fortran_order': False, 'shape': (120, 5, 3), }"},
        {{999999, 5, 7}, "|S256", "{'descr': '|S256', 'fortran_order': False, 'shape': (999999, 5, 7), }"},
    };
    for (const Case& c : cases) {
        const std::uint8_t payload[3] = {7, 8, 9};
        // The three payload bytes do not match the shapes, and buildNpy is expected to append them
        // as they are; the shape only reaches the header text.
        const ByteVector npy = buildNpy(c.descr, c.shape, payload);
        ASSERT_GE(npy.size(), 16u);
        EXPECT_EQ(std::string(npy.begin(), npy.begin() + 8), std::string("\x93NUMPY\x01\x00", 8));
        const std::size_t len = u16At(npy, 8);
        // Ten prefix bytes plus the header must fill whole 16-byte blocks, so the data starts
        // aligned. The scalar case has 55 characters and a newline, 66 bytes in all, and is padded
        // to 80; the |S256 case comes to exactly 80 and needs no spaces.
        EXPECT_EQ((10 + len) % 16, 0u) << c.header;
        const std::string header(npy.begin() + 10, npy.begin() + 10 + len);
        EXPECT_EQ(header.back(), '\n');
        std::string trimmed = header.substr(0, header.size() - 1);
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        EXPECT_EQ(trimmed, c.header);
        EXPECT_EQ(npy.size(), 10 + len + 3);
        EXPECT_EQ(npy[10 + len], 7);
    }
    // The named members all fit one 70-byte header below a million rows.
    const std::vector<std::size_t> big{999999, 5, 4};
    // The text takes 67 characters and a newline, which two spaces fill up to 70; the ten prefix
    // bytes make it 80. The fixed 80 in the tests below rests on this.
    EXPECT_EQ(buildNpy("<f8", big, {}).size(), 80u);
}

TEST(TakeArchive, fixedBytes_cutsOrPads)
{
    EXPECT_EQ(fixedBytes(ascii("left"), 6), (ByteVector{'l', 'e', 'f', 't', 0, 0}));
    EXPECT_EQ(fixedBytes(ascii("abcdef"), 3), (ByteVector{'a', 'b', 'c'}));
    EXPECT_EQ(fixedBytes(ascii(""), 2), (ByteVector{0, 0}));
}

TEST(TakeArchive, oneItem_isByteExactLayout)
{
    const ByteVector zip = buildTakeNpz(QStringLiteral("right"), QStringLiteral("fist"), {sampleItem(0)});
    // The total adds up as 17 times 80 NPY header bytes, 1013 data bytes, 17 times 30 + 46 bytes
    // of ZIP headers, 236 name bytes stored twice and the 22-byte end record.
    ASSERT_EQ(zip.size(), 4159u);
    const std::vector<Member> members = readZip(zip);
    const char* names[] = {"schema_version.npy", "hand.npy", "obs_frame.npy", "gesture.npy", "vkrt_json.npy",
                           "seq.npy", "monotonic_ns.npy", "phase_id.npy", "coil_pos_mm.npy",
                           "coil_quat_xyzw.npy", "coil_valid.npy", "imu_raw.npy", "imu_acc_g.npy",
                           "imu_gyro_dps.npy", "imu_valid.npy", "tx_ahrs_quat_xyzw.npy", "tx_ahrs_valid.npy"};
    const std::size_t dataBytes[] = {8, 32, 32, 32, 256, 8, 8, 4, 120, 160, 5, 70, 120, 120, 5, 32, 1};
    ASSERT_EQ(members.size(), 17u);
    std::size_t expectedLocal = 0;
    for (int i = 0; i < 17; ++i) {
        const Member& m = members[i];
        EXPECT_EQ(m.name, names[i]);
        EXPECT_EQ(m.size, 80 + dataBytes[i]) << m.name;
        // Members must lie back to back from offset 0. The first has an 18-character name, so its
        // data starts at 48 and ends at 136, where the second local header is expected.
        EXPECT_EQ(m.dataOffset, expectedLocal + 30 + m.name.size()) << m.name;
        EXPECT_EQ(m.crc, zipCrc32(std::span(zip.data() + m.dataOffset, m.size))) << m.name;
        expectedLocal = m.dataOffset + m.size;
    }
    EXPECT_NE(npyHeader(zip, members[5]).find("'shape': (1,), }"), std::string::npos);
    EXPECT_NE(npyHeader(zip, members[8]).find("'shape': (1, 5, 3), }"), std::string::npos);
    EXPECT_NE(npyHeader(zip, members[1]).find("'descr': '|S32'"), std::string::npos);

    // Spot checks of content: schema 2, hand text padded, imu_raw little-endian.
    EXPECT_EQ(zip[members[0].dataOffset + 80], 2);
    EXPECT_EQ(std::string(zip.begin() + members[1].dataOffset + 80, zip.begin() + members[1].dataOffset + 86),
              std::string("right\0", 6));
    const std::size_t raw = members[11].dataOffset + 80;
    // Rows of seven 16-bit values follow each other, so finger 1, value 1 is element 8, at byte
    // 16. sampleItem gives it -100 - 1.
    EXPECT_EQ(static_cast<std::int16_t>(u16At(zip, raw + 2 * 8)), -101); // finger 1, value 1
}

TEST(TakeArchive, longGestureIsCutToThirtyTwoBytes)
{
    // 11 three-byte characters: 33 bytes, the last one cut after two bytes.
    const QString gesture = QString(11, QChar(0x4E2D));
    const ByteVector zip = buildTakeNpz(QStringLiteral("left"), gesture, {sampleItem(0)});
    const std::vector<Member> members = readZip(zip);
    const QByteArray utf8 = gesture.toUtf8();
    const std::size_t at = members[3].dataOffset + 80;
    EXPECT_EQ(members[3].size, 80u + 32u);
    // Raw bytes are compared because the cut leaves an incomplete UTF-8 sequence, which decoding
    // would replace.
    EXPECT_EQ(0, std::memcmp(zip.data() + at, utf8.constData(), 32));
}

TEST(TakeArchive, writeTakeNpz_writesCreatesFoldersAndReportsFailures)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString err;

    EXPECT_FALSE(writeTakeNpz(dir.filePath(QStringLiteral("none.npz")), QStringLiteral("left"),
                              QStringLiteral("flat"), {}, &err));
    EXPECT_EQ(err, QStringLiteral("无有效帧，不写 npz"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.npz"))));

    const std::vector<CalibCaptureItem> items = {sampleItem(0), sampleItem(1), sampleItem(2)};
    const QString path = dir.filePath(QStringLiteral("u/calib_slot/left/flat.npz"));
    {
        // An older, longer archive at the target is replaced whole.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        // Three items make 5465 bytes, so a remainder of these 20000 would show in the size check
        // below. The inner scope closes the file before the writer runs.
        old.write(QByteArray(20000, 'x'));
    }
    ASSERT_TRUE(writeTakeNpz(path, QStringLiteral("left"), QStringLiteral("flat"), items, &err)) << err.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray onDisk = f.readAll();
    // The comparison works only while buildTakeNpz gives the same bytes for the same input, so
    // nothing in the archive may vary with the time of writing.
    const ByteVector expected = buildTakeNpz(QStringLiteral("left"), QStringLiteral("flat"), items);
    ASSERT_EQ(static_cast<std::size_t>(onDisk.size()), expected.size());
    EXPECT_EQ(0, std::memcmp(onDisk.constData(), expected.data(), expected.size()));

    const QString fresh = dir.filePath(QStringLiteral("a/b/c/new.npz"));
    EXPECT_TRUE(writeTakeNpz(fresh, QStringLiteral("left"), QStringLiteral("flat"), items, &err));
    EXPECT_TRUE(QFile::exists(fresh));

    // A "folder" that is a plain file cannot hold the archive.
    const QString blocked = path + QStringLiteral("/inside.npz");
    EXPECT_FALSE(writeTakeNpz(blocked, QStringLiteral("left"), QStringLiteral("flat"), items, &err));
    EXPECT_EQ(err, QStringLiteral("无法写入 %1").arg(blocked));
    // After a replacement and a failed write the folder lists flat.npz alone, so neither leaves
    // another visible file behind.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList{QStringLiteral("flat.npz")});
}
