// Value snapshot of the whole application state. Only the controller writes
// it; it travels whole, by value, with AppController::stateChanged.
// A plain value; copied on the GUI thread.
#pragma once

#include "SettingsKeys.h"

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace orv {

// Values of AppState::handTopology and the "both" value of AppState::hand
// (0 and 1 there are the HandId values).
inline constexpr std::int32_t kTopologyOneGlove = 0;
inline constexpr std::int32_t kTopologyTwoGloves = 1;
inline constexpr std::int32_t kStateHandBoth = 2;

struct AppState {
    std::int32_t handTopology = kTopologyOneGlove;
    std::int32_t hand = 1;             // identified hand: 0 left, 1 right, kStateHandBoth
    bool handIdentified = false;
    bool port1IsLeft = true;
    bool port2IsLeft = false;
    QString port1;
    QString port2;
    std::int32_t baudRate = kDefaultBaudRate;
    bool running = false;

    bool playbackOpen = false;
    bool playbackPlaying = false;
    bool playbackAtEnd = false;
    std::int32_t playbackIndex = -1;
    std::int32_t playbackCount = 0;
    std::int64_t playbackCurrentMs = 0;
    std::int64_t playbackTotalMs = 0;
    bool recording = false;
    std::int32_t recordedFrames = 0;
    QString playbackPath;

    QString statusText;
    QString page = QStringLiteral("glb");          // "glb", "raw" or "body"
    QString rawStyle = QStringLiteral("sensor");   // "sensor" or "trackball"
    QString handStyle = QStringLiteral("debug");
    QString bodyHandStyle = QStringLiteral("debug");
    QString light = QStringLiteral("lit");
    std::int32_t capsuleThicknessPct[5] = {0, 0, 0, 0, 0};   // per finger, -30..30
    bool showTrajectory = false;
    bool showRealCoilPosition = false;
    bool showMagSourceAxes = false;
    bool timeSyncEnabled = false;
    bool showTotalTiming = false;
    bool showModuleTimings = false;
    QString trajectoryFilter = QStringLiteral("very_strong");
    bool enableZupt = true;
    bool enablePureMag = false;
    bool pinchEnabled = true;
    bool magDisturbEnabled = true;
    bool wristRotationFromForearm = false;
    QString forearmFilter = QStringLiteral("medium");
    QString bodyFilter = QStringLiteral("medium");
    bool ahrsFollow = false;
    std::int32_t ahrsRollOffsetDeg = 0;    // -180..180
    std::int32_t ahrsPitchOffsetDeg = 0;
    std::int32_t ahrsYawOffsetDeg = 0;
    bool framesSeen = false;
    bool calibrating = false;
};

} // namespace orv

Q_DECLARE_METATYPE(orv::AppState)
