// CSV recording: the session writer driven directly against golden files, the
// record service end to end on its writer thread with temporary folders, and
// the locale-free number text. Qt runs headless with a QCoreApplication.
#include "CsvRecordService.h"
#include "CsvSessionReader.h"
#include "CsvSessionWriter.h"
#include "OutputFrame.h"
#include "PlaybackCoordinator.h"
#include "RecordNumberText.h"
#include "RecorderQueue.h"
#include "RecordingSessionFolder.h"
#include "TestApp.h"
#include "Wait.h"
#include "rec_test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <limits>
#include <cstdlib>

using namespace orv;
using namespace orv::rectest;
using namespace orv::testsupport;

namespace {

// The golden folder comes from a compile-time definition, so the tests find it whatever the
// working directory is. The order of the file names below matters: the tests index tables of
// headers and column counts by the same 0, 1, 2.
const QString kGoldenDir = QStringLiteral(ORV_REC_GOLDEN_DIR "/csv_session");
const char* const kCsvFiles[3] = {"joints_position.csv", "joints_orientation.csv", "tips_trajectory.csv"};

// Left and right in step, then a left frame without a skeleton, then a burst
// of left frames with no right partner (the last with a negative frame number).
std::vector<HandFrameSnapshot> goldenFrames()
{
    // Six snapshots give five rows: frames 10 (left) and 12 (right) share the first row, and the
    // four later left frames take one row each. Adding or reordering a frame changes the golden
    // files and the literal row tables in the tests that read this session.
    std::vector<HandFrameSnapshot> v;
    v.push_back(fkHand(0, 0.0, 10, 1000000000));
    v.push_back(fkHand(1, 0.1, 12, 1000000500));
    HandFrameSnapshot noIk = fkHand(0, 0.2, 11, 1008333333);
    noIk.ikValid = 0;
    v.push_back(noIk);
    v.push_back(fkHand(0, 0.3, 13, 1016666666));
    v.push_back(fkHand(0, 0.4, 14, 1025000000));
    v.push_back(fkHand(0, 0.5, -5, 1033333333));
    return v;
}

// Runs each snapshot through the root-relative step and the CSV row step, then through the writer,
// as the other writer tests do. The checks are EXPECT and not ASSERT because an ASSERT can only
// return from a void function, and this one returns the folder.
QString writeGoldenSession(const QString& dir)
{
    CsvSessionWriter w;
    QString error;
    EXPECT_TRUE(w.openInFolder(dir, &error)) << error.toStdString();
    for (const HandFrameSnapshot& s : goldenFrames())
        w.addRow(makeCsvRow(makeRootRelativeFrame(s, kCoordModeInertial)));
    w.writePairedRows(true);
    // The output files are read back only after close, since rows may still sit in the writer's
    // buffers until then.
    EXPECT_TRUE(w.close(&error)) << error.toStdString();
    return dir;
}

// A file that ends in a line break splits into one extra empty piece, which is dropped here:
// "a\nb\n" gives two lines, not three. Only one piece goes, so a blank line inside or before the
// end still counts, and empty input gives an empty list.
QList<QByteArray> lines(const QByteArray& bytes)
{
    QList<QByteArray> l = bytes.split('\n');
    if (!l.isEmpty() && l.back().isEmpty())
        l.pop_back();
    return l;
}

// Switches both the C library and Qt to a comma as decimal point for as long as the object lives.
// The setting is process-wide, so it has to be undone before the next test formats or parses a
// number.
class CommaLocale {
public:
    // A German locale from the system or generated into a temporary LOCPATH.
    bool activate(QString* why)
    {
        // setlocale returns null and leaves the locale unchanged when the name is not installed,
        // so the slower route through localedef is taken only then.
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
            if (!m_dir.isValid()) {
                *why = QStringLiteral("no temporary folder");
                return false;
            }
            // The call blocks until localedef has finished. Its exit code only goes into the
            // message; whether the locale can be used is decided by the second setlocale.
            const int rc = QProcess::execute(QStringLiteral("localedef"),
                                             {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                              QStringLiteral("UTF-8"), m_dir.filePath(QStringLiteral("de_DE.UTF-8"))});
            ::setenv("LOCPATH", QFile::encodeName(m_dir.path()).constData(), 1);
            // LOCPATH has to be set before this second try, because the C library looks there for
            // the compiled locale when setlocale runs.
            if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
                *why = QStringLiteral("no de_DE.UTF-8 locale (localedef exit %1)").arg(rc);
                ::unsetenv("LOCPATH");
                return false;
            }
        }
        char buf[16];
        // A successful setlocale does not prove that the decimal point changed, so 0.5 is printed
        // and must come out as "0,5". Without this check the test could pass under a locale that
        // still writes a point.
        std::snprintf(buf, sizeof buf, "%.1f", 0.5);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        if (QByteArray(buf) != "0,5") {
            *why = QStringLiteral("locale active but printf gives %1").arg(QLatin1String(buf));
            return false;
        }
        return true;
    }
    // Also runs after a failed activate, so a half-made switch is undone too. The body runs before
    // m_dir is destroyed, so the process has left the generated locale by the time its folder is
    // deleted.
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        QLocale::setDefault(QLocale::c());
    }

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST(CsvSessionWriter, headersAndRows_haveFixedColumnCounts)
{
    // Each count is the leading columns plus both hands: positions 4 + 2 * 20 joints * 3 = 124,
    // orientations 2 + 2 * 20 * 4 = 162, tips 2 + 2 * 6 sensors * 7 = 86.
    const int expected[3] = {124, 162, 86};
    const QByteArray headers[3] = {CsvSessionWriter::positionHeader(), CsvSessionWriter::orientationHeader(),
                                   CsvSessionWriter::tipsHeader()};
    QTemporaryDir tmp;
    writeGoldenSession(tmp.path());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(headers[i].count(',') + 1, expected[i]);
        EXPECT_TRUE(headers[i].endsWith('\n'));
        const QList<QByteArray> l = lines(readAll(tmp.filePath(QLatin1String(kCsvFiles[i]))));
        // One header and the five golden rows. This is an ASSERT because the line loop below would
        // otherwise report on a file already known to be wrong.
        ASSERT_EQ(l.size(), 6) << kCsvFiles[i];
        for (const QByteArray& line : l) {
            EXPECT_EQ(line.count(',') + 1, expected[i]);
            EXPECT_FALSE(line.contains('\r'));
            EXPECT_FALSE(line.contains(' '));
        }
    }
    EXPECT_TRUE(headers[0].startsWith("timestamp_ns,output_seq,frame_index,flags,L_j00_pos_x,L_j00_pos_y"));
    EXPECT_TRUE(headers[0].endsWith(",R_j19_pos_z\n"));
    EXPECT_TRUE(headers[2].endsWith(",R_tip_forearm_quat_z\n"));
}

TEST(CsvSessionWriter, goldenFrames_giveExactBytes)
{
    QTemporaryDir tmp;
    writeGoldenSession(tmp.path());
    // With this environment variable set, the run replaces the golden files by what the writer
    // just produced and then compares them with themselves. The resulting diff is therefore the
    // only check on such a run.
    const bool update = qEnvironmentVariableIsSet("ORV_REC_UPDATE_GOLDEN");
    for (const char* name : kCsvFiles) {
        const QByteArray actual = readAll(tmp.filePath(QLatin1String(name)));
        const QString goldenPath = kGoldenDir + QLatin1Char('/') + QLatin1String(name);
        if (update) {
            QDir().mkpath(kGoldenDir);
            // The file object lives only inside this block. Its destructor flushes and closes it,
            // so the comparison after the block reads the complete new bytes.
            QFile f(goldenPath);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(actual);
        }
        EXPECT_EQ(actual, readAll(goldenPath)) << name;
    }
}

TEST(CsvSessionWriter, pairingAndBurst_flagsSequenceAndFrameIndex)
{
    QTemporaryDir tmp;
    writeGoldenSession(tmp.path());
    const QList<QByteArray> l = lines(readAll(tmp.filePath(QStringLiteral("joints_position.csv"))));
    // seq, flags, frame_index, timestamp of every row.
    struct Want {
        const char* ts;
        const char* seq;
        const char* frame;
        const char* flags;
    };
    // The first row shows how a pair is merged: the left frame has stamp 1000000000 and index 10,
    // the right one 1000000500 and index 12. The row carries the older stamp, the larger index and
    // flags 3, which is 1 for left plus 2 for right.
    const Want want[5] = {{"1000000000", "1", "12", "3"}, {"1008333333", "2", "11", "1"},
                          {"1016666666", "3", "13", "1"}, {"1025000000", "4", "14", "1"},
                          {"1033333333", "5", "-5", "1"}};
    for (int r = 0; r < 5; ++r) {
        const QList<QByteArray> f = l[r + 1].split(',');
        EXPECT_EQ(f[0], want[r].ts) << r;
        EXPECT_EQ(f[1], want[r].seq) << r;
        EXPECT_EQ(f[2], want[r].frame) << r;
        EXPECT_EQ(f[3], want[r].flags) << r;
    }
    // Row 2 has no skeleton: zeros, identity rotations, but real tips.
    const QList<QByteArray> pos = l[2].split(',');
    // Columns 4 to 63 are the left hand's 20 joints with three coordinates each; the right hand
    // starts at column 64.
    for (int i = 4; i < 64; ++i)
        EXPECT_EQ(pos[i], "0.000000");
    const QList<QByteArray> rot = lines(readAll(tmp.filePath(QStringLiteral("joints_orientation.csv"))))[2].split(',');
    // The orientation file has two leading columns, so column 2 is the first component of the
    // first quaternion. It is the scalar part, which is why the identity reads 1 here and 0 in the
    // next column.
    EXPECT_EQ(rot[2], "1.000000");
    EXPECT_EQ(rot[3], "0.000000");
    const QList<QByteArray> tips = lines(readAll(tmp.filePath(QStringLiteral("tips_trajectory.csv"))))[2].split(',');
    EXPECT_NE(tips[2], "nan");
    // Each sensor takes seven columns, three for position and four for rotation, after the two
    // leading ones. Sensor 2 of the left hand starts at 2 + 14 = 16, and the right hand follows
    // six left sensors at 2 + 42 = 44.
    EXPECT_EQ(tips[2 + 2 * 7], "nan");      // middle sensor invalid
    EXPECT_EQ(tips[2 + 6 * 7], "nan");      // right hand absent
}

TEST(CsvSessionWriter, handFallingBehind_timestampsNeverGoBack)
{
    // The left glove streams 8 frames before the right glove's worker, stamped
    // 5 ns after each left frame, hands over its 8 at once: five left rows go
    // alone, then pairs and right rows alone would carry older stamps.
    QTemporaryDir tmp;
    CsvSessionWriter w;
    QString error;
    ASSERT_TRUE(w.openInFolder(tmp.path(), &error)) << error.toStdString();
    // The outer loop runs over the hands, so all eight left frames arrive before the first right
    // one. Swapping the loops would deliver neat pairs and leave the late hand untested.
    for (int hand = 0; hand < 2; ++hand) {
        for (int i = 0; i < 8; ++i)
            w.addRow(makeCsvRow(makeRootRelativeFrame(fkHand(hand, 0.1 * i, 10 + i, 100 * (i + 1) + 5 * hand),
                                                      kCoordModeInertial)));
    }
    ASSERT_TRUE(w.close(&error)) << error.toStdString();
    const QList<QByteArray> l = lines(readAll(tmp.filePath(QStringLiteral("joints_position.csv"))));
    // timestamp, frame_index, flags of every row: pairing and frames as before.
    const char* const want[][3] = {{"100", "10", "1"}, {"200", "11", "1"}, {"300", "12", "1"}, {"400", "13", "1"},
                                   {"500", "14", "1"}, {"500", "15", "3"}, {"500", "16", "3"}, {"500", "17", "3"},
                                   {"500", "13", "2"}, {"505", "14", "2"}, {"605", "15", "2"}, {"705", "16", "2"},
                                   {"805", "17", "2"}};
    ASSERT_EQ(l.size(), qsizetype(std::size(want)) + 1);
    for (std::size_t r = 0; r < std::size(want); ++r) {
        const QList<QByteArray> f = l[qsizetype(r) + 1].split(',');
        EXPECT_EQ(f[0], want[r][0]) << r;
        EXPECT_EQ(f[2], want[r][1]) << r;
        EXPECT_EQ(f[3], want[r][2]) << r;
    }
    // The other two files carry the same stamps.
    for (int file = 1; file < 3; ++file) {
        const QList<QByteArray> o = lines(readAll(tmp.filePath(QLatin1String(kCsvFiles[file]))));
        ASSERT_EQ(o.size(), l.size());
        for (qsizetype r = 1; r < o.size(); ++r)
            EXPECT_EQ(o[r].split(',')[0], l[r].split(',')[0]) << kCsvFiles[file] << " row " << r;
    }
}

TEST(CsvSessionWriter, commaDecimalLocale_writesAndReadsSameBytes)
{
    QTemporaryDir plain;
    // Written before the locale changes, so this copy is the reference the comma-locale copy has
    // to match byte for byte.
    writeGoldenSession(plain.path());
    CommaLocale locale;
    QString why;
    // A machine may have neither the locale nor localedef, and that says nothing about the writer,
    // so the test is skipped and not failed.
    if (!locale.activate(&why))
        GTEST_SKIP() << "comma-decimal locale unavailable: " << why.toStdString();
    QTemporaryDir tmp;
    writeGoldenSession(tmp.path());
    for (const char* name : kCsvFiles)
        EXPECT_EQ(readAll(tmp.filePath(QLatin1String(name))), readAll(plain.filePath(QLatin1String(name)))) << name;
    // The comma locale is still active here, so the reader is tested under it as well.
    CsvSessionReader reader;
    ASSERT_TRUE(reader.open(tmp.path(), &why)) << why.toStdString();
    CsvPlaybackRow row;
    ASSERT_TRUE(reader.readRow(&row));
    const OutputFrame expect = makeRootRelativeFrame(goldenFrames()[0], kCoordModeInertial);
    // File joint i corresponds to wristRel[i + 1], because entry 0 is not among the 20 written
    // joints. Six decimals round by at most 0.0000005, which the tolerance of 0.000001 covers.
    EXPECT_NEAR(row.joints[0].pos[0][0], expect.wristRel[1].pos[0], 1e-6);
    EXPECT_NEAR(row.joints[0].quat[3][1], expect.wristRel[4].quat[1], 1e-6);
}

TEST(CsvSessionWriter, sessionJson_handModeOnlyAfterRows)
{
    QTemporaryDir tmp;
    CsvSessionWriter w;
    QString error;
    ASSERT_TRUE(w.openInFolder(tmp.path(), &error));
    // Reads the file anew on each call, so the same lambda shows the manifest as it is after
    // opening and again after closing.
    auto manifest = [&] {
        return QJsonDocument::fromJson(readAll(tmp.filePath(QStringLiteral("session.json")))).object();
    };
    EXPECT_FALSE(manifest().contains(QStringLiteral("hand_mode")));
    EXPECT_EQ(manifest().value(QStringLiteral("format_version")).toString(), QStringLiteral("3"));
    w.addRow(makeCsvRow(makeRootRelativeFrame(fkHand(1, 0, 1, 5), 1)));
    ASSERT_TRUE(w.close(&error));
    const QJsonObject o = manifest();
    // Only a right-hand frame was added, so the mode comes from the rows actually seen. It cannot
    // be known when the folder is opened, and close has to write the manifest a second time.
    EXPECT_EQ(o.value(QStringLiteral("hand_mode")).toString(), QStringLiteral("right"));
    EXPECT_EQ(o.value(QStringLiteral("nominal_hz")).toInt(), 120);
    EXPECT_EQ(o.value(QStringLiteral("delay_ns")).toInt(), 25000000);
    EXPECT_EQ(o.value(QStringLiteral("files")).toArray().size(), 3);
}

// The three files of a session hold the same whole rows: as many lines each,
// the last one ended, every line with its file's field count and the same
// output_seq on line n of each file. Returns the row count (-1 on a mismatch).
static int checkCommonWholeRows(const QString& dir)
{
    const int fields[3] = {CsvSessionWriter::kPositionColumns, CsvSessionWriter::kOrientationColumns,
                           CsvSessionWriter::kTipsColumns};
    QList<QByteArray> files[3];
    for (int i = 0; i < 3; ++i) {
        const QByteArray bytes = readAll(QDir(dir).filePath(QLatin1String(kCsvFiles[i])));
        EXPECT_TRUE(bytes.endsWith('\n')) << kCsvFiles[i] << " ends in a torn line";
        files[i] = lines(bytes);
        for (qsizetype n = 0; n < files[i].size(); ++n)
            EXPECT_EQ(files[i][n].count(',') + 1, fields[i]) << kCsvFiles[i] << " line " << n;
    }
    if (files[1].size() != files[0].size() || files[2].size() != files[0].size()) {
        // An ASSERT would not compile in a function that returns int, so the failure is recorded
        // by hand. Returning here also keeps the loop below from indexing past the end of a
        // shorter file.
        ADD_FAILURE() << "line counts " << files[0].size() << " " << files[1].size() << " " << files[2].size();
        return -1;
    }
    // Starts at 1 to skip the header. Comparing the sequence with the line number proves more than
    // equality between files: it starts at 1 and has no gap or repeat.
    for (qsizetype n = 1; n < files[0].size(); ++n) {
        const QByteArray seq = files[0][n].split(',')[1];
        EXPECT_EQ(seq, QByteArray::number(n)) << "line " << n;
        EXPECT_EQ(files[1][n].split(',')[1], seq) << "line " << n;
        EXPECT_EQ(files[2][n].split(',')[1], seq) << "line " << n;
    }
    return int(files[0].size()) - 1;
}

TEST(CsvSessionWriter, fileSizeLimitHit_cutsTheFilesBackToTheirLastCommonRow)
{
    QTemporaryDir tmp;
    CsvSessionWriter w;
    QString error;
    ASSERT_TRUE(w.openInFolder(tmp.path(), &error));
    // A full disk, simulated by the file size limit (EFBIG instead of SIGXFSZ):
    // the orientation file, with the longest lines, fills first and mid-line.
    constexpr rlim_t kLimit = 400 * 1024;
    // Set only after openInFolder, so the headers and the first manifest are written without a
    // limit and the failure falls among the rows.
    FileSizeCap cap(kLimit);
    ASSERT_TRUE(cap.active());
    const HandFrameSnapshot left = fkHand(0, 0.3, 1, 1000);
    const HandFrameSnapshot right = fkHand(1, 0.3, 1, 1000);
    // An orientation row has 160 numbers of at least nine bytes with their commas, so over 1400
    // bytes. The limit is reached after fewer than 300 rows, and 1500 is just an upper bound that
    // ends the loop if no failure is reported.
    for (int i = 0; i < 1500 && !w.failed(); ++i) {
        HandFrameSnapshot l = left, r = right;
        // Both hands get the same stamp, and a new one each round, so every round yields one
        // paired row.
        l.timestampNs = r.timestampNs = 1000000 + i;
        w.addRow(makeCsvRow(makeRootRelativeFrame(l, 1)));
        w.addRow(makeCsvRow(makeRootRelativeFrame(r, 1)));
        // Rows collect in memory, and this loop has to flush them itself. The failure therefore
        // shows up at a flush or at close, not at the addRow that made the row.
        if (w.anyBufferFull())
            w.flushBuffers();
    }
    // Closed while the limit still holds, so leftover buffers cannot slip through after a failure.
    // The result is kept and checked after the limit is lifted, because the limit applies to the
    // whole process.
    const bool closed = w.close(&error);
    cap.restore();
    EXPECT_FALSE(closed);
    EXPECT_TRUE(error.startsWith(QStringLiteral("写入 joints_orientation.csv 失败"))) << error.toStdString();
    // The error says what was kept.
    EXPECT_TRUE(error.endsWith(QStringLiteral("三个文件已截回到完整的 %1 行").arg(w.rowsWritten())))
        << error.toStdString();
    EXPECT_LE(QFileInfo(tmp.filePath(QStringLiteral("joints_orientation.csv"))).size(), qint64(kLimit));
    const int rows = checkCommonWholeRows(tmp.path());
    EXPECT_GT(rows, 100);
    EXPECT_EQ(rows, w.rowsWritten());
    const QJsonObject o = QJsonDocument::fromJson(readAll(tmp.filePath(QStringLiteral("session.json")))).object();
    // The manifest is completed even though the take failed; the reader check below relies on a
    // session that can be opened.
    EXPECT_EQ(o.value(QStringLiteral("hand_mode")).toString(), QStringLiteral("both"));
    CsvSessionReader reader;
    QString why;
    ASSERT_TRUE(reader.open(tmp.path(), &why)) << why.toStdString();
    EXPECT_EQ(reader.rowCount(), rows);
}

TEST(CsvRecordService, diskFillsMidTake_sessionOpensAndPlaysToItsLastRow)
{
    coreApp();
    QTemporaryDir tmp;
    CsvRecordService svc;
    RecordRun run;
    watch(svc, run);
    svc.setOutputDir(tmp.path());
    svc.startRecording();
    ASSERT_TRUE(waitUntil([&] { return svc.isRecording(); }));
    // The take is open (manifest and headers written); then the disk fills.
    FileSizeCap cap(300 * 1024);
    ASSERT_TRUE(cap.active());
    for (int i = 0; i < 20000 && !run.finished; ++i) {
        // Widened to 64 bits before multiplying: in plain int the product would overflow from i =
        // 258 on. The step is one period at 120 Hz, and the right glove follows 1000 ns later.
        const std::int64_t ts = 1'000'000'000 + std::int64_t(i) * 8'333'333;
        svc.onWorkerFrame(fkHand(0, i * 0.01, i, ts));
        svc.onWorkerFrame(fkHand(1, i * 0.01, i, ts + 1000));
        if (i % 200 == 199)
            spinFor(50);   // the writer ends the take by itself
    }
    ASSERT_TRUE(waitUntil([&] { return run.finished; }));
    cap.restore();
    EXPECT_FALSE(run.ok);
    ASSERT_FALSE(run.dir.isEmpty());
    EXPECT_GT(run.count, 100);
    // The run log says what failed and how many rows were kept.
    const QString failed = QStringLiteral("CSV 录制失败: ");
    const auto it = std::find_if(run.messages.begin(), run.messages.end(),
                                 [&](const QString& m) { return m.startsWith(failed); });
    // Has to be an ASSERT, since the next line dereferences the iterator.
    ASSERT_NE(it, run.messages.end());
    EXPECT_TRUE(it->endsWith(QStringLiteral("完整的 %1 行").arg(run.count))) << it->toStdString();
    EXPECT_EQ(checkCommonWholeRows(run.dir), run.count);

    PlaybackCoordinator pc;
    QString error;
    ASSERT_TRUE(pc.openSession(run.dir, &error)) << error.toStdString();
    ASSERT_EQ(pc.frameCount(), run.count);
    std::vector<std::int64_t> shown;
    bool finished = false;
    // Connected before seek, because seek itself emits the row it lands on, and that row is
    // counted below.
    QObject::connect(&pc, &PlaybackCoordinator::frameReady,
                     [&](const HandFrameSnapshot& l, const HandFrameSnapshot&, std::uint8_t flags) {
                         EXPECT_EQ(flags, 3);
                         shown.push_back(l.timestampNs);
                     });
    QObject::connect(&pc, &PlaybackCoordinator::playbackFinished, [&] { finished = true; });
    // Rows are numbered from 0, so the last five are count - 5 to count - 1. Starting there
    // reaches the final row without playing the whole take in real time.
    pc.seek(run.count - 5);
    pc.play();
    ASSERT_TRUE(waitUntil([&] { return finished; }));
    EXPECT_TRUE(pc.isAtEnd());
    ASSERT_EQ(shown.size(), 5u);   // the seek's row, then the four after it
    const QList<QByteArray> pos = lines(readAll(QDir(run.dir).filePath(QStringLiteral("joints_position.csv"))));
    EXPECT_EQ(shown.back(), pos.back().split(',')[0].toLongLong());
}

TEST(RecordingSessionFolder, sameSecond_getsSuffixedFolders)
{
    QTemporaryDir tmp;
    // The time is passed in as a fixed value, so all three calls collide for certain and do not
    // depend on how fast the loop runs.
    const QDateTime at(QDate(2024, 5, 1), QTime(14, 3, 59));
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        QString path, error;
        // Neither "rec" nor "deeper" exists at first, so the first call also has to create the
        // missing parents.
        ASSERT_TRUE(createSessionFolder(tmp.filePath(QStringLiteral("rec/deeper")), at, &path, &error));
        names << QFileInfo(path).fileName();
    }
    EXPECT_EQ(names, (QStringList{"20240501_140359", "20240501_140359_2", "20240501_140359_3"}));
    QString path, error;
    // A plain file stands where a folder is needed. This fails for every user, whereas a folder
    // without write permission would not stop root.
    QFile blocker(tmp.filePath(QStringLiteral("file")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(createSessionFolder(tmp.filePath(QStringLiteral("file/sub")), at, &path, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法创建"))) << error.toStdString();
}

TEST(RecorderQueue, fullQueue_dropsOldestAndCounts)
{
    RecorderQueue q(2048);
    for (int i = 0; i < 2049; ++i) {
        HandFrameSnapshot s;
        s.frameIndex = i;
        q.push(s);
    }
    // Indexes 0 to 2048 are 2049 frames for 2048 places, so frame 0 is given up and 1 becomes the
    // oldest.
    EXPECT_EQ(q.drops(), 1);
    std::vector<HandFrameSnapshot> out;
    ASSERT_TRUE(q.takeAll(out));
    ASSERT_EQ(out.size(), 2048u);
    EXPECT_EQ(out.front().frameIndex, 1);
    EXPECT_EQ(out.back().frameIndex, 2048);
    // Emptied: the next frames reuse the ring and still come out in order.
    out.clear();
    for (int i = 3000; i < 3003; ++i) {
        HandFrameSnapshot s;
        s.frameIndex = i;
        q.push(s);
    }
    ASSERT_TRUE(q.takeAll(out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].frameIndex, 3000);
    EXPECT_EQ(out[2].frameIndex, 3002);
    // An empty queue is reported by the return value, so a caller can tell that there is nothing
    // to process.
    EXPECT_FALSE(q.takeAll(out));
    q.requestStop();
    EXPECT_FALSE(q.waitForFrames(std::chrono::milliseconds(5000)));   // wakes at once on stop
}

TEST(RecordNumberText, formatAndParse_table)
{
    struct F {
        double v;
        const char* text;
    };
    // The table fixes that a tiny negative keeps its sign after rounding to zero, that the last
    // digit is rounded and not cut (-12.3456789 ends in 79), and that large values are written
    // without an exponent.
    for (const F& f : {F{0.0, "0.000000"}, F{-0.0000004, "-0.000000"}, F{1.5, "1.500000"},
                       F{double(0.1f), "0.100000"}, F{-12.3456789, "-12.345679"}, F{1e7, "10000000.000000"}}) {
        QByteArray out;
        appendFixed(out, f.v, 6);
        EXPECT_EQ(out, QByteArray(f.text));
    }
    // The recorder's own formatter gives the same bytes as the general one,
    // ties (1/128 is 0.0078125) and the far ends of float included.
    auto sameAsGeneral = [](float v) {
        QByteArray general;
        appendFixed(general, double(v), 6);
        // The longest finite float needs 47 characters: a sign, 39 digits, the point and six
        // decimals. writeFixed6 returns the position after its last character, so the length comes
        // from the pointer difference and no terminator is needed.
        char buf[kMaxFixed6Bytes];
        return QByteArray(buf, int(writeFixed6(buf, v) - buf)) == general;
    };
    // Some entries aim at one step each: 0.9999995f rounds up to 1.000000 and so carries into the
    // whole part, 1e-40f is subnormal, and -4e-7f becomes a negative zero. Texts are compared, not
    // values, so NaN can be checked too.
    for (float v : {0.f, -0.f, 1.f / 128, 3.f / 128, -1.f / 128, 4e-7f, -4e-7f, 5e-7f, 1e-40f, -0.999999f,
                    0.9999995f, 16777216.f, 1.7e13f, 1.8e13f, 3.4e38f, -3.4e38f, std::numeric_limits<float>::infinity(),
                    -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_TRUE(sameAsGeneral(v)) << v;
    // A fixed start value makes the sequence the same on each run, so a mismatch can be
    // reproduced. The unsigned arithmetic wraps by definition.
    std::uint32_t bits = 12345;
    int mismatches = 0;
    for (int i = 0; i < 200000; ++i) {
        bits = bits * 1664525u + 1013904223u;
        // Mostly pose-sized numbers, every 16th any bit pattern at all.
        const float v = i % 16 ? float(std::int32_t(bits)) * 1e-9f : std::bit_cast<float>(bits);
        mismatches += !sameAsGeneral(v);
    }
    EXPECT_EQ(mismatches, 0);

    struct P {
        const char* text;
        bool ok;
        double v;
    };
    // The whole field has to be a number: "1,5" and "1.0x" fail and do not yield 1. Infinity and
    // NaN texts are refused as well, which is why missing sensor values have their own test,
    // isNanField.
    for (const P& p : {P{"1.25", true, 1.25}, P{"-0.5", true, -0.5}, P{"+2", true, 2}, P{"1e-3", true, 0.001},
                       P{"", false, 0}, P{"1,5", false, 0}, P{" 1", false, 0}, P{"abc", false, 0},
                       P{"inf", false, 0}, P{"nan", false, 0}, P{"0x10", false, 0}, P{"1.0x", false, 0}}) {
        double v = -99;
        EXPECT_EQ(parseDoubleField(p.text, &v), p.ok) << p.text;
        // The value is compared only on success, so the test promises nothing about what a failed
        // parse leaves in the output.
        if (p.ok) {
            EXPECT_DOUBLE_EQ(v, p.v) << p.text;
        }
    }
    std::int32_t i = 0;
    EXPECT_TRUE(parseInt32Field("-5", &i));
    EXPECT_EQ(i, -5);
    // Beyond the largest 32-bit value, 2147483647, so it has to fail and not wrap round to -1. The
    // next check is the reverse case: -1 must not turn into a huge unsigned number.
    EXPECT_FALSE(parseInt32Field("4294967295", &i));
    std::uint64_t u = 0;
    EXPECT_FALSE(parseUInt64Field("-1", &u));
    EXPECT_TRUE(isNanField("NaN"));
}

TEST(CsvRecordService, idleThenStop_removesTheRowlessSessionNoSlowPassLog)
{
    coreApp();
    QTemporaryDir tmp;
    CsvRecordService svc;
    RecordRun run;
    watch(svc, run);
    const QString storage = tmp.filePath(QStringLiteral("rec"));
    svc.setOutputDir(storage);
    // Kept outside the storage folder, so that the check for an empty storage folder at the end
    // looks at sessions only.
    const QString perfLog = tmp.filePath(QStringLiteral("perf_log.txt"));
    svc.setPerfLogPath(perfLog);
    svc.startRecording();
    ASSERT_TRUE(waitUntil([&] { return svc.isRecording(); }));
    // The folder already exists while recording is under way, so finding none at the end shows
    // that it was removed, not that it was never made.
    ASSERT_EQ(QDir(storage).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 1);
    // Three idle waits of the writer: waiting for frames is not a slow pass.
    spinFor(1200);
    svc.requestStop();
    ASSERT_TRUE(waitUntil([&] { return run.finished; }));
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.count, 0);
    EXPECT_FALSE(QFileInfo::exists(perfLog));
    // No frame came: no folder of header-only files is left to trip over.
    EXPECT_TRUE(run.dir.isEmpty());
    EXPECT_TRUE(QDir(storage).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
    EXPECT_EQ(run.messages.back(), QStringLiteral("CSV 录制结束 rows=0 drops=0 dir="));
}

TEST(CsvRecordService, slowPassEntries_eachEndWithALineBreak)
{
    QTemporaryDir tmp;
    const QString perfLog = tmp.filePath(QStringLiteral("perf_log.txt"));
    const QDateTime at(QDate(2024, 5, 1), QTime(14, 3, 59, 125));
    appendSlowPassEntry(perfLog, at, 9123, 42);
    // The second call must append and not overwrite. Half a second after .125 gives .625, so the
    // milliseconds are checked as well.
    appendSlowPassEntry(perfLog, at.addMSecs(500), 10001, 43);
    EXPECT_EQ(readAll(perfLog), QByteArray("2024-05-01T14:03:59.125 drain iter slow us=9123 seq=42\n"
                                           "2024-05-01T14:03:59.625 drain iter slow us=10001 seq=43\n"));
}

TEST(CsvRecordService, twoGlovesThenRestart_rowsAndDistinctFolders)
{
    coreApp();
    QTemporaryDir tmp;
    CsvRecordService svc;
    RecordRun run;
    watch(svc, run);
    svc.setOutputDir(tmp.path());
    QStringList dirs;
    for (int take = 0; take < 2; ++take) {
        // Clears the finished flag of the previous take. Without this the wait after the second
        // stop would succeed at once and check the old results.
        run = RecordRun{};
        svc.startRecording();
        ASSERT_TRUE(waitUntil([&] { return svc.isRecording(); }));
        for (int i = 0; i < 40; ++i) {
            svc.onWorkerFrame(fkHand(0, i * 0.05, i, 1000000 + i * 8333333));
            svc.onWorkerFrame(fkHand(1, i * 0.05, i, 1000100 + i * 8333333));
        }
        // Stopping straight after the last frame also tests that the frames still queued are
        // written, since all 40 rows are expected. The finished report is waited for separately,
        // because run is filled by that report and not by this call.
        ASSERT_TRUE(svc.stopAndWait(5000));
        ASSERT_TRUE(waitUntil([&] { return run.finished; }));
        EXPECT_TRUE(run.ok);
        EXPECT_EQ(run.count, 40);
        dirs << run.dir;
    }
    // Both takes very likely started within one second; neither overwrote the other.
    EXPECT_NE(dirs[0], dirs[1]);
    for (const QString& d : dirs) {
        // The header plus 40 paired rows. Checking both folders after the second take shows that
        // the first one was left complete.
        EXPECT_EQ(lines(readAll(QDir(d).filePath(QStringLiteral("tips_trajectory.csv")))).size(), 41);
        const QJsonObject o = QJsonDocument::fromJson(readAll(QDir(d).filePath(QStringLiteral("session.json")))).object();
        EXPECT_EQ(o.value(QStringLiteral("hand_mode")).toString(), QStringLiteral("both"));
    }
}
