/*
 * Turns hand snapshots into display positions for six sensors on each of two sides, with optional
 * smoothing and trails. ingest() filters each position before rotating it, so the filter state
 * stays in unrotated coordinates, and only then stores it and extends the trail.
 */
#include "SensorPage.h"

#include "HandFrameSnapshot.h"
#include "HandId.h"

#include <algorithm>

namespace orv {

void SensorTrail::append(const QVector3D& p, std::int64_t t)
{
    pos[head][0] = p.x();
    pos[head][1] = p.y();
    pos[head][2] = p.z();
    timeMs[head] = t;
    // head is the next slot to write; once 256 points are held, the oldest is overwritten.
    head = (head + 1) % 256;
    count = std::min(count + 1, 256);
}

void SensorTrail::expire(std::int64_t nowMs, std::int64_t maxAgeMs)
{
    // The oldest point sits count slots behind head: head 3 and count 5 give slot 254. Points must
    // be appended in time order.
    while (count > 0 && nowMs - timeMs[(head - count + 256) % 256] > maxAgeMs)
        --count;
}

// k runs from 0, the oldest, to count - 1, the newest.
QVector3D SensorTrail::at(int k) const
{
    const int slot = (head - count + k + 512) % 256;
    return QVector3D(pos[slot][0], pos[slot][1], pos[slot][2]);
}

void SensorPage::resetFilters(int s)
{
    if (s != 0 && s != 1)
        return;
    for (auto& sensor : m_sides[s].filters)
        for (auto& ch : sensor)
            ch = OneEuroState();
    // Zero makes the next ingest() start afresh.
    m_sides[s].lastIntakeMs = 0;
}

void SensorPage::reset()
{
    for (int s = 0; s < 2; ++s) {
        SensorSide& side = m_sides[s];
        for (auto& t : side.trails)
            t.clear();
        side.active = false;
        for (int i = 0; i < 6; ++i) {
            side.display[i] = QVector3D();
            side.valid[i] = false;
            for (float& c : side.rotation[i])
                c = 0.f;
        }
        resetFilters(s);
    }
}

void SensorPage::ingest(const HandFrameSnapshot& snap, std::int64_t now, const QString& level, bool showTrajectory,
                        const std::function<SensorPlacement(int, bool)>& placement,
                        const std::function<QVector3D(int, int, const QVector3D&)>& trailPoint)
{
    const int s = handFromInt(snap.hand);
    SensorSide& side = m_sides[s];
    const bool filtering = level != QLatin1String("none");
    float dt = 0.f;
    if (filtering) {
        const std::int64_t last = side.lastIntakeMs;
        dt = float(now - last) * 0.001f;
        // On a first sample, a clock that did not advance or a gap above 0.12 s, the filters
        // restart and this sample passes unfiltered.
        if (last < 1 || last >= now || dt <= 0.f || dt > 0.12f) {
            resetFilters(s);
            dt = 0.f;
        }
    }
    side.lastIntakeMs = now;
    // Set before placement() is called, so its second argument already counts this hand.
    side.active = true;
    const SensorPlacement pl = placement(s, m_sides[0].active && m_sides[1].active);
    const QVector3D pivot = pl.base + (snap.sensorValid[5] ? QVector3D(snap.sensorPos[5][0], snap.sensorPos[5][1],
                                                                       snap.sensorPos[5][2])
                                                           : QVector3D(0.f, 0.09f, 0.f));
    const OneEuroPreset preset = oneEuroPreset(level);
    for (int i = 0; i < 6; ++i) {
        if (!snap.sensorValid[i]) {
            side.valid[i] = false;
            // Dropped so that the trail does not bridge the gap.
            side.trails[i].clear();
            continue;
        }
        QVector3D p = pl.base + QVector3D(snap.sensorPos[i][0], snap.sensorPos[i][1], snap.sensorPos[i][2]);
        if (filtering && dt > 0.f)
            for (int k = 0; k < 3; ++k)
                p[k] = OneEuroFilter::filter(side.filters[i][k], preset, p[k], dt);
        // Rotates about the pivot and moves the pivot onto trackerWrist.
        if (pl.useTracker)
            p = pl.trackerWrist + pl.rotation.rotatedVector(p - pivot);
        else if (pl.hasRotation)
            p = pl.base + pl.rotation.rotatedVector(p - pl.base);
        side.display[i] = p;
        for (int k = 0; k < 4; ++k)
            side.rotation[i][k] = snap.sensorQuat[i][k];
        side.valid[i] = true;
        if (showTrajectory)
            side.trails[i].append(trailPoint(s, i, p), now);
    }
}

} // namespace orv
