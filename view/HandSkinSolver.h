// Poses a skinned hand model from the 21 tracked joints: wrist orientation from
// the palm, each finger bone aimed at the next joint, bones stretched to the
// tracked lengths, written as the 96-matrix skin palette; and the CPU bend of
// the palm vertices. Stateless, fixed-size working arrays; rendering thread.
#pragma once

#include "SkinnedGlbModel.h"

#include <QVector3D>

#include <vector>

namespace orv {

void fillSkinPalette(QMatrix4x4* palette, const QMatrix4x4& m);
QQuaternion rotationFromMatrix(const QMatrix4x4& m);
void solveHandSkinPalette(const SkinnedGlbModel& model, const QVector3D joints[kHandJointCount],
                          QMatrix4x4* palette);
bool deformHandMeshFromJoints(const SkinnedGlbModel& model, const QVector3D joints[kHandJointCount],
                              const SkinnedPrimitive& prim, std::vector<float>* out);
// Palm frame from wrist, index base, middle base and pinky base: x across,
// y towards the middle finger, z = x cross y. False when degenerate.
bool palmFrame(const QVector3D& wrist, const QVector3D& index, const QVector3D& middle, const QVector3D& pinky,
               QVector3D* x, QVector3D* y, QVector3D* z);

} // namespace orv
