// The solver worker against the calibration library stand-in, with take
// archives of a simulated hand 10 % larger than the seed: a live and a pinch
// solve that find the hand, cancel at every wait point and inside every stage,
// the error texts of a code, an exception and missing error texts, the backup
// written back, and refused results that keep the old profile.
#include "CalibSolveWorker.h"
#include "CalibrationText.h"
#include "ProfileStore.h"
#include "SyntheticTakes.h"
#include "hand_calib.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <optional>

using namespace orv;
using namespace orv::calibtest;

namespace {

constexpr double kScale = 1.10;

struct Result {
    bool ok;
    QString message;
    bool written;
};

bool waitFor(const std::function<bool()>& done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

const TakeSet& takes()
{
    static QTemporaryDir dir;
    static const TakeSet set = writeTakeSet(dir.path(), true, kScale);
    return set;
}

// A hand whose distal segments grew more than the rest.
constexpr double kDistalScale = 1.25;
const TakeSet& longTipTakes()
{
    static QTemporaryDir dir;
    static const TakeSet set = writeTakeSet(dir.path(), true, kScale, kDistalScale);
    return set;
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SolverRig {
public:
    SolverRig()
    {
        worker = new CalibSolveWorker;
        worker->moveToThread(&thread);
        QObject::connect(worker, &CalibSolveWorker::finished, &receiver,
                         [this](bool ok, QString m, bool w) { result = Result{ok, m, w}; });
        QObject::connect(worker, &CalibSolveWorker::progress, &receiver, [this](QString l) { progress << l; });
        thread.start();
        profile = dir.path() + QStringLiteral("/hand_profile_right.bin");
    }
    ~SolverRig()
    {
        worker->requestCancel();
        thread.quit();
        thread.wait();
        delete worker;
        hand_calib_test_setup(nullptr);
    }
    // A seed profile to overwrite; its bytes.
    QByteArray writeSeedProfile(double headingTrim = 0)
    {
        QString text;
        EXPECT_TRUE(loadDefaultCalibToml(Right, &text));
        EXPECT_TRUE(writeHeadingTrimDeg(&text, headingTrim));
        EXPECT_TRUE(saveProfileText(profile, text));
        return fileBytes(profile);
    }
    void runLive()
    {
        worker->noteSolveQueued();
        QMetaObject::invokeMethod(worker, "runLive", Qt::QueuedConnection, Q_ARG(int, 1), Q_ARG(QString, profile));
    }
    void runAll(bool withPinch = false)
    {
        const TakeSet& t = takes();
        QMetaObject::invokeMethod(worker, [this, t, withPinch] {
            worker->run(1, t.basic[0], t.basic[1], t.basic[2], t.basic[3], profile, 0, 0, 0, 0,
                        withPinch ? t.pinch[0] : QString(), withPinch ? t.pinch[1] : QString(),
                        withPinch ? t.pinch[2] : QString(), withPinch ? t.pinch[3] : QString(), 0);
        });
    }
    void runPinch(const TakeSet& t = takes())
    {
        worker->noteSolveQueued();
        QMetaObject::invokeMethod(worker, "runPinch", Qt::QueuedConnection, Q_ARG(int, 1), Q_ARG(QString, profile),
                                  Q_ARG(QString, t.pinch[0]), Q_ARG(QString, t.pinch[1]), Q_ARG(QString, t.pinch[2]),
                                  Q_ARG(QString, t.pinch[3]), Q_ARG(double, 0.0));
    }
    void notify(int count, const TakeSet& t = takes())
    {
        static const char* const kNames[4] = {"open_static", "fist_static", "repeated_fist", "thumb_motion"};
        for (int i = 0; i < count; ++i)
            worker->notifyTake(QString::fromLatin1(kNames[i]), t.basic[i]);
    }
    Result finish()
    {
        EXPECT_TRUE(waitFor([&] { return result.has_value(); })) << progress.join('\n').toStdString();
        return result.value_or(Result{false, QStringLiteral("(no end)"), false});
    }
    BoneLengths lengths()
    {
        QString text;
        BoneLengths b;
        EXPECT_TRUE(loadProfileText(profile, &text));
        EXPECT_TRUE(parseBoneLengths(text, &b, nullptr));
        return b;
    }

    QTemporaryDir dir;
    QString profile;
    QThread thread;
    QObject receiver;
    CalibSolveWorker* worker;
    std::optional<Result> result;
    QStringList progress;
};

void expectLengthsOfScaledHand(const BoneLengths& b, double segmentTolerance)
{
    const handmodel::HandGeometry seed = handmodel::defaultGeometry();
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s) {
            const double truth = seed.finger[f].length[s] * 1000.0 * kScale;
            EXPECT_NEAR(b.mm[f][s], truth, segmentTolerance * truth) << "finger " << f << " segment " << s;
        }
}

TEST(CalibSolver, liveThenPinchSolveFindTheLargerHandAndThePinchKeepsTheHeadingTrim)
{
    SolverRig rig;
    rig.writeSeedProfile(0);
    rig.runLive();
    ASSERT_TRUE(waitFor([&] { return !rig.progress.isEmpty(); }));
    rig.notify(4);
    const Result live = rig.finish();
    ASSERT_TRUE(live.ok) << live.message.toStdString();
    EXPECT_EQ(live.message, "标定完成，参数已更新");
    EXPECT_TRUE(live.written);
    expectLengthsOfScaledHand(rig.lengths(), 0.01);

    // The user's trim survives the pinch refinement.
    QString text;
    ASSERT_TRUE(loadProfileText(rig.profile, &text));
    ASSERT_TRUE(writeHeadingTrimDeg(&text, 7.5));
    ASSERT_TRUE(saveProfileText(rig.profile, text));
    rig.result.reset();
    rig.runPinch();
    const Result pinch = rig.finish();
    ASSERT_TRUE(pinch.ok) << pinch.message.toStdString();
    EXPECT_EQ(pinch.message, "对指标定完成，参数已更新");
    expectLengthsOfScaledHand(rig.lengths(), 0.005);
    ASSERT_TRUE(loadProfileText(rig.profile, &text));
    double trim = 0;
    ASSERT_TRUE(readHeadingTrimDeg(text, &trim));
    EXPECT_DOUBLE_EQ(trim, 7.5);
}

// The coils ride on the distal segments, so the basic takes cannot tell a
// longer fingertip apart (the distal length follows the other two); the tips
// meeting in the pinches measure it.
TEST(CalibSolver, distalLengthsTheCoilsCannotSeeComeFromThePinches)
{
    SolverRig rig;
    rig.writeSeedProfile();
    rig.runLive();
    ASSERT_TRUE(waitFor([&] { return !rig.progress.isEmpty(); }));
    rig.notify(4, longTipTakes());
    ASSERT_TRUE(rig.finish().ok);
    const handmodel::HandGeometry truth = scaledHand(kScale, kDistalScale);
    BoneLengths basic = rig.lengths();
    for (int f = 0; f < 5; ++f) {
        EXPECT_NEAR(basic.mm[f][0], truth.finger[f].length[0] * 1000, 0.1) << f;
        EXPECT_NEAR(basic.mm[f][1], truth.finger[f].length[1] * 1000, 0.1) << f;
        EXPECT_NEAR(basic.mm[f][2], truth.finger[f].length[2] * 1000 * kScale / kDistalScale, 0.1) << f;
    }
    rig.result.reset();
    rig.runPinch(longTipTakes());
    ASSERT_TRUE(rig.finish().ok);
    const BoneLengths pinch = rig.lengths();
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s)
            EXPECT_NEAR(pinch.mm[f][s], truth.finger[f].length[s] * 1000, 0.2) << f << "/" << s;
}

// Pinches that disagree with the basic takes (pads meeting well behind the
// tips, or another hand's takes) neither fail the pinch solve nor drag the
// distal lengths away from what the basic fit found.
TEST(CalibSolver, pinchesThatDisagreeWithTheBasicFitKeepItsDistalLengths)
{
    for (const double pinchDistalScale : {0.4, 0.7}) {
        SCOPED_TRACE(pinchDistalScale);
        QTemporaryDir pinchDir;
        const TakeSet pinches = writeTakeSet(pinchDir.path(), true, kScale, pinchDistalScale);
        SolverRig rig;
        rig.writeSeedProfile();
        rig.runLive();
        ASSERT_TRUE(waitFor([&] { return !rig.progress.isEmpty(); }));
        rig.notify(4);
        ASSERT_TRUE(rig.finish().ok);
        const BoneLengths basic = rig.lengths();
        rig.result.reset();
        rig.runPinch(pinches);
        const Result pinch = rig.finish();
        ASSERT_TRUE(pinch.ok) << pinch.message.toStdString();
        const BoneLengths after = rig.lengths();
        for (int f = 0; f < 5; ++f)
            EXPECT_NEAR(after.mm[f][2], basic.mm[f][2], 0.01 * basic.mm[f][2]) << f;
    }
}

// A hand whose knuckles sit off the model's across and out of each finger:
// the basic takes find those parts of each finger's base and the saved
// profile carries them (along the finger a base trades with its proximal
// segment and stays the model's).
TEST(CalibSolver, fingerBasesOffTheModelAreFoundAcrossAndOutOfTheFinger)
{
    static constexpr double kShiftMm[5][3] = {
        {2.5, 0, 1.0}, {-3.0, 0, -1.5}, {2.0, 0, 1.5}, {-2.5, 0, 1.0}, {3.0, 0, -1.0}};
    const handmodel::HandGeometry model = handmodel::defaultGeometry();
    handmodel::HandGeometry truth = scaledHand(kScale);
    for (int f = 0; f < 5; ++f) {
        double inWrist[3];
        handmodel::rotateVector(model.finger[f].base.q, kShiftMm[f], inWrist);
        for (int i = 0; i < 3; ++i)
            truth.finger[f].base.p[i] += inWrist[i] / 1000.0;
    }
    QTemporaryDir takeDir;
    const TakeSet set = writeTakeSet(takeDir.path(), true, truth, 0, 0, 0);
    SolverRig rig;
    rig.writeSeedProfile();
    rig.runLive();
    ASSERT_TRUE(waitFor([&] { return !rig.progress.isEmpty(); }));
    rig.notify(4, set);
    const Result live = rig.finish();
    ASSERT_TRUE(live.ok) << live.message.toStdString();
    QString text;
    ASSERT_TRUE(loadProfileText(rig.profile, &text));
    handmodel::HandGeometry g;
    std::string error;
    ASSERT_TRUE(handmodel::geometryFromCalibrationText(text.toStdString(), true, &g, &error)) << error;
    for (int f = 0; f < 5; ++f) {
        const handmodel::Pose back = handmodel::inverse(model.finger[f].base);
        double d[3], found[3];
        for (int i = 0; i < 3; ++i)
            d[i] = g.finger[f].base.p[i] - model.finger[f].base.p[i];
        handmodel::rotateVector(back.q, d, found);
        EXPECT_NEAR(found[0] * 1000, kShiftMm[f][0], 0.3) << f;
        EXPECT_NEAR(found[2] * 1000, kShiftMm[f][2], 0.3) << f;
    }
    // The bone-length editor still saves such a profile, bases and all.
    BoneLengths lengths;
    ASSERT_TRUE(parseBoneLengths(text, &lengths, nullptr));
    lengths.mm[1][0] += 1.0;
    QString why;
    EXPECT_TRUE(writeBoneLengths(&text, lengths, &why)) << why.toStdString();
    ASSERT_TRUE(handmodel::geometryFromCalibrationText(text.toStdString(), true, &g, &error)) << error;
    EXPECT_GT(std::fabs(g.baseOffset[1][0]) + std::fabs(g.baseOffset[1][2]), 1e-3);
}

// Coil noise as a glove gives (0.5 mm, 0.5°): the first two segments of a
// finger trade against each other along the flexion a fist covers; the fit
// still keeps every segment near the hand, draw after draw.
TEST(CalibSolver, noisyTakesStillGiveEverySegmentNearTheHand)
{
    for (unsigned seed = 0; seed < 3; ++seed) {
        SCOPED_TRACE(seed);
        QTemporaryDir dir;
        const TakeSet noisy = writeTakeSet(dir.path(), true, kScale, 0, 0.5, 0.5, seed);
        SolverRig rig;
        rig.writeSeedProfile();
        rig.runLive();
        ASSERT_TRUE(waitFor([&] { return !rig.progress.isEmpty(); }));
        rig.notify(4, noisy);
        const Result r = rig.finish();
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        expectLengthsOfScaledHand(rig.lengths(), 0.08);
    }
}

// Cancel while the live solve waits for a take or runs a stage (held there by
// a delay): the end is "已取消" and the old profile is as it was (written back
// when the cancel lands in the finalizing call).
TEST(CalibSolver, cancelAtEveryWaitPointAndInEveryStageEndsCancelledWithTheOldProfile)
{
    struct Case {
        const char* controls;
        int takesBefore;
        const char* cancelAfter;   // progress line
    };
    const Case cases[] = {
        {"", 0, "等待平放、握拳采集完成…"},
        {"", 1, "等待平放、握拳采集完成…"},
        {"", 2, "手掌参数完成，等待重复握拳采集…"},
        {"", 3, "正在计算四指长度…"},
        {"stage=stage12,delay_ms=20000", 2, "正在计算手掌与握拳参数…"},
        {"stage=coil_rot,delay_ms=20000", 3, "正在计算线圈朝向…"},
        {"stage=stage3,delay_ms=20000", 4, "正在计算四指长度…"},
        {"stage=stage4,delay_ms=20000", 4, "正在计算四指长度…"},
        {"stage=finalize,delay_ms=20000", 4, "手指参数完成，正在保存…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.controls) + " / " + c.cancelAfter);
        SolverRig rig;
        const QByteArray old = rig.writeSeedProfile(3);
        hand_calib_test_setup(c.controls);
        rig.runLive();
        // Takes handed over before the solve starts would be cleared by it.
        ASSERT_TRUE(waitFor([&] { return !rig.progress.isEmpty(); }));
        rig.notify(c.takesBefore);
        ASSERT_TRUE(waitFor([&] { return rig.progress.contains(QString::fromUtf8(c.cancelAfter)); }))
            << rig.progress.join('\n').toStdString();
        QThread::msleep(30);
        rig.worker->requestCancel();
        const Result r = rig.finish();
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.message, "已取消");
        EXPECT_EQ(fileBytes(rig.profile), old);
    }
}

TEST(CalibSolver, cancelBeforeAQueuedSolveStartsEndsItButNotTheNextSolve)
{
    SolverRig rig;
    rig.writeSeedProfile();
    // Hold the thread so the live solve stays queued while the cancel comes.
    QMetaObject::invokeMethod(rig.worker, [] { QThread::msleep(200); });
    rig.runLive();
    rig.worker->requestCancel();
    EXPECT_EQ(rig.finish().message, "已取消");
    rig.result.reset();
    rig.runAll();
    const Result next = rig.finish();
    EXPECT_TRUE(next.ok) << next.message.toStdString();
}

// Stage failures and refused results through run(): the text the user sees,
// and whether the profile is the old one afterwards.
TEST(CalibSolver, failuresGiveTheirTextsAndKeepTheOldProfile)
{
    struct Case {
        const char* controls;
        const char* message;   // exact, or the beginning when prefix is set
        bool prefix;
    };
    const Case cases[] = {
        {"stage=stage12,code=7", "手掌/握拳标定失败：测试注入错误", false},
        {"stage=stage12,throw=std", "手掌/握拳标定失败：测试注入异常", false},
        {"stage=stage12,throw=other", "手掌/握拳标定失败：标定库内部异常", false},
        {"stage=stage12,code=7,error=null", "手掌/握拳标定失败：未知错误", false},
        {"stage=stage12,code=7,error=empty", "手掌/握拳标定失败：", false},
        {"stage=coil_rot,code=9", "线圈朝向标定失败：测试注入错误", false},
        {"stage=stage4,code=7", "拇指标定失败：测试注入错误", false},
        {"stage=stage3+stage4,throw=std", "四指标定失败：测试注入异常", false},
        {"stage=finalize,code=7", "保存标定结果失败", false},
        {"stage=finalize,throw=std", "保存标定结果失败：测试注入异常", false},
        {"result=empty", "标定结果为空", false},
        {"result=bad", "标定结果未通过校验，保留原档案：", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.controls);
        SolverRig rig;
        const QByteArray old = rig.writeSeedProfile(2);
        hand_calib_test_setup(c.controls);
        rig.runAll();
        const Result r = rig.finish();
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.written);
        if (c.prefix)
            EXPECT_TRUE(r.message.startsWith(QString::fromUtf8(c.message))) << r.message.toStdString();
        else
            EXPECT_EQ(r.message, QString::fromUtf8(c.message));
        EXPECT_EQ(fileBytes(rig.profile), old);
    }
}

// The test controls of the library are reached only through its test entry
// point: a process that merely has the old variable set calibrates normally.
TEST(CalibSolver, testControlsInTheEnvironment_areIgnoredAndTheSolveSucceeds)
{
    const char* const specs[] = {"stage=create", "stage=all,throw=std", "stage=all,code=7,delay_ms=50", "result=bad"};
    for (const char* spec : specs) {
        SCOPED_TRACE(spec);
        qputenv("ORV_HAND_CALIB_TEST", spec);
        SolverRig rig;
        rig.writeSeedProfile();
        rig.runAll();
        const Result r = rig.finish();
        qunsetenv("ORV_HAND_CALIB_TEST");
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(r.message, "标定完成，参数已更新");
        expectLengthsOfScaledHand(rig.lengths(), 0.08);
    }
}

TEST(CalibSolver, runWithThreePinchPathsSkipsThePinchAndAPinchWithoutItsFilesFails)
{
    SolverRig rig;
    rig.writeSeedProfile();
    const TakeSet& t = takes();
    QMetaObject::invokeMethod(rig.worker, [&] {
        rig.worker->run(1, t.basic[0], t.basic[1], t.basic[2], t.basic[3], rig.profile, 0, 0, 0, 0, t.pinch[0],
                        t.pinch[1], t.pinch[2], QString(), 0);
    });
    EXPECT_EQ(rig.finish().message, "标定完成，参数已更新");

    rig.result.reset();
    QMetaObject::invokeMethod(rig.worker, [&] {
        rig.worker->runPinch(1, rig.profile, t.pinch[0], t.pinch[1], t.pinch[2], rig.dir.path() + "/none.npz", 0);
    });
    EXPECT_EQ(rig.finish().message, "对指数据不完整，请重新采集四段对指");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
