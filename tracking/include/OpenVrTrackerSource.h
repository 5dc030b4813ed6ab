// SteamVR tracker source: finds and loads the OpenVR client library at run
// time (the program's folder, the Steam runtime under $HOME, the bare name),
// initialises OpenVR as a background application and lists the generic
// trackers with serial, state, position (mm), angles and quaternion, with an
// optional origin subtracted. GUI thread only.
#pragma once

#include "OpenVrApi.h"
#include "TrackerTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace orv {

class OpenVrTrackerSource {
public:
    OpenVrTrackerSource() = default;
    ~OpenVrTrackerSource();
    OpenVrTrackerSource(const OpenVrTrackerSource&) = delete;
    OpenVrTrackerSource& operator=(const OpenVrTrackerSource&) = delete;

    bool init(QString* error = nullptr);
    void shutdown();
    // enumerate() with the origin subtracted from valid rows.
    QList<TrackerDeviceState> trackers() const;
    QList<TrackerDeviceState> enumerate() const;
    bool setOriginFromSerial(const QString& serial);
    void clearOrigin();

    QString libraryPath() const { return m_libraryPath; }
    QString lastError() const { return m_lastError; }
    bool isOriginSet() const { return m_originSet; }
    bool isInitialized() const { return m_initialized; }
    bool isLoaded() const { return m_library != nullptr; }

    QStringList candidatePaths() const;
    static QString trackingResultText(int code);
    // m: 3 x 4 row-major pose matrix; out w, x, y, z.
    static void matrixToQuaternion(const float m[3][4], double out[4]);
    static void matrixToAngles(const float m[3][4], double& rollDeg, double& pitchDeg, double& yawDeg);
    static bool compareTrackers(const TrackerDeviceState& a, const TrackerDeviceState& b);

private:
    bool loadLibrary(QString* error);
    void unloadLibrary();

    void* m_library = nullptr;
    const openvr::SystemFnTable* m_system = nullptr;
    bool m_initialized = false;
    QString m_libraryPath;
    QString m_lastError;
    bool m_originSet = false;
    double m_origin[3] = {0, 0, 0};
    openvr::InitInternal2Fn m_init = nullptr;
    openvr::ShutdownInternalFn m_shutdown = nullptr;
    openvr::GetGenericInterfaceFn m_getInterface = nullptr;
    openvr::IsRuntimeInstalledFn m_isInstalled = nullptr;         // optional export
    openvr::InitErrorDescriptionFn m_describeError = nullptr;     // optional export
};

} // namespace orv
