/*
 * Reads two rotations from JSON and applies them to node poses: the source rotation multiplies a
 * node's orientation from the left, the coil body rotation from the right, and positions get the
 * source rotation alone. A map that was never parsed holds identities, so mapping then leaves the
 * axes alone but still converts units and normalises the quaternion.
 */
#include "AxisMap.h"

#include "ErrorText.h"
#include "QuatMath.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace orv {
namespace {

constexpr double kTinyNorm = 1e-12;

// 3 or 4 rows, each of the first three with at least three elements; only the
// upper-left 3 x 3 is read, a non-number reads as 0.
bool readMatrix(const QJsonValue& value, double out[3][3])
{
    if (!value.isArray())
        return false;
    const QJsonArray rows = value.toArray();
    if (rows.size() != 3 && rows.size() != 4)
        return false;
    // Rows are written as they are read, so a failure can leave the output partly filled; parse
    // therefore reads into a local map. In a 4 x 4 transform the translation column and last row
    // are ignored.
    for (int r = 0; r < 3; ++r) {
        if (!rows.at(r).isArray())
            return false;
        const QJsonArray row = rows.at(r).toArray();
        if (row.size() < 3)
            return false;
        for (int c = 0; c < 3; ++c)
            out[r][c] = row.at(c).isDouble() ? row.at(c).toDouble() : 0.0;
    }
    return true;
}

} // namespace

bool AxisMap::parse(const QByteArray& json, AxisMap* out, QString* error)
{
    AxisMap map;
    // The caller's map is reset before anything can fail and is overwritten only after both
    // matrices were read.
    if (out)
        *out = map;

    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failWith(error, QStringLiteral("invalid axis map JSON: ") + parseError.errorString());
    if (!doc.isObject())
        return failWith(error, QStringLiteral("invalid axis map JSON: top level is not an object"));
    const QJsonObject obj = doc.object();

    QJsonValue source;
    QJsonValue coil;
    bool coilIdentity = false;
    // A pair is chosen only when both of its keys exist, and presence alone decides: a malformed
    // R_ pair fails the parse even if a good T_ pair is also there.
    if (obj.contains(u"R_source_hw_to_urdf") && obj.contains(u"R_coil_body_hw_to_urdf")) {
        source = obj.value(u"R_source_hw_to_urdf");
        coil = obj.value(u"R_coil_body_hw_to_urdf");
    } else if (obj.contains(u"T_source_hw_to_urdf") && obj.contains(u"T_coil_body_hw_to_urdf")) {
        source = obj.value(u"T_source_hw_to_urdf");
        coil = obj.value(u"T_coil_body_hw_to_urdf");
    } else {
        source = obj.value(u"rotation");   // undefined when missing: fails below
        if (obj.contains(u"rotation_post"))
            coil = obj.value(u"rotation_post");
        else if (obj.contains(u"coil_rotation"))
            coil = obj.value(u"coil_rotation");
        else
            coilIdentity = true;
    }

    // Identity stands in only for an absent coil key; one that is present but unreadable is an
    // error.
    if (!readMatrix(source, map.sourceRotation) || (!coilIdentity && !readMatrix(coil, map.coilBodyRotation)))
        return failWith(error, QStringLiteral("axis map missing rotation matrices"));
    if (coilIdentity)
        math::matSetIdentity(map.coilBodyRotation);
    if (out)
        *out = map;
    setError(error, QString());
    return true;
}

IkPose AxisMap::mapNode(const orvelle_magsensor::NodePose& node) const
{
    IkPose pose{};
    if (!node.valid)
        return pose;
    double p[3];
    for (int i = 0; i < 3; ++i)
        p[i] = node.position[i] * 0.001;
    // The runtime stores x, y, z, w.
    const double q[4] = {node.quaternion[3], node.quaternion[0], node.quaternion[1], node.quaternion[2]};
    double r[3][3];
    // The quaternion is normalised inside this call, and one of near-zero length becomes identity,
    // so such a node still yields a valid pose.
    quaternionToMatrix(q, r);
    double tmp[3][3];
    double turned[3][3];
    // The product is source * node * coil; matrix products do not commute, so swapping the factors
    // would change the orientation.
    math::matMul3(sourceRotation, r, tmp);
    math::matMul3(tmp, coilBodyRotation, turned);
    double qo[4];
    matrixToQuaternion(turned, qo);
    const double n = std::sqrt(qo[0] * qo[0] + qo[1] * qo[1] + qo[2] * qo[2] + qo[3] * qo[3]);
    // The conversion does not normalise, so it is done here; the check avoids dividing by a
    // vanishing length.
    if (n > kTinyNorm)
        for (double& v : qo)
            v /= n;
    // Row times column: with source rows (0,-1,0), (1,0,0), (0,0,1), a node at 100 mm on x becomes
    // (0.1, 0, 0) m and ends at (0, 0.1, 0).
    for (int i = 0; i < 3; ++i)
        pose.position[i] = static_cast<float>(sourceRotation[i][0] * p[0] + sourceRotation[i][1] * p[1]
                                              + sourceRotation[i][2] * p[2]);
    for (int i = 0; i < 4; ++i)
        pose.rotation[i] = static_cast<float>(qo[i]);
    pose.valid = 1;
    return pose;
}

void matrixToQuaternion(const double m[3][3], double q[4])
{
    math::quatFromMatrix(m, q);
}

void quaternionToMatrix(const double wxyz[4], double m[3][3])
{
    const double w = wxyz[0], x = wxyz[1], y = wxyz[2], z = wxyz[3];
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    if (n <= kTinyNorm) {
        math::matSetIdentity(m);
        return;
    }
    // Scaling first lets callers pass any length: (2, 0, 0, 0) becomes (1, 0, 0, 0), which is no
    // rotation.
    const double unit[4] = {w / n, x / n, y / n, z / n};
    math::matrixFromQuat(unit, m);
}

} // namespace orv
