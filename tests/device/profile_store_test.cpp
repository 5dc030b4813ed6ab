// Drives the profile store against the real hand IK library: binary profiles
// written and decoded by it, plain and broken files, the legacy conversion and
// concurrent edits of one file. Every test works in its own temporary data root.
#include "CoilShiftText.h"
#include "DataPaths.h"
#include "ProfileFileLock.h"
#include "ProfileStore.h"

#include "hand_ik.h"

#include "EnvGuard.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <thread>
#include <vector>

using namespace orv;

namespace {

// Gives each test a fresh data root. Some tests use files directly below it, others take their
// paths from profilePath() and legacyTomlPath().
class ProfileStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_env.set("ORVELLE_DATA_ROOT", m_root.path().toLocal8Bit());
    }

    QString file(const QString& name) const { return m_root.filePath(name); }

    // Writes past the store, so a test can plant plain, broken or old files. A failed ASSERT
    // leaves just this helper; the calling test goes on.
    static void writeBytes(const QString& path, const QByteArray& bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(bytes), bytes.size());
    }

    // A missing file and an empty one both give an empty array, so compare the result with content
    // that is not empty.
    static QByteArray readBytes(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // EXPECT is used because ASSERT cannot stand in a function that returns a value. On failure
    // the caller receives an empty text.
    static QString seed(HandId hand)
    {
        QString text;
        EXPECT_TRUE(loadDefaultCalibToml(hand, &text));
        return text;
    }

    QTemporaryDir m_root;
    orv::testsupport::EnvGuard m_env;
};

} // namespace

// The built-in text for each hand must satisfy the readers that later work on user files, and its
// bone lengths must respect the minimums given in the same text.
TEST_F(ProfileStoreTest, seedTexts_passEveryReader)
{
    for (HandId hand : {Left, Right}) {
        const QString text = seed(hand);
        ASSERT_FALSE(text.isEmpty());
        BaseCalibration base;
        QString err;
        EXPECT_TRUE(readBaseCalibration(text, &base, &err)) << err.toStdString();
        BoneLengths bones;
        AlongBoneMinimums mins;
        EXPECT_TRUE(parseBoneLengths(text, &bones, &mins, &err)) << err.toStdString();
        EXPECT_TRUE(validateBoneLengths(bones, mins, &err)) << err.toStdString();
        QString merged;
        EXPECT_TRUE(mergeSeedSections(&merged, text, &err)) << err.toStdString();
    }
    QString err;
    // A missing output pointer is answered with an error text.
    EXPECT_FALSE(loadDefaultCalibToml(Right, nullptr, &err));
    EXPECT_EQ(err, QStringLiteral("toml 为空"));
}

// Takes one edited text through saving, loading and the IK library, so all three must agree on the
// format.
TEST_F(ProfileStoreTest, editedText_roundTripsThroughBinaryProfileByteForByte)
{
    // The comment with Chinese characters shows that user notes survive both the edits and the
    // UTF-8 conversion.
    QString text = seed(Right) + QStringLiteral("\n# 备注: 用户自己的注释\n");
    BoneLengths bones;
    AlongBoneMinimums mins;
    ASSERT_TRUE(parseBoneLengths(text, &bones, &mins));
    // 1.25 is exact in binary, so the comparison after the round trip is not disturbed by the
    // added amount.
    bones.mm[1][0] += 1.25;
    // Two above the minimum of the same row, so the edited value stays allowed.
    bones.mm[4][2] = mins.mm[4] + 2;
    ASSERT_TRUE(writeBoneLengths(&text, bones));
    ASSERT_TRUE(writeHeadingTrimDeg(&text, 20.0)); // clamped on write

    const QString path = file(QStringLiteral("u/hand_profile_right.bin"));
    // saveProfileText does not create folders and would fail without this one.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString err;
    ASSERT_TRUE(saveProfileText(path, text, &err)) << err.toStdString();
    EXPECT_TRUE(readBytes(path).startsWith("OVP1"));

    QString back;
    ASSERT_TRUE(loadProfileText(path, &back, &err)) << err.toStdString();
    // The text was edited before saving, so it already holds the clamped trim of 15 and can be
    // compared as a whole.
    EXPECT_EQ(back.toUtf8(), text.toUtf8());
    double trim = 0;
    ASSERT_TRUE(readHeadingTrimDeg(back, &trim));
    EXPECT_DOUBLE_EQ(trim, 15.0);
    BoneLengths backBones;
    ASSERT_TRUE(parseBoneLengths(back, &backBones, nullptr));
    EXPECT_DOUBLE_EQ(backBones.mm[1][0], bones.mm[1][0]);

    // The library builds its IK from what this store wrote.
    const ov_ik_handle ik = ov_ik_create_from_profile(toNativeFileName(path).constData(), 1);
    // A handle of 0 would mean that the library could not build its IK from the file.
    EXPECT_NE(ik, 0u);
    double libTrim = 0;
    EXPECT_EQ(ov_ik_get_base_heading_trim_deg(ik, &libTrim), 0);
    EXPECT_DOUBLE_EQ(libTrim, 15.0);
    ov_ik_destroy(ik);

    // Negative side of the clamp, same way back.
    ASSERT_TRUE(writeHeadingTrimDeg(&back, -99));
    // Saves over the existing profile, so replacing a file is covered as well.
    ASSERT_TRUE(saveProfileText(path, back));
    ASSERT_TRUE(loadProfileText(path, &text));
    ASSERT_TRUE(readHeadingTrimDeg(text, &trim));
    EXPECT_DOUBLE_EQ(trim, -15.0);
}

TEST_F(ProfileStoreTest, coilShift_roundTripsThroughBinaryProfileAndOldProfilesHaveNone)
{
    const QString path = file(QStringLiteral("u/hand_profile_left.bin"));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString text = seed(Left);
    CoilShift none;
    // Set beforehand to show that a failed read clears the output and leaves no old values in it.
    none.mm[2][1] = 99;
    EXPECT_FALSE(readCoilShift(text, &none));   // a profile from before the shift was kept
    EXPECT_EQ(none.mm[2][1], 0.0);

    CoilShift shift;
    // Quarters and eighths are exact in binary. The first two values differ from finger to finger,
    // so mixed up rows would be noticed; finger 4 gets 1.0, 3.125 and -1.5.
    for (int f = 0; f < 5; ++f) {
        shift.mm[f][0] = 0.25 * f;
        shift.mm[f][1] = 7.125 - f;
        shift.mm[f][2] = -1.5;
    }
    ASSERT_TRUE(writeCoilShift(&text, shift));
    shift.mm[4][0] = -3.5;   // written again: replaced, not appended
    ASSERT_TRUE(writeCoilShift(&text, shift));
    // A second section of the same name would make the text ambiguous, so the second write has to
    // find the first one.
    EXPECT_EQ(text.count(QStringLiteral("[fingertip_coil_shift]")), 1);
    QString err;
    ASSERT_TRUE(saveProfileText(path, text, &err)) << err.toStdString();

    QString back;
    ASSERT_TRUE(loadProfileText(path, &back, &err)) << err.toStdString();
    CoilShift read;
    ASSERT_TRUE(readCoilShift(back, &read));
    for (int f = 0; f < 5; ++f)
        for (int k = 0; k < 3; ++k)
            EXPECT_DOUBLE_EQ(read.mm[f][k], shift.mm[f][k]) << f << k;
    const ov_ik_handle ik = ov_ik_create_from_profile(toNativeFileName(path).constData(), 0);
    EXPECT_NE(ik, 0u);
    ov_ik_destroy(ik);

    // A damaged value is no shift at all, and is never written.
    QString broken = back;
    // Relies on the three decimals that writeCoilShift puts out for -3.5. If that format changes,
    // nothing is replaced and the next check fails.
    broken.replace(QStringLiteral("pinky = [-3.500"), QStringLiteral("pinky = [nan"));
    EXPECT_FALSE(readCoilShift(broken, &read));
    shift.mm[0][0] = std::numeric_limits<double>::infinity();
    // Refused as a whole because of one infinite value, with an error text for the caller.
    EXPECT_FALSE(writeCoilShift(&back, shift, &err));
    EXPECT_FALSE(err.isEmpty());
}

TEST_F(ProfileStoreTest, textWithoutBaseSection_isRefusedByTrimEditors)
{
    QString text = seed(Left);
    // Renames the header and nothing else: the trim value is still in the text but no longer in
    // the section where it belongs.
    text.replace(QStringLiteral("[base_calibration]"), QStringLiteral("[base_calib]"));
    QString err;
    double trim = 3;
    EXPECT_FALSE(readHeadingTrimDeg(text, &trim, &err));
    EXPECT_EQ(err, QStringLiteral("缺少 [base_calibration]"));
    const QString before = text;
    // Cleared so that the text checked below must come from the write and not from the read before
    // it.
    err.clear();
    EXPECT_FALSE(writeHeadingTrimDeg(&text, 1, &err));
    EXPECT_EQ(err, QStringLiteral("缺少 [base_calibration]"));
    // A refused edit must not leave a half changed text, because the caller may go on using it.
    EXPECT_EQ(text, before);
}

// The first four bytes decide how a file is read: with OVP1 it must pass the profile check,
// otherwise it is taken as plain UTF-8 text.
TEST_F(ProfileStoreTest, loadProfileText_plainBrokenAndMissingFiles)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool ok;
        const char* text;  // expected text when ok
        const char* error; // %1 = the path
    };
    // The three bytes OVP are one short of the marker and therefore count as text, and an empty
    // file is a valid empty text. The marker alone is a broken profile.
    const Case cases[] = {
        {"threeBytes", QByteArray("OVP"), true, "OVP", nullptr},
        {"empty", QByteArray(), true, "", nullptr},
        {"plainUtf8", QByteArray("[base_calibration]\n# 中文\n"), true, "[base_calibration]\n# 中文\n", nullptr},
        {"magicOnly", QByteArray("OVP1"), false, nullptr, "标定档案校验失败: %1"},
        {"badHeader", QByteArray("OVP1\xff\xff\xff\x7f garbage", 16), false, nullptr, "标定档案校验失败: %1"},
    };
    for (const Case& c : cases) {
        const QString path = file(QString::fromLatin1(c.name) + QStringLiteral(".bin"));
        writeBytes(path, c.bytes);
        // A preset value shows that success overwrites the output even when the file is empty.
        QString text = QStringLiteral("untouched");
        QString err;
        EXPECT_EQ(loadProfileText(path, &text, &err), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(text, QString::fromUtf8(c.text)) << c.name;
        } else {
            EXPECT_EQ(err, QString::fromUtf8(c.error).arg(path)) << c.name;
            EXPECT_EQ(readBytes(path), c.bytes) << c.name; // never touched on failure
        }
    }

    // A valid profile whose text was changed afterwards fails the library's check.
    const QString good = file(QStringLiteral("good.bin"));
    ASSERT_TRUE(saveProfileText(good, seed(Right)));
    QByteArray bytes = readBytes(good);
    // Flips one bit and keeps the size and the marker, so the damage can be found only by checking
    // the content.
    bytes[bytes.size() - 2] = bytes[bytes.size() - 2] ^ 0x20;
    writeBytes(good, bytes);
    QString text;
    QString err;
    EXPECT_FALSE(loadProfileText(good, &text, &err));
    EXPECT_EQ(err, QStringLiteral("标定档案校验失败: %1").arg(good));

    const QString missing = file(QStringLiteral("nope.bin"));
    EXPECT_FALSE(loadProfileText(missing, &text, &err));
    EXPECT_EQ(err, QStringLiteral("无法打开 %1").arg(missing));
    // The file is missing too, so the error text shows that the output pointer is checked first.
    EXPECT_FALSE(loadProfileText(missing, nullptr, &err));
    EXPECT_EQ(err, QStringLiteral("toml 为空"));
}

TEST_F(ProfileStoreTest, saveProfileText_failureKeepsOldFileAndSays)
{
    const QString noFolder = file(QStringLiteral("missing/dir/p.bin"));
    QString err;
    EXPECT_FALSE(saveProfileText(noFolder, seed(Left), &err));
    EXPECT_EQ(err, QStringLiteral("无法写入标定档案: %1").arg(noFolder));
    // A failed save leaves no empty or partial file behind.
    EXPECT_FALSE(QFile::exists(noFolder));

    // An edit that gives up leaves the file's bytes as they were.
    const QString path = file(QStringLiteral("p.bin"));
    ASSERT_TRUE(saveProfileText(path, seed(Left)));
    const QByteArray before = readBytes(path);
    // The callback clears the text and then fails, because an empty text has no section for the
    // trim. The cleared text must not reach the file when the callback returns false.
    EXPECT_FALSE(editProfileText(
        path,
        [](QString* text, QString* e) {
            text->clear();
            return writeHeadingTrimDeg(text, 1, e);
        },
        &err));
    EXPECT_EQ(err, QStringLiteral("缺少 [base_calibration]"));
    EXPECT_EQ(readBytes(path), before);
}

// Walks through the possible states in order: legacy file alone, binary alone, both, neither, and
// a user name without paths.
TEST_F(ProfileStoreTest, legacyText_isConvertedOnceThenDeleted)
{
    const QString user = QStringLiteral("alice");
    const QString legacy = legacyTomlPath(Left, user);
    const QString binary = profilePath(Left, user);
    ASSERT_FALSE(legacy.isEmpty());
    QString legacyText = seed(Left);
    // Makes the text differ from the built-in one, so the converted profile cannot have come from
    // the defaults. -4.5 lies within the limits of -15 and 15 and is stored unchanged.
    ASSERT_TRUE(writeHeadingTrimDeg(&legacyText, -4.5));
    writeBytes(legacy, legacyText.toUtf8());

    QString err;
    ASSERT_TRUE(migrateLegacyCalibToml(Left, user, &err)) << err.toStdString();
    // The old file goes away once the binary profile is written; the next lines check that its
    // text arrived complete.
    EXPECT_FALSE(QFile::exists(legacy));
    ASSERT_TRUE(readBytes(binary).startsWith("OVP1"));
    QString converted;
    ASSERT_TRUE(loadProfileText(binary, &converted));
    EXPECT_EQ(converted.toUtf8(), legacyText.toUtf8());

    // Nothing more to do: the binary profile stays as it is.
    const QByteArray once = readBytes(binary);
    EXPECT_TRUE(migrateLegacyCalibToml(Left, user, &err));
    EXPECT_EQ(readBytes(binary), once);

    // Both present: neither is touched.
    writeBytes(legacy, QByteArray("[base_calibration]\n"));
    // With both files present the binary profile wins and the call still succeeds; the legacy file
    // is not read over it.
    EXPECT_TRUE(migrateLegacyCalibToml(Left, user, &err));
    EXPECT_TRUE(QFile::exists(legacy));
    EXPECT_EQ(readBytes(binary), once);

    // The right hand of the same user has no files: nothing to do.
    EXPECT_TRUE(migrateLegacyCalibToml(Right, user, &err));
    EXPECT_FALSE(QFile::exists(profilePath(Right, user)));
    // An invalid name has no paths at all.
    EXPECT_TRUE(migrateLegacyCalibToml(Left, QStringLiteral("../x"), &err));
}

TEST_F(ProfileStoreTest, unreadableLegacy_failsAndStays)
{
    const QString user = QStringLiteral("bob");
    const QString legacy = legacyTomlPath(Right, user);
    QDir().mkpath(legacy); // a folder where the file should be cannot be read
    QString err;
    EXPECT_FALSE(migrateLegacyCalibToml(Right, user, &err));
    EXPECT_EQ(err, QStringLiteral("无法打开 %1").arg(legacy));
    EXPECT_TRUE(QFileInfo::exists(legacy));
    // A failed conversion must leave no binary profile, since its presence would stop later
    // attempts to convert the legacy file.
    EXPECT_FALSE(QFile::exists(profilePath(Right, user)));
}

// Each edit reads a value, adds 1 and writes it back. If two threads could read the same state,
// one step would be lost and the sum would come out too low.
TEST_F(ProfileStoreTest, concurrentEditsOfOneFile_loseNothing)
{
    const QString path = file(QStringLiteral("shared.bin"));
    ASSERT_TRUE(saveProfileText(path, seed(Right)));
    BoneLengths start;
    ASSERT_TRUE(parseBoneLengths(seed(Right), &start, nullptr));

    constexpr int kThreads = 4;
    constexpr int kEdits = 8;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // Capturing by reference is allowed because the threads are joined before the captured
        // variables go out of scope.
        threads.emplace_back([&] {
            for (int i = 0; i < kEdits; ++i) {
                const bool ok = editProfileText(path, [](QString* text, QString* e) {
                    BoneLengths b;
                    if (!parseBoneLengths(*text, &b, nullptr, e))
                        return false;
                    b.mm[0][0] += 1.0;
                    return writeBoneLengths(text, b, e);
                });
                // Counted and checked after the join, so an edit that was refused or could not get
                // its turn is not mistaken for a lost one.
                if (!ok)
                    ++failures;
            }
        });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
    QString text;
    ASSERT_TRUE(loadProfileText(path, &text));
    BoneLengths end;
    ASSERT_TRUE(parseBoneLengths(text, &end, nullptr));
    // 4 threads with 8 edits each must add exactly 32.
    EXPECT_DOUBLE_EQ(end.mm[0][0], start.mm[0][0] + kThreads * kEdits);
}

TEST_F(ProfileStoreTest, workerReads_doNotWaitForAnEditHoldingTheLock)
{
    // The controller holds a profile's lock while the hand worker rebuilds its
    // IK from that file (conversion check, then the base calibration read); the
    // worker must get through, or the edit's blocking wait runs out.
    const QString user = QStringLiteral("carol");
    const QString binary = profilePath(Right, user);
    QDir().mkpath(QFileInfo(binary).absolutePath());
    ASSERT_TRUE(saveProfileText(binary, seed(Right)));

    const QString expected = seed(Right);
    // Declared outside the locked block, because the destructor of a future from std::async waits
    // for its task. Inside the block a stuck worker would wait for the lock while the lock waited
    // for the worker.
    std::future<bool> worker;
    std::future_status status = std::future_status::timeout;
    {
        const ProfileFileLock editing(binary);
        // launch::async forces a thread of its own. A deferred task would start only at get(),
        // after the lock is released, and would prove nothing.
        worker = std::async(std::launch::async, [&] {
            QString text;
            // The binary profile exists, so the migration has nothing to convert, but it must find
            // that out without waiting for the lock.
            return migrateLegacyCalibToml(Right, user) && loadProfileText(binary, &text) && text == expected;
        });
        // A generous bound only so that a stuck reader fails instead of hanging.
        status = worker.wait_for(std::chrono::seconds(10));
    } // released here, so a stuck reader finishes before the future is dropped
    EXPECT_EQ(status, std::future_status::ready);
    EXPECT_TRUE(worker.get());
}

TEST_F(ProfileStoreTest, readsDuringRewrites_alwaysGiveAWholeText)
{
    // A rewrite with a longer text can land between the library's length query
    // and its read; the reader measures again instead of failing.
    const QString path = file(QStringLiteral("busy.bin"));
    const QString shortText = seed(Left);
    // More than 4096 extra characters make the two texts clearly different in length, and the #
    // signs keep the addition a comment.
    const QString longText = shortText + QString(4096, QLatin1Char('#')) + QLatin1Char('\n');
    ASSERT_TRUE(saveProfileText(path, shortText));

    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Even passes write the long text and odd ones the short text, so the length changes at
        // each step.
        for (int i = 0; i < 60; ++i)
            saveProfileText(path, (i % 2) ? shortText : longText);
        done = true;
    });
    int reads = 0;
    int bad = 0;
    // Goes on for at least 20 reads, even if the writer has finished before the reader really
    // starts.
    while (!done || reads < 20) {
        QString text;
        QString err;
        // A mixture of the two texts, or one cut to the wrong length, equals neither of them and
        // counts as bad even though the load reported success.
        if (!loadProfileText(path, &text, &err) || (text != shortText && text != longText)) {
            // Reports the first error text in full and merely counts the others, which keeps the
            // output short.
            if (bad++ == 0)
                ADD_FAILURE() << "first bad read: " << err.toStdString();
        }
        ++reads;
    }
    writer.join();
    EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}
