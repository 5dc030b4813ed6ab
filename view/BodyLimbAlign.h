// Lays the arms, the hands and the fingers of a posed body skeleton onto the
// tracked joint positions of a body frame. Free functions over the few bone
// operations they need, which the skeleton provides; GUI thread.
#pragma once

#include <QHash>
#include <QString>
#include <QVector3D>

namespace orv {

struct BodyFrame;

using BodyJointIndex = QHash<QString, int>;   // frame joint name -> index

// The bones the alignment turns, found by name (BodySkeleton).
class LimbAimTarget {
public:
    virtual int boneIndex(const QString& name) const = 0;
    virtual void updateGlobals() = 0;
    virtual void aimBone(int bone, const QVector3D& from, const QVector3D& to) = 0;
    virtual void aimHandBone(int bone, const QVector3D& origin, const QVector3D& forward, const QVector3D& side) = 0;

protected:
    ~LimbAimTarget() = default;
};

// side "Left" or "Right".
void alignArm(const BodyJointIndex& index, LimbAimTarget& skeleton, const BodyFrame& frame, const QString& side);
void alignHand(const BodyJointIndex& index, LimbAimTarget& skeleton, const BodyFrame& frame, const QString& side);

} // namespace orv
