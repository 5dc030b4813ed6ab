/*
 * Reads generic trackers from the SteamVR runtime through a library found and opened at run time.
 * init loads the first usable candidate, starts the runtime as a background client and fetches the
 * system function table; until it succeeds, enumerate returns an empty list. enumerate takes one
 * snapshot and turns each valid tracker matrix into millimetres, angles and a quaternion. trackers
 * subtracts the stored origin from such a snapshot, while setOriginFromSerial works from the raw
 * one. shutdown ends the runtime before the library is closed, since the function pointers lead
 * into it.
 */
#include "OpenVrTrackerSource.h"

#include "ErrorText.h"
#include "QuatMath.h"
#include "TrackingLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

using math::kRadToDeg;

template <typename Fn>
Fn resolve(void* library, const char* name)
{
    return reinterpret_cast<Fn>(dlsym(library, name));
}

} // namespace

OpenVrTrackerSource::~OpenVrTrackerSource()
{
    shutdown();
}

// Ordered by preference, as loadLibrary stops at the first that works: beside the program, in the
// Steam folders, then the bare name.
QStringList OpenVrTrackerSource::candidatePaths() const
{
    const QString file = QString::fromLatin1(openvr::kLibraryName);
    QStringList out;
    if (QCoreApplication::instance())
        out << QCoreApplication::applicationDirPath() + QLatin1Char('/') + file;
    // Steam's runtime folders under the user's home.
    const QString home = QDir::homePath();
    for (const QString& root : {home + QStringLiteral("/.steam/steam"), home + QStringLiteral("/.local/share/Steam")})
        out << root + QStringLiteral("/steamapps/common/SteamVR/bin/linux64/") + file;
    out << file;
    out.removeDuplicates();
    return out;
}

bool OpenVrTrackerSource::loadLibrary(QString* error)
{
    if (m_library)
        return true;
    QStringList tried;
    for (const QString& candidate : candidatePaths()) {
        tried << candidate;
        // A bare name has no path to test for existence; dlopen looks it up in the system's
        // library search path.
        const bool bare = !candidate.contains(QLatin1Char('/'));
        if (!bare && !QFileInfo::exists(candidate))
            continue;
        void* lib = dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!lib)
            continue;
        auto init = resolve<openvr::InitInternal2Fn>(lib, "VR_InitInternal2");
        auto shut = resolve<openvr::ShutdownInternalFn>(lib, "VR_ShutdownInternal");
        auto getInterface = resolve<openvr::GetGenericInterfaceFn>(lib, "VR_GetGenericInterface");
        // These three are required. A library that lacks one is closed and the search goes on,
        // with no member changed yet.
        if (!init || !shut || !getInterface) {
            qCInfo(lcTracking) << "OpenVR library without the needed exports:" << candidate;
            dlclose(lib);
            continue;
        }
        m_library = lib;
        m_init = init;
        m_shutdown = shut;
        m_getInterface = getInterface;
        m_isInstalled = resolve<openvr::IsRuntimeInstalledFn>(lib, "VR_IsRuntimeInstalled");
        m_describeError = resolve<openvr::InitErrorDescriptionFn>(lib, "VR_GetVRInitErrorAsEnglishDescription");
        m_libraryPath = candidate;
        return true;
    }
    return failWith(error, QStringLiteral("找不到 %1（已试: %2）")
                               .arg(QString::fromLatin1(openvr::kLibraryName), tried.join(QStringLiteral("; "))));
}

// Clears each pointer taken from the library, as they would dangle once it is closed.
void OpenVrTrackerSource::unloadLibrary()
{
    if (m_library)
        dlclose(m_library);
    m_library = nullptr;
    m_init = nullptr;
    m_shutdown = nullptr;
    m_getInterface = nullptr;
    m_isInstalled = nullptr;
    m_describeError = nullptr;
    m_libraryPath.clear();
}

// Does nothing if already running. On failure the text goes to both m_lastError and the caller,
// and a library already loaded stays open, so a retry skips the search.
bool OpenVrTrackerSource::init(QString* error)
{
    if (m_initialized && m_system)
        return true;
    QString text;
    auto fail = [&](const QString& t) {
        m_lastError = t;
        return failWith(error, t);
    };
    if (!loadLibrary(&text))
        return fail(text);
    if (m_isInstalled && !m_isInstalled())
        return fail(QStringLiteral("未检测到 SteamVR 运行时，请先启动 SteamVR"));
    std::int32_t code = 0;
    m_init(&code, openvr::kAppBackground, nullptr);
    if (code != 0) {
        const char* description = m_describeError ? m_describeError(code) : nullptr;
        const QString why = description && *description ? QString::fromUtf8(description) : QStringLiteral("unknown");
        return fail(QStringLiteral("VR_Init 失败 (%1): %2").arg(code).arg(why));
    }
    code = 0;
    auto* system = static_cast<const openvr::SystemFnTable*>(m_getInterface(openvr::kSystemInterface, &code));
    if (!system || code != 0) {
        // The runtime did start, so it has to be ended here; m_initialized is still false and
        // shutdown() would skip that.
        m_shutdown();
        return fail(QStringLiteral("获取 IVRSystem 失败 (%1)").arg(code));
    }
    m_system = system;
    m_initialized = true;
    m_lastError.clear();
    return true;
}

// The runtime must end while its code is still mapped, so unloading comes last. A second call
// finds nulls and has nothing to do.
void OpenVrTrackerSource::shutdown()
{
    if (m_initialized && m_shutdown)
        m_shutdown();
    m_initialized = false;
    m_system = nullptr;
    unloadLibrary();
}

QString OpenVrTrackerSource::trackingResultText(int code)
{
    switch (code) {
    case 1: return QStringLiteral("未初始化");
    case 100: return QStringLiteral("校准中");
    case 101: return QStringLiteral("校准出界");
    case 200: return QStringLiteral("跟踪OK");
    case 201: return QStringLiteral("出界");
    case 300: return QStringLiteral("仅旋转");
    default: return QStringLiteral("未知(%1)").arg(code);
    }
}

// Takes the 3x3 rotation part, without the translation column, and writes w first. A length near
// zero is left as it is rather than divided by.
void OpenVrTrackerSource::matrixToQuaternion(const float m[3][4], double out[4])
{
    const double r[3][3] = {{m[0][0], m[0][1], m[0][2]}, {m[1][0], m[1][1], m[1][2]}, {m[2][0], m[2][1], m[2][2]}};
    math::quatFromMatrix(r, out);
    const double n = std::sqrt(out[0] * out[0] + out[1] * out[1] + out[2] * out[2] + out[3] * out[3]);
    if (n > 1e-12) {
        for (int i = 0; i < 4; ++i)
            out[i] /= n;
    }
}

// Splits the rotation as Rz(yaw) * Ry(pitch) * Rx(roll). h is then the size of the cosine of
// pitch, so pitch stays within +-90 degrees. A quarter turn about z has m[0][0] = 0 and m[1][0] =
// 1, which gives yaw 90 and the other two 0.
void OpenVrTrackerSource::matrixToAngles(const float m[3][4], double& rollDeg, double& pitchDeg, double& yawDeg)
{
    const double h = std::sqrt(double(m[1][0]) * m[1][0] + double(m[0][0]) * m[0][0]);
    double yaw, roll;
    if (h > 1e-6) {
        yaw = std::atan2(m[1][0], m[0][0]);
        roll = std::atan2(m[2][1], m[2][2]);
    } else {
        // Pitch at +-90 degrees: yaw and roll share one axis; put it all in roll.
        yaw = 0;
        roll = std::atan2(-m[1][2], m[1][1]);
    }
    pitchDeg = std::atan2(-m[2][0], h) * kRadToDeg;
    yawDeg = yaw * kRadToDeg;
    rollDeg = roll * kRadToDeg;
}

// Serials may repeat, for instance when several reads failed and gave "--", so the device index
// decides ties and the order stays definite.
bool OpenVrTrackerSource::compareTrackers(const TrackerDeviceState& a, const TrackerDeviceState& b)
{
    const int c = QString::compare(a.serial, b.serial, Qt::CaseSensitive);
    if (c != 0)
        return c < 0;
    return a.deviceIndex < b.deviceIndex;
}

QList<TrackerDeviceState> OpenVrTrackerSource::enumerate() const
{
    QList<TrackerDeviceState> rows;
    if (!m_initialized || !m_system)
        return rows;
    openvr::TrackedDevicePose poses[openvr::kMaxDevices] = {};
    m_system->GetDeviceToAbsoluteTrackingPose(openvr::kUniverseStanding, 0.f, poses, openvr::kMaxDevices);
    for (std::uint32_t i = 0; i < openvr::kMaxDevices; ++i) {
        if (m_system->GetTrackedDeviceClass(i) != openvr::kClassGenericTracker)
            continue;
        TrackerDeviceState row;
        row.deviceIndex = int(i);
        row.connected = m_system->IsTrackedDeviceConnected(i);
        char buffer[openvr::kSerialBufferBytes] = {};
        std::int32_t propError = 0;
        m_system->GetStringTrackedDeviceProperty(i, openvr::kPropSerialNumber, buffer, sizeof buffer, &propError);
        buffer[sizeof buffer - 1] = '\0';   // the runtime's string is not trusted to end
        row.serial = propError != 0 ? QStringLiteral("--") : QString::fromUtf8(buffer);
        const openvr::TrackedDevicePose& pose = poses[i];
        row.poseValid = pose.poseIsValid && pose.deviceIsConnected;
        const QString result = trackingResultText(pose.trackingResult);
        if (!pose.deviceIsConnected)
            row.status = QStringLiteral("未连接");
        else if (!pose.poseIsValid)
            row.status = QStringLiteral("位姿无效|") + result;
        else
            row.status = result;
        // Without a valid pose the row is still listed, with its status but no position or
        // rotation written.
        if (row.poseValid) {
            const auto& m = pose.deviceToAbsolute.m;
            // The last column holds the translation in metres; 1.25 becomes 1250 mm.
            row.xMm = m[0][3] * 1000.0;
            row.yMm = m[1][3] * 1000.0;
            row.zMm = m[2][3] * 1000.0;
            matrixToAngles(m, row.rollDeg, row.pitchDeg, row.yawDeg);
            double q[4];
            matrixToQuaternion(m, q);
            row.qw = q[0];
            row.qx = q[1];
            row.qy = q[2];
            row.qz = q[3];
        }
        rows.append(row);
    }
    std::sort(rows.begin(), rows.end(), compareTrackers);
    return rows;
}

// Shifts positions alone; rotations stay in the standing frame. With an origin x of 250 mm, a
// tracker at 400 shows 150.
QList<TrackerDeviceState> OpenVrTrackerSource::trackers() const
{
    QList<TrackerDeviceState> rows = enumerate();
    if (m_originSet) {
        for (TrackerDeviceState& r : rows) {
            if (!r.poseValid)
                continue;
            r.xMm -= m_origin[0];
            r.yMm -= m_origin[1];
            r.zMm -= m_origin[2];
        }
    }
    return rows;
}

// Uses raw positions, so setting the origin again does not build on the earlier one. If no tracker
// with a valid pose has the serial, the old origin stays.
bool OpenVrTrackerSource::setOriginFromSerial(const QString& serial)
{
    if (serial.isEmpty())
        return false;
    for (const TrackerDeviceState& r : enumerate()) {
        if (r.serial == serial && r.poseValid) {
            m_origin[0] = r.xMm;
            m_origin[1] = r.yMm;
            m_origin[2] = r.zMm;
            m_originSet = true;
            return true;
        }
    }
    return false;
}

void OpenVrTrackerSource::clearOrigin()
{
    m_originSet = false;
    m_origin[0] = m_origin[1] = m_origin[2] = 0;
}

} // namespace orv
