// Transform helpers of the body skeleton and the fixed map from body model
// bone names to body joint names. Pure functions; any thread (the map is
// built once under a one-time guard).
#pragma once

#include <QMatrix4x4>
#include <QQuaternion>
#include <QString>
#include <QVector3D>

#include <string>
#include <unordered_map>

namespace orv {

// Model bone name (prefix removed) -> body joint name.
const std::unordered_map<std::string, QString>& bodyJointBoneMap();

QMatrix4x4 composeTrs(const QVector3D& t, const QQuaternion& q, const QVector3D& s);
void decomposeTrs(const QMatrix4x4& m, QVector3D* t, QQuaternion* q);
QQuaternion rotationBetween(QVector3D a, QVector3D b);

} // namespace orv
