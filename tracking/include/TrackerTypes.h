// Value types shared by the tracker sources, the tracker pose service and
// their readers: the source switch, one tracker row and one headset
// controller record. Plain values; any thread.
#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

namespace orv {

enum class TrackerSource : int { Vive = 0, Pico = 1 };

struct TrackerDeviceState {
    int deviceIndex = -1;
    QString serial;
    bool connected = false;
    bool poseValid = false;
    QString status;
    double xMm = 0.0, yMm = 0.0, zMm = 0.0;
    double rollDeg = 0.0, pitchDeg = 0.0, yawDeg = 0.0;   // about X, Y, Z
    double qw = 1.0, qx = 0.0, qy = 0.0, qz = 0.0;
};

struct PicoControllerState {
    std::uint8_t buttons = 0;   // bits 1..5
    float axis1 = 0.f;
    float axis2 = 0.f;
};

} // namespace orv

Q_DECLARE_METATYPE(orv::TrackerSource)
