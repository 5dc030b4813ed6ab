// State of the raw sensor page: per side the filtered view-space position,
// rotation and validity of the six glove sensors and a 256-point trail per
// sensor, fed by every new frame on the raw page. Time steps come from the
// steady clock. CPU only; GUI thread.
#pragma once

#include "HandId.h"
#include "OneEuroFilter.h"

#include <QQuaternion>
#include <QVector3D>

#include <cstdint>
#include <functional>

namespace orv {

struct HandFrameSnapshot;

struct SensorTrail {
    float pos[256][3] = {};
    std::int64_t timeMs[256] = {};
    int head = 0;
    int count = 0;
    void clear() { head = count = 0; }
    void append(const QVector3D& p, std::int64_t t);
    // Drops points older than maxAgeMs.
    void expire(std::int64_t nowMs, std::int64_t maxAgeMs);
    QVector3D at(int k) const;   // k = 0 oldest
};

struct SensorSide {
    OneEuroState filters[6][3];
    std::int64_t lastIntakeMs = 0;
    bool active = false;
    QVector3D display[6];
    float rotation[6][4] = {};
    bool valid[6] = {};
    SensorTrail trails[6];
};

// Where a side's sensors are placed: base point, an optional rotation about a
// pivot, or a tracker's wrist.
struct SensorPlacement {
    QVector3D base;
    bool useTracker = false;
    QVector3D trackerWrist;
    bool hasRotation = false;
    QQuaternion rotation;
};

class SensorPage {
public:
    static constexpr std::int64_t kTrailMs = 3300;

    // nowMs: steady-clock milliseconds. placement(side, bothActive) gives the
    // side's placement; trailPoint maps a sensor's display point to the point
    // its trail records (the sensor model's centre in the sensor style).
    void ingest(const HandFrameSnapshot& snap, std::int64_t nowMs, const QString& filterLevel, bool showTrajectory,
                const std::function<SensorPlacement(int side, bool bothActive)>& placement,
                const std::function<QVector3D(int side, int sensor, const QVector3D& p)>& trailPoint);
    void resetFilters(int side);
    void reset();

    const SensorSide& side(int s) const { return m_sides[handFromInt(s)]; }
    SensorSide& side(int s) { return m_sides[handFromInt(s)]; }
    bool anyActive() const { return m_sides[0].active || m_sides[1].active; }

private:
    SensorSide m_sides[2];
};

} // namespace orv
