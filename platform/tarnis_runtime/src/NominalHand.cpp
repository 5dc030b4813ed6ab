/*
 * Chains the hand model's poses from wrist to source, mirrors them for a left glove, and converts
 * them to hardware axes as the position and rotation of each node.
 */
#include "NominalHand.h"

#include "HandModel.h"

namespace orvelle_magsensor::detail {

NominalHand nominalOpenHand(Handedness hand)
{
    namespace hm = orv::handmodel;
    const hm::HandGeometry g = hm::defaultGeometry();
    const hm::Pose wristToSource = hm::inverse(g.sourceInWrist);
    NominalHand out;
    for (int n = 0; n < kNodeCount; ++n) {
        // Nodes past the fingers keep this forearm pose.
        hm::Pose inWrist = g.forearmInWrist;
        if (n < hm::kFingers)
            inWrist = hm::forwardFinger(g.finger[n], hm::openHandAngles(n)).coil;
        hm::Pose inSource = hm::compose(wristToSource, inWrist);
        if (hand == Handedness::Left)
            inSource = hm::mirror(inSource);
        const hm::Pose hw = hm::modelToHardware(inSource);
        // Scaled by 1000 to fill positionMm.
        for (int k = 0; k < 3; ++k)
            out.node[n].positionMm[k] = hw.p[k] * 1000.0;
        hm::matrixFromQuat(hw.q, out.node[n].rotation);
    }
    return out;
}

} // namespace orvelle_magsensor::detail
