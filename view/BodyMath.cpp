/*
 * Supplies the transform arithmetic and the name table for posing bones. Matrices are built from
 * translation, rotation and scale but split into translation and rotation only, so callers keep
 * the scale themselves. The table is a static filled on the first call and read afterwards.
 */
#include "BodyMath.h"

#include <QMatrix3x3>

#include <mutex>

namespace orv {

namespace {
const char* const kFingers[5] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};
} // namespace

const std::unordered_map<std::string, QString>& bodyJointBoneMap()
{
    static std::unordered_map<std::string, QString> map;
    static std::once_flag once;
    std::call_once(once, [] {
        // Keys and values share words but not meaning: LeftShoulder gives LeftCollar, while
        // LeftArm gives LeftShoulder.
        const char* const trunk[][2] = {
            {"Hips", "Waist"},           {"Spine", "Spine2"},          {"Spine1", "Spine1"},
            {"Spine2", "Chest"},         {"Neck", "Neck"},             {"Head", "Head"},
            {"LeftShoulder", "LeftCollar"}, {"LeftArm", "LeftShoulder"}, {"LeftForeArm", "LeftElbow"},
            {"LeftHand", "LeftWrist"},   {"RightShoulder", "RightCollar"}, {"RightArm", "RightShoulder"},
            {"RightForeArm", "RightElbow"}, {"RightHand", "RightWrist"}, {"LeftUpLeg", "LeftHip"},
            {"LeftLeg", "LeftKnee"},     {"LeftFoot", "LeftAnkle"},    {"LeftToeBase", "LeftFoot"},
            {"RightUpLeg", "RightHip"},  {"RightLeg", "RightKnee"},    {"RightFoot", "RightAnkle"},
            {"RightToeBase", "RightFoot"}};
        for (const auto& p : trunk)
            map[p[0]] = QString::fromLatin1(p[1]);
        const char* const parts[4] = {"Near", "Mid", "Far", "End"};
        for (const char* side : {"Left", "Right"})
            for (const char* f : kFingers)
                for (int k = 0; k < 4; ++k)
                    map[std::string(side) + "Hand" + f + std::to_string(k + 1)] =
                        QString::fromLatin1(side) + QLatin1String(f) + QLatin1String(parts[k]);
    });
    return map;
}

QMatrix4x4 composeTrs(const QVector3D& t, const QQuaternion& q, const QVector3D& s)
{
    // Qt multiplies on the right, so this is T * R * S: a point is scaled first and moved last.
    QMatrix4x4 m;
    m.translate(t);
    m.rotate(q);
    m.scale(s);
    return m;
}

void decomposeTrs(const QMatrix4x4& m, QVector3D* t, QQuaternion* q)
{
    *t = m.column(3).toVector3D();
    QMatrix3x3 r;
    for (int k = 0; k < 3; ++k) {
        QVector3D c = m.column(k).toVector3D();
        // Takes the scale out; a column near zero is left alone to avoid dividing by it.
        if (c.length() > 1e-8f)
            c /= c.length();
        for (int row = 0; row < 3; ++row)
            r(row, k) = c[row];
    }
    *q = QQuaternion::fromRotationMatrix(r).normalized();
}

QQuaternion rotationBetween(QVector3D a, QVector3D b)
{
    a = a.normalized();
    b = b.normalized();
    // Uses the unnormalized quaternion (1 + cos, cross). From (1,0,0) to (0,1,0) this gives (1,
    // (0,0,1)), a turn of 90 degrees about z.
    const float d = QVector3D::dotProduct(a, b) + 1.f;
    if (d >= 1e-6f) {
        const QVector3D c = QVector3D::crossProduct(a, b);
        return QQuaternion(d, c).normalized();
    }
    // Opposite vectors fix no axis, so a perpendicular one is picked; for a = (1,0,0) the first
    // product vanishes and the second gives (0,1,0).
    QVector3D axis = QVector3D::crossProduct(QVector3D(1, 0, 0), a);
    if (axis.lengthSquared() < 1e-6f)
        axis = QVector3D::crossProduct(QVector3D(0, 0, 1), a);
    return QQuaternion::fromAxisAndAngle(axis.normalized(), 180.f);
}

} // namespace orv
