// Last phase of a skinned model load: the centimetre fix and the rest data of
// hand models (inverse binds from the node hierarchy, bone lengths, palm axes,
// stretch lengths, finger of every palm vertex) and the body palette limit.
// Pure functions on the model; rendering (GUI) thread and tests.
#pragma once

#include "SkinnedGlbModel.h"

#include <QMatrix4x4>

#include <vector>

namespace orv {

// One global matrix per node (identity for nodes left out of the order).
std::vector<QMatrix4x4> computeGlobalMatrices(const SkinnedGlbModel& model);

// Sets the final ok flag (and the error text when it fails).
bool finishHandRestData(SkinnedGlbModel* model);

void rescaleHandModel(SkinnedGlbModel* model);
// Index 0..4 of the finger segment (wrist to base) nearest to p.
int nearestFingerSegment(const float p[3], const float w[3], const float bases[5][3]);

} // namespace orv
