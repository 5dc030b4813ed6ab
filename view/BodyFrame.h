// The body pose the view draws: one entry per body joint in parallel arrays
// (frame axes, z up, metres). Value type; GUI thread.
#pragma once

#include <QQuaternion>
#include <QStringList>
#include <QVector>
#include <QVector3D>

namespace orv {

struct BodyFrame {
    bool valid = false;
    QVector<QVector3D> positions;
    QVector<int> parents;
    QStringList names;
    QVector<QQuaternion> rotations;

    // Distance between joints a and b; 0 when either has no position.
    float jointDistance(int a, int b) const
    {
        if (a < 0 || b < 0 || a >= positions.size() || b >= positions.size())
            return 0.f;
        return (positions[a] - positions[b]).length();
    }
};

// A frame position (x, y, z) in the body model's axes (y, z, x).
inline QVector3D frameToModel(const QVector3D& p) { return QVector3D(p.y(), p.z(), p.x()); }

} // namespace orv
