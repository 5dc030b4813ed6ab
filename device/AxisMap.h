// The factory axis map that turns the glove's hardware axes into the hand IK
// model's axes (source frame and coil body), its JSON reader, and the mapping
// of one runtime node pose into an IK input pose. Pure values; any thread
// (the hand worker uses its own copy).
#pragma once

#include "hand_ik.h"
#include "orvelle_magsensor.h"

#include <QByteArray>
#include <QString>

namespace orv {

struct AxisMap {
    double sourceRotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double coilBodyRotation[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

    // Reads the matrices from the axis-map JSON. On any error both matrices
    // are identity and error (when given) says why.
    static bool parse(const QByteArray& json, AxisMap* out, QString* error = nullptr);

    // A valid node: millimetres to metres and both axes turned; an invalid
    // node gives an all-zero pose.
    IkPose mapNode(const orvelle_magsensor::NodePose& node) const;
};

// Rotation matrix (row-major) to quaternion w, x, y, z, not normalised.
void matrixToQuaternion(const double m[3][3], double outWxyz[4]);
// Unit quaternion w, x, y, z to rotation matrix; a norm of 1e-12 or less is the identity.
void quaternionToMatrix(const double wxyz[4], double out[3][3]);

} // namespace orv
