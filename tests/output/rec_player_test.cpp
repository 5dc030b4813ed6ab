// CSV session player: the reader's acceptance table over small fixture folders,
// the coordinator's seeks, flags and frame conversion, the tick schedule on a
// simulated clock, and a recording made by the CSV recorder played back.
#include "BvhRecordService.h"
#include "CsvRecordService.h"
#include "CsvSessionReader.h"
#include "CsvSessionWriter.h"
#include "OutputFrame.h"
#include "PlaybackCoordinator.h"
#include "PlaybackPacer.h"
#include "HeldSessionJson.h"
#include "TestApp.h"
#include "Wait.h"
#include "rec_test_support.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <sys/stat.h>

using namespace orv;
using namespace orv::rectest;
using namespace orv::testsupport;

namespace {

// Write-only mode truncates, so a second call on the same path replaces the old content whole. The
// failed assertion returns from this helper alone: the test is marked as failed, but its caller
// runs on. The file is flushed and closed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A position line of one row: timestamp, seq, frame, flags, then 120 numbers.
QByteArray positionLine(quint64 ts, int seq, const QByteArray& flags, const QByteArray& fill = "0.000000",
                        int fields = 124)
{
    // The frame index is fixed at 7, which the parser test relies on. fill is raw text, not a
    // number, so a caller can plant a malformed value in the numeric columns.
    QByteArray l = QByteArray::number(ts) + ',' + QByteArray::number(seq) + ",7," + flags;
    // Counting starts at 4 because four fields are already written. The default 124 gives 120
    // numbers, 2 hands x 20 joints x 3 axes, while 100 gives 96 and makes the row too short. A
    // comma inside fill adds further fields.
    for (int i = 4; i < fields; ++i)
        l += ',' + fill;
    return l + '\n';
}

// Writes just the position file into an existing folder and returns that folder. Row r is stamped
// 1 s + r x 10 ms with sequence r + 1, so row 49 sits at 1.49 s and 50 rows span 490 ms. Tests
// turn timestamps back into row numbers with this spacing, so changing it breaks their arithmetic.
// With 0 rows the file holds the header alone.
QString sessionWithRows(const QString& dir, int rows)
{
    QByteArray pos = CsvSessionWriter::positionHeader();
    for (int r = 0; r < rows; ++r)
        pos += positionLine(1000000000ull + quint64(r) * 10000000ull, r + 1, "1", "0.010000");
    writeFile(QDir(dir).filePath(QStringLiteral("joints_position.csv")), pos);
    return dir;
}

} // namespace

TEST(CsvSessionReader, openErrors_table)
{
    QTemporaryDir tmp;
    QDir root(tmp.path());
    // A null make leaves the folder uncreated, which is how the missing-folder case is built.
    // expectPrefix stops before the path, since the temporary folder's name differs from run to
    // run.
    struct Case {
        const char* folder;
        std::function<void(const QString&)> make;
        QString expectPrefix;
    };
    const std::vector<Case> cases = {
        {"missing", nullptr, QStringLiteral("会话目录不存在: ")},
        {"bvh_manifest",
         [](const QString& d) {
             // The position rows are good here, so the refusal can come from the manifest alone.
             // The upper-case extension also checks that the match ignores case.
             sessionWithRows(d, 3);
             writeFile(QDir(d).filePath(QStringLiteral("session.json")), R"({"files":["left_hand.BVH"]})");
         },
         QStringLiteral("当前仅支持 CSV 回放，该目录是 BVH 会话:\n")},
        {"bvh_files", [](const QString& d) { writeFile(QDir(d).filePath(QStringLiteral("right_hand.bvh")), "x"); },
         QStringLiteral("当前仅支持 CSV 回放，该目录是 BVH 会话（缺少 joints_position.csv）:\n")},
        {"no_position", [](const QString&) {}, QStringLiteral("缺少必要文件 joints_position.csv:\n")},
        {"empty_file", [](const QString& d) { writeFile(QDir(d).filePath(QStringLiteral("joints_position.csv")), ""); },
         QStringLiteral("joints_position.csv 缺少表头或为空:\n")},
        {"header_only", [](const QString& d) { sessionWithRows(d, 0); }, QStringLiteral("回放数据为空（0 帧）:\n")},
        {"short_rows",
         [](const QString& d) {
             // One row is too short (100 fields) and one too long (125). Neither has the required
             // 124, so both are dropped and the session counts as empty, the same result as a bare
             // header.
             writeFile(QDir(d).filePath(QStringLiteral("joints_position.csv")),
                       CsvSessionWriter::positionHeader() + positionLine(1, 1, "1", "0", 100)
                           + positionLine(2, 2, "1", "0", 125));
         },
         QStringLiteral("回放数据为空（0 帧）:\n")},
        {"bad_timestamp",
         [](const QString& d) {
             // Just the timestamp is spoiled: the line starts "5,1,7," and becomes "x,1,7,". The
             // other fields stay valid, so an unreadable timestamp is enough to keep a row out of
             // the count.
             QByteArray l = positionLine(5, 1, "1");
             l.replace(0, 1, "x");
             writeFile(QDir(d).filePath(QStringLiteral("joints_position.csv")), CsvSessionWriter::positionHeader() + l);
         },
         QStringLiteral("回放数据为空（0 帧）:\n")},
        // Opening a FIFO for reading waits for a writer that never comes.
        {"fifo_position",
         [](const QString& d) { ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(d).filePath(QStringLiteral("joints_position.csv"))), 0600), 0); },
         QStringLiteral("joints_position.csv 不是普通文件，无法打开回放会话:\n")},
        {"fifo_manifest",
         [](const QString& d) {
             // Good position rows come first, so that the refusal is about the manifest and not
             // about missing data.
             sessionWithRows(d, 3);
             ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(d).filePath(QStringLiteral("session.json"))), 0600), 0);
         },
         QStringLiteral("session.json 不是普通文件，无法打开回放会话:\n")},
        {"fifo_tips",
         [](const QString& d) {
             // The tips file is a side file, and sessions without one open normally elsewhere in
             // these tests. One that exists but is not a regular file still refuses the whole
             // session.
             sessionWithRows(d, 3);
             ASSERT_EQ(::mkfifo(QFile::encodeName(QDir(d).filePath(QStringLiteral("tips_trajectory.csv"))), 0600), 0);
         },
         QStringLiteral("tips_trajectory.csv 不是普通文件，无法打开回放会话:\n")},
    };
    for (const Case& c : cases) {
        const QString dir = root.filePath(QLatin1String(c.folder));
        if (c.make) {
            root.mkdir(QLatin1String(c.folder));
            c.make(dir);
        }
        // A new reader for each case keeps a failed open from influencing the next one.
        CsvSessionReader reader;
        QString error;
        EXPECT_FALSE(reader.open(dir, &error)) << c.folder;
        EXPECT_TRUE(error.startsWith(c.expectPrefix)) << c.folder << ": " << error.toStdString();
        // The prefix check ends before the path, so this one makes sure the message also tells the
        // user which folder was refused.
        EXPECT_TRUE(error.contains(QStringLiteral("/") + QLatin1String(c.folder))) << c.folder;
        EXPECT_FALSE(reader.isOpen());
    }
}

// A whole number that fits an int is taken as it is, even a billion. A fraction, zero, a string,
// an absent key or a number too large for an int gives 120. An unusable rate does not refuse the
// session: each open here must succeed.
TEST(CsvSessionReader, nominalHzOutOfRange_givesTheDefault_table)
{
    QTemporaryDir tmp;
    sessionWithRows(tmp.path(), 2);
    const struct {
        const char* json;
        int hz;
    } cases[] = {
        {R"({"nominal_hz":60})", 60},
        {R"({"nominal_hz":1000000000})", 1000000000},
        {R"({"nominal_hz":1e300})", 120},    // beyond any integer: no cast before the check
        {R"({"nominal_hz":-1e300})", 120},
        {R"({"nominal_hz":1e10})", 120},
        {R"({"nominal_hz":59.5})", 120},
        {R"({"nominal_hz":0})", 120},
        {R"({"nominal_hz":"60"})", 120},
        {R"({})", 120},
    };
    for (const auto& c : cases) {
        // The same folder serves each case, because writeFile replaces the previous manifest.
        writeFile(QDir(tmp.path()).filePath(QStringLiteral("session.json")), c.json);
        CsvSessionReader reader;
        QString error;
        ASSERT_TRUE(reader.open(tmp.path(), &error)) << c.json << ": " << error.toStdString();
        EXPECT_EQ(reader.nominalHz(), c.hz) << c.json;
    }
}

TEST(CsvSessionReader, rowLines_parseAndMismatchRules)
{
    CsvPlaybackRow row;
    row.clear();
    // positionLine ends its line with a newline, and trimmed removes it so that the parser gets
    // the bare line. "NaN" is accepted in a position column and reads as 0.
    const QByteArray pos = positionLine(2000000, 9, "259", "NaN").trimmed();
    ASSERT_TRUE(CsvSessionReader::parsePositionLine(pos.toStdString(), &row));
    EXPECT_EQ(row.flags, 3);            // 259 cut to 8 bits
    EXPECT_EQ(row.frameIndex, 7);
    // This is the last element of the second hand, so it shows that the parser filled the row to
    // its end.
    EXPECT_EQ(row.joints[1].pos[19][2], 0.f);
    // Rejected on content alone: the field count is right, but the numeric columns are empty.
    EXPECT_FALSE(CsvSessionReader::parsePositionLine(positionLine(1, 1, "1", "").trimmed().toStdString(), &row));
    // This fill spoils the line twice: its comma doubles the numeric fields to 240, and "5x" has
    // trailing text after the number.
    EXPECT_FALSE(CsvSessionReader::parsePositionLine(positionLine(1, 1, "1", "1,5x").trimmed().toStdString(), &row));

    // Orientation of another row: identity for every joint.
    row.clear();
    CsvSessionReader::parsePositionLine(pos.toStdString(), &row);
    // The timestamp matches the row but the sequence is 8 where the row has 9, so the sequence
    // alone must cause the refusal. The 160 values (2 hands x 20 joints x 4) are well formed and
    // rule out a wrong count as the reason.
    QByteArray orient = "2000000,8";
    for (int i = 0; i < 160; ++i)
        orient += ",0.5";
    EXPECT_FALSE(CsvSessionReader::parseOrientationLine(orient.toStdString(), &row));
    // The 0.5 values must not leak into the row. Identity is 1,0,0,0 with the scalar part first,
    // hence 1 at index 0 and 0 at index 1.
    EXPECT_EQ(row.joints[0].quat[5][0], 1.f);
    EXPECT_EQ(row.joints[1].quat[19][1], 0.f);

    // Five tips per hand: the forearm stays invalid with identity rotation;
    // a "nan" tip is not valid and reads as zeros.
    QByteArray tips = "2000000,9";
    // Each tip has seven numbers, three for position and four for rotation, so five tips for two
    // hands make 70. The first tip of each hand is the "nan" one.
    for (int h = 0; h < 2; ++h) {
        tips += ",nan,nan,nan,nan,nan,nan,nan";
        for (int t = 1; t < 5; ++t)
            tips += ",0.1,0.2,0.3,1,0,0,0";
    }
    ASSERT_TRUE(CsvSessionReader::parseTipsLine(tips.toStdString(), &row));
    EXPECT_EQ(row.tips[0].valid[0], 0);
    // An unreadable tip and an absent one differ: the "nan" tip keeps a rotation of zeros, while
    // slot 5, which the line does not hold, gets identity.
    EXPECT_EQ(row.tips[0].quat[0][0], 0.f);
    EXPECT_EQ(row.tips[1].valid[4], 1);
    EXPECT_EQ(row.tips[1].valid[5], 0);
    EXPECT_EQ(row.tips[1].quat[5][0], 1.f);
}

TEST(PlaybackCoordinator, flagsAndAxes_table)
{
    CsvPlaybackRow row;
    row.clear();
    row.joints[1].pos[3][1] = 0.02f;
    // Flags use value 1 for hand 0 and value 2 for hand 1. The row has no flags of its own, so the
    // nonzero position of hand 1 supplies the 2.
    EXPECT_EQ(PlaybackCoordinator::rowFlags(row, 0), 2);   // flags 0, right data
    row.clear();
    row.tips[0].pos[0][0] = 1.f;                           // an invalid tip is not data
    EXPECT_EQ(PlaybackCoordinator::rowFlags(row, 0), 0);
    // With neither recorded flags nor data, the second argument is the fallback. Recorded flags
    // win over it, as the check with flags 1 and fallback 3 shows.
    EXPECT_EQ(PlaybackCoordinator::rowFlags(row, 3), 3);
    row.flags = 1;
    EXPECT_EQ(PlaybackCoordinator::rowFlags(row, 3), 1);

    row.clear();
    // Each axis gets a different value, so a swapped axis or a wrong sign cannot go unnoticed.
    row.joints[0].pos[0][0] = 0.01f, row.joints[0].pos[0][1] = 0.02f, row.joints[0].pos[0][2] = 0.03f;
    row.joints[1].pos[0][0] = 0.01f, row.joints[1].pos[0][1] = 0.02f, row.joints[1].pos[0][2] = 0.03f;
    const HandFrameSnapshot l = PlaybackCoordinator::rowToSnapshot(row, 0);
    const HandFrameSnapshot r = PlaybackCoordinator::rowToSnapshot(row, 1);
    // The left hand maps (x, y, z) to (-x, z, y) and the right hand to (x, z, -y), so the same
    // input gives (-0.01, 0.03, 0.02) and (0.01, 0.03, -0.02). Row joint 0 lands in snapshot joint
    // 1, because the file has 20 joints per hand and the snapshot has 21.
    EXPECT_FLOAT_EQ(l.jointPos[1][0], -0.01f);
    EXPECT_FLOAT_EQ(l.jointPos[1][1], 0.03f);
    EXPECT_FLOAT_EQ(l.jointPos[1][2], 0.02f);
    EXPECT_FLOAT_EQ(r.jointPos[1][0], 0.01f);
    EXPECT_FLOAT_EQ(r.jointPos[1][1], 0.03f);
    EXPECT_FLOAT_EQ(r.jointPos[1][2], -0.02f);
    EXPECT_EQ(l.jointQuat[2][0], 1.f);   // zero rotation read back as identity
    // Snapshot joint 0 has no column in the file and gets identity.
    EXPECT_EQ(l.jointQuat[0][0], 1.f);
    EXPECT_EQ(l.hand, 0);
    EXPECT_EQ(r.ikValid, 1);
}

TEST(PlaybackPacer, simulatedTimer_playsRecordedRateOnAverage)
{
    // The timer fires whole milliseconds late by up to 0.7 ms, as a busy GUI
    // thread would; 10 s of ticks must still take 10 s.
    for (int hz : {120, 60, 90, 144, 1000}) {
        PlaybackPacer pacer(hz);
        std::int64_t now = 5'000'000'000;
        const std::int64_t start = now;
        int delay = pacer.start(now);
        const int ticks = hz * 10;
        for (int i = 0; i < ticks; ++i) {
            // The lateness is repeatable, not random: i = 1 gives 7919 % 700 = 219, so 219
            // microseconds. Because 7919 and 700 share no factor, the sequence runs through each
            // value from 0 to 699 and averages about 0.35 ms.
            now += std::int64_t(delay) * 1'000'000 + (i * 7919 % 700) * 1000;
            delay = pacer.next(now);
        }
        const double seconds = double(now - start) / 1e9;
        // The tolerance is two tick periods. At 1000 Hz, lateness that piled up would add about
        // 3.5 s over 10000 ticks, so the pacer has to shorten later delays to make up for it. It
        // must also absorb the rounding of periods such as 8.33 ms to whole milliseconds.
        EXPECT_NEAR(seconds, 10.0, 2.0 / hz) << hz << " Hz";
    }
    PlaybackPacer pacer(120);
    std::int64_t now = 0;
    pacer.start(now);
    // At 120 Hz this stall covers 240 ticks. Catching up on them would return 0 again and again
    // and play the missed rows in a rush.
    now += 2'000'000'000;   // a stall: restart instead of a burst of zero delays
    EXPECT_GT(pacer.next(now), 0);
    EXPECT_EQ(PlaybackPacer(-3).rate(), 120);
}

TEST(PlaybackCoordinator, seekStepAndReplay)
{
    coreApp();
    QTemporaryDir tmp;
    sessionWithRows(tmp.path(), 50);
    // The rate of 1000 Hz keeps the test short. It sets the tick speed and not the session length,
    // which comes from the recorded timestamps.
    writeFile(QDir(tmp.path()).filePath(QStringLiteral("session.json")), R"({"nominal_hz":1000})");
    PlaybackCoordinator pc;
    std::vector<int> shown;
    std::vector<QString> status;
    int finished = 0;
    std::size_t pauseAt = 0;   // pause from inside the slot: several ticks may fire per event pass
    QObject::connect(&pc, &PlaybackCoordinator::frameReady,
                     [&](const HandFrameSnapshot& l, const HandFrameSnapshot&, std::uint8_t flags) {
                         EXPECT_EQ(flags, 1);
                         // Recovers the row number from the timestamp: 1.47 s gives 470000000 /
                         // 10000000 = 47. The left snapshot carries the row's timestamp even
                         // though the flags mark just one hand.
                         shown.push_back(int((l.timestampNs - 1000000000) / 10000000));
                         // With pauseAt at 0 this cannot match, because shown already holds at
                         // least one entry here.
                         if (shown.size() == pauseAt)
                             pc.pause();
                     });
    QObject::connect(&pc, &PlaybackCoordinator::statusMessage, [&](const QString& m) { status.push_back(m); });
    QObject::connect(&pc, &PlaybackCoordinator::playbackFinished, [&] { ++finished; });
    QString error;
    ASSERT_TRUE(pc.openSession(tmp.path(), &error)) << error.toStdString();
    EXPECT_EQ(status.back(), QStringLiteral("[playback] 已打开: %1 (1000 Hz, 50 帧)").arg(tmp.path()));
    // Row 49 minus row 0 is 49 x 10 ms.
    EXPECT_EQ(pc.totalMs(), 490);
    // Seeks are clamped to the valid rows, so 10000 shows row 49 and -5 shows row 0. The list is
    // compared without running the event loop, so seeks and steps must deliver their frame before
    // they return.
    pc.seek(10000);
    pc.seek(-5);
    pc.stepForward();
    pc.stepBackward();
    EXPECT_EQ(shown, (std::vector<int>{49, 0, 1, 0}));
    EXPECT_EQ(pc.currentMs(), 0);

    shown.clear();
    // The seek itself shows row 47, and play then continues with row 48 instead of repeating it.
    pc.seek(47);
    pc.play();
    ASSERT_TRUE(waitUntil([&] { return finished == 1; }));
    EXPECT_TRUE(pc.isAtEnd());
    EXPECT_FALSE(pc.isPlaying());
    EXPECT_EQ(status.back(), QStringLiteral("[playback] 到达末尾"));
    // Rows 47, 48 and 49 are already listed, so the fourth entry is the first frame of the replay.
    pauseAt = 4;
    pc.play();   // from the end: rewinds to row 0
    ASSERT_TRUE(waitUntil([&] { return !pc.isPlaying(); }));
    pc.stop();
    EXPECT_EQ(shown, (std::vector<int>{47, 48, 49, 0}));
    // After stop no row is current, and stop shows no frame. The next play therefore starts at row
    // 0 and not at the row after the paused one.
    EXPECT_EQ(pc.currentIndex(), -1);
    shown.clear();
    pauseAt = 1;
    pc.play();
    ASSERT_TRUE(waitUntil([&] { return !pc.isPlaying(); }));
    EXPECT_EQ(shown, std::vector<int>{0});
    pc.closeSession();
    EXPECT_FALSE(pc.isOpen());
    EXPECT_EQ(pc.frameCount(), 0);
}

TEST(PlaybackCoordinator, badNumberInIndexedRow_endsPlaybackThere)
{
    coreApp();
    QTemporaryDir tmp;
    QByteArray pos = CsvSessionWriter::positionHeader() + positionLine(1000000, 1, "1", "0.1")
        + positionLine(2000000, 2, "1", "zz") + positionLine(3000000, 3, "1", "0.1");
    writeFile(QDir(tmp.path()).filePath(QStringLiteral("joints_position.csv")), pos);
    PlaybackCoordinator pc;
    std::vector<QString> status;
    QObject::connect(&pc, &PlaybackCoordinator::statusMessage, [&](const QString& m) { status.push_back(m); });
    ASSERT_TRUE(pc.openSession(tmp.path()));
    EXPECT_EQ(pc.frameCount(), 3);
    // Row 2 is well formed itself. It is out of reach because the unreadable row 1 lies before it,
    // although opening counted all three.
    pc.seek(2);
    EXPECT_EQ(status.back(), QStringLiteral("[playback] 定位失败 index=2"));
}

namespace {

// Ten rows whose side files go wrong in the ways that shift or break their
// pairing with the position rows: a wrong sequence (row 2), an orientation
// line too long for one read (row 4, so every later line pairs with the
// wrong row), CRLF tips lines and a tips file that ends after row 7.
void writeIrregularSession(const QString& dir)
{
    // The three files share these timestamps, so a row and its side lines can be paired. The step
    // of 8333333 ns is close to 120 Hz.
    auto stamp = [](int r) { return QByteArray::number(1000000000ull + quint64(r) * 8333333ull); };
    QByteArray pos = CsvSessionWriter::positionHeader();
    QByteArray orient = CsvSessionWriter::orientationHeader();
    QByteArray tips = CsvSessionWriter::tipsHeader();
    for (int r = 0; r < 10; ++r) {
        // Each row has its own value, 0.001 for row 0 and 0.010 for row 9, so a reader that
        // returns a neighbouring row is caught.
        pos += positionLine(stamp(r).toULongLong(), r + 1, "3", QByteArray::number(0.001 * (r + 1), 'f', 6));
        QByteArray o = stamp(r) + ',' + QByteArray::number(r == 2 ? 99 : r + 1);
        // Row 4 has numbers of 62 characters, which makes its line about 10 KB long where the
        // others take about 1.5 KB. The remaining rows have values that differ from one another,
        // which exposes a line paired with the wrong row.
        const QByteArray q = r == 4 ? QByteArray("0.") + QByteArray(60, '5') : QByteArray::number(0.1 * r, 'f', 6);
        for (int i = 0; i < 160; ++i)
            o += ',' + q;
        orient += o + '\n';
        if (r <= 7) {
            QByteArray t = stamp(r) + ',' + QByteArray::number(r + 1);
            // Twelve tips are six for each hand. In rows 0, 3 and 6 the tip at i = 5, the last of
            // the first hand, is "nan", so valid and invalid tips mix within one line.
            for (int i = 0; i < 12; ++i)
                t += r % 3 == 0 && i == 5 ? ",nan,nan,nan,nan,nan,nan,nan" : ",0.01,0.02,0.03,1,0,0,0";
            tips += t + "\r\n";
        }
    }
    writeFile(QDir(dir).filePath(QStringLiteral("joints_position.csv")), pos);
    writeFile(QDir(dir).filePath(QStringLiteral("joints_orientation.csv")), orient);
    writeFile(QDir(dir).filePath(QStringLiteral("tips_trajectory.csv")), tips);
}

// Compares bytes instead of values, so even 0.0 against -0.0 counts as a difference. Tips are
// compared member by member, which leaves padding out of the comparison. The row number serves
// just the failure messages.
void expectSameRow(const CsvPlaybackRow& a, const CsvPlaybackRow& b, int target)
{
    EXPECT_EQ(a.timestampNs, b.timestampNs) << "row " << target;
    EXPECT_EQ(a.outputSeq, b.outputSeq) << "row " << target;
    EXPECT_EQ(a.frameIndex, b.frameIndex) << "row " << target;
    EXPECT_EQ(a.flags, b.flags) << "row " << target;
    for (int h = 0; h < 2; ++h) {
        EXPECT_EQ(0, std::memcmp(&a.joints[h], &b.joints[h], sizeof a.joints[h])) << "row " << target << " hand " << h;
        EXPECT_EQ(0, std::memcmp(a.tips[h].pos, b.tips[h].pos, sizeof a.tips[h].pos)) << "row " << target;
        EXPECT_EQ(0, std::memcmp(a.tips[h].quat, b.tips[h].quat, sizeof a.tips[h].quat)) << "row " << target;
        EXPECT_EQ(0, std::memcmp(a.tips[h].valid, b.tips[h].valid, sizeof a.tips[h].valid)) << "row " << target;
    }
}

} // namespace

// Sequential reading is the reference: whatever it makes of the irregular side files, an indexed
// seek must give the same bytes. An index that located side lines by matching their sequence,
// instead of following the sequential pairing, would differ after row 4.
TEST(CsvSessionReader, seekRow_givesWhatSequentialReadingGives_table)
{
    QTemporaryDir tmp;
    writeIrregularSession(tmp.path());
    CsvSessionReader sequential;
    CsvSessionReader indexed;
    QString error;
    ASSERT_TRUE(sequential.open(tmp.path(), &error)) << error.toStdString();
    ASSERT_TRUE(indexed.open(tmp.path(), &error)) << error.toStdString();
    ASSERT_EQ(indexed.rowCount(), 10);
    // Out of order, so a seek must not lean on where the last one left off.
    for (int target : {9, 0, 4, 2, 5, 3, 8, 6, 7, 1}) {
        CsvPlaybackRow want;
        CsvPlaybackRow got;
        ASSERT_TRUE(sequential.rewind());
        // Reading row n from the start takes n + 1 reads, hence the inclusive bound. The last read
        // leaves the target row in want.
        for (int i = 0; i <= target; ++i)
            ASSERT_TRUE(sequential.readRow(&want));
        ASSERT_TRUE(indexed.seekRow(target, &got)) << "row " << target;
        EXPECT_EQ(indexed.currentRow(), target);
        expectSameRow(want, got, target);
        // Reading on continues from the sought row.
        const bool moreWant = sequential.readRow(&want);
        // For target 9 both readers must report the end. For the other targets both must deliver
        // the next row, so the seek has to leave the side files in step too, not just the position
        // file.
        ASSERT_EQ(indexed.readRow(&got), moreWant) << "after row " << target;
        if (moreWant)
            expectSameRow(want, got, target + 1);
    }
    // Rows 0 to 9 exist, so these are the first invalid numbers on either side. Direct reader
    // seeks are refused, unlike those of the coordinator, which clamps.
    EXPECT_FALSE(indexed.seekRow(10, nullptr));
    EXPECT_FALSE(indexed.seekRow(-1, nullptr));
}

TEST(PlaybackCoordinator, malformedRowInTheMiddle_seeksAndStepsReachOnlyTheRowsBeforeIt)
{
    coreApp();
    QTemporaryDir tmp;
    QByteArray pos = CsvSessionWriter::positionHeader();
    // Row 5 gets "1.0e", an exponent without digits. The field count stays right, so the fault
    // shows when the numbers are read and not when the rows are counted.
    for (int r = 0; r < 10; ++r)
        pos += positionLine(1000000000ull + quint64(r) * 10000000ull, r + 1, "1", r == 5 ? "1.0e" : "0.010000");
    writeFile(QDir(tmp.path()).filePath(QStringLiteral("joints_position.csv")), pos);
    PlaybackCoordinator pc;
    std::vector<int> shown;
    std::vector<QString> status;
    QObject::connect(&pc, &PlaybackCoordinator::frameReady,
                     [&](const HandFrameSnapshot& l, const HandFrameSnapshot&, std::uint8_t) {
                         shown.push_back(int((l.timestampNs - 1000000000) / 10000000));
                     });
    QObject::connect(&pc, &PlaybackCoordinator::statusMessage, [&](const QString& m) { status.push_back(m); });
    ASSERT_TRUE(pc.openSession(tmp.path()));
    EXPECT_EQ(pc.frameCount(), 10);   // the bad row still counts: its timestamp reads

    pc.seek(4);
    pc.stepForward();                 // onto the bad row
    EXPECT_EQ(status.back(), QStringLiteral("[playback] 定位失败 index=5"));
    // A failed step leaves the current row alone. The same holds for the failed seek to 8, which
    // is why the step back that follows shows row 3.
    EXPECT_EQ(pc.currentIndex(), 4);
    pc.seek(8);                       // across it
    EXPECT_EQ(status.back(), QStringLiteral("[playback] 定位失败 index=8"));
    pc.stepBackward();
    pc.seekToStart();
    pc.stepForward();
    // Neither failure delivered a frame, so just the four successful moves are listed.
    EXPECT_EQ(shown, (std::vector<int>{4, 3, 0, 1}));
    pc.seek(4);
    pc.play();                        // plays to the bad row, then ends there
    // The end is reached at the unreadable row, not at the last counted one: the seek shows row 4,
    // the next tick cannot read row 5, and playback reports its normal end message.
    ASSERT_TRUE(waitUntil([&] { return pc.isAtEnd(); }));
    EXPECT_EQ(shown.back(), 4);
    EXPECT_EQ(status.back(), QStringLiteral("[playback] 到达末尾"));
}

TEST(CsvSessionReader, openProgress_reachesTheTotalAndCancelLeavesTheReaderClosed)
{
    QTemporaryDir tmp;
    sessionWithRows(tmp.path(), 3000);
    CsvSessionReader reader;
    QString error;
    std::int64_t lastDone = -1, lastTotal = -1;
    ASSERT_TRUE(reader.open(tmp.path(), &error, [&](std::int64_t done, std::int64_t total) {
        // Starting lastDone at -1 lets a first report of 0 pass. After that, progress may stand
        // still but not go back.
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
        // Returning true lets the open go on, and false cancels it.
        return true;
    }));
    EXPECT_GT(lastTotal, 0);
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_EQ(reader.rowCount(), 3000);

    int calls = 0;
    // The first call raises calls to 1, and 1 < 1 is false, so the open is cancelled at its first
    // report. The count staying at 1 shows that the callback is not asked again.
    EXPECT_FALSE(reader.open(tmp.path(), &error, [&](std::int64_t, std::int64_t) { return ++calls < 1; }));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(error.startsWith(QStringLiteral("已取消打开回放会话"))) << error.toStdString();
    // This reader had 3000 rows open before. A cancelled open does not bring that session back.
    EXPECT_FALSE(reader.isOpen());
    EXPECT_EQ(reader.rowCount(), 0);
}

// The background open: what it reports on the GUI thread, the same session
// as the direct open; a cancel, or a close while it runs, ends it closed.
TEST(PlaybackCoordinator, backgroundOpen_reportsProgressThenOpensAsTheDirectOpen)
{
    coreApp();
    QTemporaryDir tmp;
    sessionWithRows(tmp.path(), 5000);
    std::vector<QString> status;   // before the player: it reports its close as it goes
    std::vector<bool> sessions;
    qint64 lastDone = -1, lastTotal = -1;
    int finished = 0;
    bool finishedOk = false;
    PlaybackCoordinator pc;
    QObject::connect(&pc, &PlaybackCoordinator::statusMessage, [&](const QString& m) { status.push_back(m); });
    QObject::connect(&pc, &PlaybackCoordinator::sessionChanged, [&](bool open) { sessions.push_back(open); });
    // These connections name no receiver, so Qt calls the lambdas directly in the emitting thread.
    // They change plain locals that the test reads without a lock, which works if the player emits
    // on the test's thread and not on the open thread.
    QObject::connect(&pc, &PlaybackCoordinator::openProgress, [&](qint64 done, qint64 total) {
        EXPECT_GE(done, lastDone);
        lastDone = done;
        lastTotal = total;
    });
    QObject::connect(&pc, &PlaybackCoordinator::openFinished, [&](bool ok, const QString& error) {
        ++finished;
        finishedOk = ok;
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    });
    // A true result means just that the open has started. Success or failure comes later through
    // openFinished.
    ASSERT_TRUE(pc.beginOpenSession(tmp.path()));
    EXPECT_TRUE(pc.isOpening());
    EXPECT_FALSE(pc.beginOpenSession(tmp.path()));   // one at a time
    EXPECT_FALSE(pc.isOpen());                        // nothing arrives before the event loop runs
    ASSERT_TRUE(waitUntil([&] { return finished > 0; }));
    EXPECT_TRUE(finishedOk);
    EXPECT_FALSE(pc.isOpening());
    EXPECT_GT(lastTotal, 0);
    EXPECT_EQ(lastDone, lastTotal);
    EXPECT_TRUE(pc.isOpen());
    EXPECT_EQ(pc.frameCount(), 5000);
    // Row 4999 lies 4999 x 10 ms after row 0.
    EXPECT_EQ(pc.totalMs(), 49990);
    // Exactly one change is reported. No session was open before, so no close comes first.
    EXPECT_EQ(sessions, std::vector<bool>{true});
    EXPECT_EQ(status.back(), QStringLiteral("[playback] 已打开: %1 (120 Hz, 5000 帧)").arg(tmp.path()));
    // Reaching the last row shows that the row index built in the background is usable by the
    // player afterwards.
    pc.seek(4999);
    EXPECT_EQ(pc.currentIndex(), 4999);
}

TEST(PlaybackCoordinator, backgroundOpenCancelledOrClosed_endsClosedWithTheCancelText)
{
    coreApp();
    QTemporaryDir tmp;
    sessionWithRows(tmp.path(), 5000);
    const QString cancelled = QStringLiteral("已取消打开回放会话:\n%1").arg(QDir::toNativeSeparators(tmp.path()));
    // Both ways of ending an open must give the same error text and the same closed state. They
    // differ in when the caller may count on the report.
    for (const bool byClose : {false, true}) {
        SCOPED_TRACE(byClose ? "closed" : "cancelled");
        std::vector<QString> status;   // before the player: it reports its close as it goes
        std::vector<bool> sessions;
        std::vector<QString> errors;
        PlaybackCoordinator pc;
        ASSERT_TRUE(pc.openSession(tmp.path()));   // a session already open is closed by the new open
        // Connected after the direct open, so its sessionChanged(true) is not recorded. The final
        // check that no true was seen depends on this order.
        QObject::connect(&pc, &PlaybackCoordinator::statusMessage, [&](const QString& m) { status.push_back(m); });
        QObject::connect(&pc, &PlaybackCoordinator::sessionChanged, [&](bool open) { sessions.push_back(open); });
        QObject::connect(&pc, &PlaybackCoordinator::openFinished, [&](bool ok, const QString& error) {
            EXPECT_FALSE(ok);
            errors.push_back(error);
        });
        ASSERT_TRUE(pc.beginOpenSession(tmp.path()));
        // The old session is gone as soon as the new open starts, not when it ends.
        EXPECT_FALSE(pc.isOpen());
        if (byClose) {
            pc.closeSession();   // reported at once
        } else {
            pc.cancelOpen();
            ASSERT_TRUE(waitUntil([&] { return !errors.empty(); }));
        }
        spinFor(50);   // nothing more arrives from the open thread
        // Exactly one result is expected. A second entry would mean that the abandoned open still
        // reported after its cancel.
        EXPECT_EQ(errors, std::vector<QString>{cancelled});
        EXPECT_FALSE(pc.isOpening());
        EXPECT_FALSE(pc.isOpen());
        EXPECT_EQ(pc.frameCount(), 0);
        ASSERT_FALSE(status.empty());
        // Searched for instead of compared with the last entry, because closing sessions puts
        // other messages around it.
        EXPECT_TRUE(std::find(status.begin(), status.end(), cancelled) != status.end());
        ASSERT_FALSE(sessions.empty());
        EXPECT_FALSE(sessions.back());
        EXPECT_TRUE(std::find(sessions.begin(), sessions.end(), true) == sessions.end());
    }
}

TEST(PlaybackCoordinator, openStuckOnItsFiles_cancelEndsItAndTheNextOpenRuns)
{
    coreApp();
    QTemporaryDir stuck, good;
    sessionWithRows(stuck.path(), 5);
    writeFile(QDir(stuck.path()).filePath(QStringLiteral("session.json")), R"({"nominal_hz":120})");
    sessionWithRows(good.path(), 30);
    std::vector<std::pair<bool, QString>> results;   // before the player: it reports its close as it goes
    PlaybackCoordinator pc;
    QObject::connect(&pc, &PlaybackCoordinator::openFinished,
                     [&](bool ok, const QString& error) { results.emplace_back(ok, error); });
    // The manifest's read waits, as on a share that stopped answering.
    HeldSessionJson held(stuck.path());
    ASSERT_TRUE(held.made);
    ASSERT_TRUE(pc.beginOpenSession(stuck.path()));
    // Gives the open thread time to reach the held read. Still opening afterwards shows that it is
    // waiting there, so the cancel is tried on a blocked thread and not on one about to finish.
    spinFor(100);
    ASSERT_TRUE(pc.isOpening());
    pc.cancelOpen();
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    EXPECT_EQ(results[0], std::make_pair(false, CsvSessionReader::cancelledText(stuck.path())));
    EXPECT_FALSE(pc.isOpening());

    // The thread still waits; the next open runs all the same.
    results.clear();
    ASSERT_TRUE(pc.beginOpenSession(good.path()));
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    EXPECT_TRUE(results[0].first) << results[0].second.toStdString();
    EXPECT_EQ(pc.frameCount(), 30);
    // Released after the second open has finished, which proves that the second did not depend on
    // the first thread ending.
    ASSERT_TRUE(held.release());

    // A FIFO named like the position file is refused at once in the background too.
    QTemporaryDir fifoDir;
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifoDir.filePath(QStringLiteral("joints_position.csv"))), 0600), 0);
    results.clear();
    // The start succeeds even for a folder that will be refused, so the reason has to be read from
    // openFinished.
    ASSERT_TRUE(pc.beginOpenSession(fifoDir.path()));
    ASSERT_TRUE(waitUntil([&] { return !results.empty(); }));
    EXPECT_FALSE(results[0].first);
    EXPECT_TRUE(results[0].second.startsWith(QStringLiteral("joints_position.csv 不是普通文件"))) << results[0].second.toStdString();
}

TEST(PlaybackCoordinator, destroyedWhileItsOpenIsStuck_endsWithoutWaitingForIt)
{
    coreApp();
    QTemporaryDir stuck;
    sessionWithRows(stuck.path(), 5);
    writeFile(QDir(stuck.path()).filePath(QStringLiteral("session.json")), R"({"nominal_hz":120})");
    // Declared outside the inner block so that the read is still held while the player is
    // destroyed. Moving it inside would release the hold first and leave nothing to test.
    HeldSessionJson held(stuck.path());
    ASSERT_TRUE(held.made);
    {
        PlaybackCoordinator pc;
        ASSERT_TRUE(pc.beginOpenSession(stuck.path()));
        spinFor(100);
        ASSERT_TRUE(pc.isOpening());
    }   // a bounded wait, then the thread is left to finish on its own
    ASSERT_TRUE(held.release());
    // Lets the released thread run to its end while the test is alive, so a late use of the
    // destroyed player would happen here.
    spinFor(100);
}

TEST(RecordThenPlay, csvAndBvhTogether_distinctFoldersAndJointsRestored)
{
    coreApp();
    QTemporaryDir tmp;
    CsvRecordService csv;
    BvhRecordService bvh;
    // Both recorders get the same parent folder on purpose, since their session folders must not
    // collide even when started together.
    csv.setOutputDir(tmp.path());
    bvh.setOutputDir(tmp.path());
    QString csvDir, bvhDir;
    QObject::connect(&csv, &CsvRecordService::recordingFinished, [&](int, const QString& d, bool) { csvDir = d; });
    QObject::connect(&bvh, &BvhRecordService::recordingFinished, [&](int, const QString& d, bool) { bvhDir = d; });
    csv.startRecording();
    bvh.startRecording();
    ASSERT_TRUE(waitUntil([&] { return csv.isRecording() && bvh.isRecording(); }));
    std::vector<HandFrameSnapshot> sent;
    for (int i = 0; i < 20; ++i) {
        for (int hand = 0; hand < 2; ++hand) {
            // The hands go in alternately, so hand h of row i is at sent[i * 2 + h]. Their
            // timestamps differ by 1 ns and they share a frame index, and the recorder must join
            // each pair: 40 snapshots become 20 rows.
            sent.push_back(fkHand(hand, i * 0.2, 100 + i, 5'000'000'000 + i * 8'333'333 + hand));
            csv.onWorkerFrame(sent.back());
            bvh.onWorkerFrame(sent.back());
        }
    }
    ASSERT_TRUE(csv.stopAndWait(5000));
    ASSERT_TRUE(bvh.stopAndWait(5000));
    // Stopping is not enough to know the folders. The paths arrive with recordingFinished, which
    // may need the event loop to run.
    ASSERT_TRUE(waitUntil([&] { return !csvDir.isEmpty() && !bvhDir.isEmpty(); }));
    EXPECT_NE(csvDir, bvhDir);

    PlaybackCoordinator pc;
    std::vector<std::pair<HandFrameSnapshot, HandFrameSnapshot>> played;
    QObject::connect(&pc, &PlaybackCoordinator::frameReady,
                     [&](const HandFrameSnapshot& l, const HandFrameSnapshot& r, std::uint8_t flags) {
                         EXPECT_EQ(flags, 3);
                         played.emplace_back(l, r);
                     });
    QString error;
    ASSERT_TRUE(pc.openSession(csvDir, &error)) << error.toStdString();
    ASSERT_EQ(pc.frameCount(), 20);
    for (int i = 0; i < 20; ++i)
        pc.seek(i);
    ASSERT_EQ(played.size(), 20u);
    for (int i = 0; i < 20; ++i) {
        for (int hand = 0; hand < 2; ++hand) {
            const HandFrameSnapshot& in = sent[i * 2 + hand];
            const HandFrameSnapshot& out = hand == 0 ? played[i].first : played[i].second;
            EXPECT_EQ(out.frameIndex, in.frameIndex);
            // Joint 0 is skipped because the file does not hold it. The other positions come back
            // relative to it, so the input's joint 0 is subtracted before comparing.
            for (int j = 1; j < 21; ++j) {
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(out.jointPos[j][c], in.jointPos[j][c] - in.jointPos[0][c], 2e-6);
                // A quaternion and its negative describe the same rotation, so the absolute dot
                // product is compared with 1 instead of comparing the components.
                double dot = 0;
                for (int c = 0; c < 4; ++c)
                    dot += double(out.jointQuat[j][c]) * in.jointQuat[j][c];
                ASSERT_NEAR(std::abs(dot), 1.0, 1e-5) << "row " << i << " joint " << j;
            }
            // Tips are compared without subtracting joint 0, unlike the joints. Positions are
            // checked for valid tips alone, since an invalid one has no position to restore.
            for (int t = 0; t < 6; ++t) {
                EXPECT_EQ(out.sensorValid[t], in.sensorValid[t]);
                if (in.sensorValid[t]) {
                    EXPECT_NEAR(out.sensorPos[t][1], in.sensorPos[t][1], 2e-6);
                }
            }
        }
    }
    // A BVH folder is refused by the player.
    EXPECT_FALSE(pc.openSession(bvhDir, &error));
    // This is the text for a manifest that lists BVH files, not the one for a folder with stray
    // BVH files and no position file, so the recorder's own manifest must identify the session.
    EXPECT_TRUE(error.startsWith(QStringLiteral("当前仅支持 CSV 回放，该目录是 BVH 会话:"))) << error.toStdString();
}
