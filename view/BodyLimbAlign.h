// Lays the arms, the hands and the fingers of a posed body skeleton onto the
// tracked joint positions of a body frame. Free functions over the skeleton's
// own operations; GUI thread.
#pragma once

#include <QHash>
#include <QString>

namespace orv {

class BodySkeleton;
struct BodyFrame;

using BodyJointIndex = QHash<QString, int>;   // frame joint name -> index

// side "Left" or "Right".
void alignArm(const BodyJointIndex& index, BodySkeleton& skeleton, const BodyFrame& frame, const QString& side);
void alignHand(const BodyJointIndex& index, BodySkeleton& skeleton, const BodyFrame& frame, const QString& side);

} // namespace orv
