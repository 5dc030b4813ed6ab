// Shared fixtures of the recording and playback tests: hand frames built by
// forward kinematics (so a BVH skeleton is rigid), what a record service
// reported, a file size cap, a real small file system and small file helpers.
#pragma once

#include "ChildProcess.h"
#include "EnvGuard.h"
#include "FileSizeCap.h"
#include "HandFrameSnapshot.h"

#include <QByteArray>
#include <QFile>
#include <QObject>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace orv::rectest {

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// What a recording service reported: its status texts and how its take ended
// (rows for CSV, frames for BVH).
struct RecordRun {
    std::vector<QString> messages;
    int count = -1;
    QString dir;
    bool ok = true;
    bool finished = false;
};

// Both record services share the statusMessage/recordingFinished signals.
template <class Service>
void watch(Service& svc, RecordRun& run)
{
    QObject::connect(&svc, &Service::statusMessage, [&run](const QString& m) { run.messages.push_back(m); });
    QObject::connect(&svc, &Service::recordingFinished, [&run](int count, const QString& dir, bool ok) {
        run.count = count;
        run.dir = dir;
        run.ok = ok;
        run.finished = true;
    });
}

using testsupport::FileSizeCap;

// In the copy of a test that rerunOnSmallFileSystem() started: the folder
// that is a small file system of its own. Empty otherwise.
inline QString smallFileSystem()
{
    return qEnvironmentVariable("ORV_SMALL_FS");
}

// Runs the current test again in a new user and mount namespace, in which a
// fresh folder is a tmpfs of that many bytes: a real file system that fills
// up, without privileges. The copy's failures fail this test. Skips where
// such namespaces are not allowed.
inline void rerunOnSmallFileSystem(qint64 bytes)
{
    using testsupport::ChildProcess;
    const std::string unshare = QStandardPaths::findExecutable(QStringLiteral("unshare")).toStdString();
    if (unshare.empty())
        GTEST_SKIP() << "no unshare program";
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    testsupport::EnvGuard env;
    env.set("ORV_SMALL_FS", mountPoint.path().toUtf8());
    const std::string mount = "mount -t tmpfs -o size=" + std::to_string(bytes) + " orv-small-fs \"$ORV_SMALL_FS\"";
    {
        ChildProcess probe;
        ASSERT_TRUE(probe.start(unshare, {"-rm", "sh", "-c", mount}, {}, ChildProcess::Capture::Both));
        std::string out;
        probe.readToEnd(out, 10000);
        if (probe.waitExit(10000) != 0)
            GTEST_SKIP() << "no unprivileged tmpfs here: " << out;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    ChildProcess child;
    ASSERT_TRUE(child.start(unshare, {"-rm", "sh", "-c", mount + " && exec \"$0\" \"$1\"", self, filter}, {},
                            ChildProcess::Capture::Both));
    std::string out;
    EXPECT_TRUE(child.readToEnd(out, 120000));
    EXPECT_EQ(child.waitExit(10000), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};

inline Quat mul(const Quat& a, const Quat& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

inline Quat axisAngle(double ax, double ay, double az, double rad)
{
    const double n = std::sqrt(ax * ax + ay * ay + az * az);
    const double s = std::sin(rad / 2) / n;
    return {std::cos(rad / 2), ax * s, ay * s, az * s};
}

inline void rotate(const Quat& q, const double v[3], double out[3])
{
    const Quat p{0, v[0], v[1], v[2]};
    const Quat r = mul(mul(q, p), Quat{q.w, -q.x, -q.y, -q.z});
    out[0] = r.x, out[1] = r.y, out[2] = r.z;
}

// A hand whose fingers bend with phase t (radians): the wrist at a fixed place
// with identity rotation, each finger a chain with fixed bone lengths.
inline HandFrameSnapshot fkHand(int hand, double t, std::int32_t frameIndex, std::int64_t ts)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.frameIndex = frameIndex;
    s.timestampNs = ts;
    s.ikValid = 1;
    const double wrist[3] = {0.10, -0.05, 0.20};
    for (int k = 0; k < 3; ++k)
        s.jointPos[0][k] = float(wrist[k]);
    s.jointQuat[0][0] = 1.f;
    static const double base[5][3] = {
        {0.025, 0.020, 0.005}, {0.022, 0.085, 0.0}, {0.0, 0.090, 0.0}, {-0.020, 0.085, 0.0}, {-0.038, 0.075, 0.0}};
    static const double len[5][3] = {
        {0.040, 0.032, 0.028}, {0.045, 0.026, 0.022}, {0.050, 0.030, 0.024}, {0.046, 0.028, 0.023}, {0.036, 0.021, 0.020}};
    for (int f = 0; f < 5; ++f) {
        double p[3] = {wrist[0] + base[f][0], wrist[1] + base[f][1], wrist[2] + base[f][2]};
        Quat q = mul(axisAngle(0, 0, 1, 0.15 * (f - 2) + 0.1 * std::sin(t + f)),
                     axisAngle(1, 0, 0, 0.4 + 0.5 * std::sin(t * 0.7 + f)));
        for (int k = 0; k < 4; ++k) {
            const int j = 1 + f * 4 + k;
            for (int c = 0; c < 3; ++c)
                s.jointPos[j][c] = float(p[c]);
            s.jointQuat[j][0] = float(q.w), s.jointQuat[j][1] = float(q.x);
            s.jointQuat[j][2] = float(q.y), s.jointQuat[j][3] = float(q.z);
            if (k == 3)
                break;
            const double bone[3] = {0, len[f][k], 0};
            double d[3];
            rotate(q, bone, d);
            for (int c = 0; c < 3; ++c)
                p[c] += d[c];
            q = mul(q, axisAngle(1, 0, 0, 0.3 + 0.35 * std::sin(t + 0.5 * k + f)));
        }
    }
    for (int i = 0; i < 6; ++i) {
        s.sensorValid[i] = i != 2;   // the middle fingertip sensor reads invalid
        s.sensorPos[i][0] = float(0.01 * (i + 1));
        s.sensorPos[i][1] = float(-0.02 * i + 0.001 * std::sin(t));
        s.sensorPos[i][2] = 0.125f;
        const Quat q = axisAngle(0.2, 1, 0.1 * i, 0.3 * i + t * 0.1);
        s.sensorQuat[i][0] = float(q.w), s.sensorQuat[i][1] = float(q.x);
        s.sensorQuat[i][2] = float(q.y), s.sensorQuat[i][3] = float(q.z);
    }
    return s;
}

} // namespace orv::rectest
