// Where the nodes of a glove sit on the default hand held open, in the
// source's hardware frame of that glove's side: the hemisphere each node's
// fit starts in, and the reference of the module-to-fingertip calibration.
// Pure values; any thread.
#pragma once

#include "orvelle_magsensor.h"

namespace orvelle_magsensor::detail {

struct NominalNode {
    double positionMm[3] = {};
    double rotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}; // node frame -> source frame
};

struct NominalHand {
    NominalNode node[kNodeCount];
};

NominalHand nominalOpenHand(Handedness hand);

} // namespace orvelle_magsensor::detail
