// The 3D view's configuration as the renderer keeps it, with the
// normalisation rules of every setter. Plain value; GUI thread.
#pragma once

#include <QString>

namespace orv {

struct ViewSettings {
    QString page = QStringLiteral("glb");
    QString rawStyle = QStringLiteral("sensor");
    QString handStyle = QStringLiteral("debug");
    QString light = QStringLiteral("lit");
    bool showAxes = true;
    bool showGrid = true;
    bool showTrajectory = false;
    bool showRealCoilPosition = false;
    bool showMagSourceAxes = false;
    bool wristRotationFromForearm = false;
    QString forearmFilter = QStringLiteral("medium");
    QString bodyFilter = QStringLiteral("medium");
    QString trajectoryFilter = QStringLiteral("very_strong");
    float stretchStrength = 0.8f;
    float capsuleScale[5] = {1.f, 1.f, 1.f, 1.f, 1.f};

    // Returns true when the trajectory filter text changed (the sensor
    // filters must then restart).
    bool apply(const QString& page, bool showAxes, bool showGrid, bool showTrajectory, const QString& rawStyle,
               const QString& trajectoryFilter, const QString& handStyle, double stretchStrength,
               const QString& light, bool showRealCoilPosition);
    // finger 0..4; out of range ignored; invalid scale 1; clamped to 0.7..1.3.
    void setCapsuleThickness(int finger, float scale);
};

} // namespace orv
