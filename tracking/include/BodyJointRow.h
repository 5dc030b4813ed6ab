// One row of the body IK service's joint table: a named body joint with its
// parent row and its newest pose. A plain value; GUI thread.
#pragma once

#include <QString>

namespace orv {

struct BodyJointRow {
    QString name;
    QString nameCn;
    int jointIndex = -1;     // 0..63 into the solver's motion frame
    int parent = -1;         // row index; -1 for the root
    float position[3] = {0.f, 0.f, 0.f};          // metres
    float rotation[4] = {1.f, 0.f, 0.f, 0.f};     // w, x, y, z
};

} // namespace orv
