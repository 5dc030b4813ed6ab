/*
 * Poses the arm and hand bones of a skeleton after the joints of a body frame. The side string is
 * the prefix for both joint and bone names. Bones are aimed from the shoulder outward, and
 * updateGlobals follows each aim so that the next bone starts from its parent's new pose.
 * Positions pass through frameToModel first, while distances are measured in frame axes, which
 * gives the same lengths.
 */
#include "BodyLimbAlign.h"

#include "BodyFrame.h"
#include "BodyMath.h"

namespace orv {

namespace {
const char* const kFingers[5] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};
} // namespace

void alignArm(const BodyJointIndex& index, LimbAimTarget& sk, const BodyFrame& frame, const QString& side)
{
    const int s = index.value(side + QLatin1String("Shoulder"), -1), e = index.value(side + QLatin1String("Elbow"), -1),
              w = index.value(side + QLatin1String("Wrist"), -1);
    // One missing joint leaves the whole arm as it was, even if the other segment is complete.
    if (s < 0 || e < 0 || w < 0 || s >= frame.positions.size() || e >= frame.positions.size()
        || w >= frame.positions.size())
        return;
    const int upper = sk.boneIndex(side + QLatin1String("Arm")), fore = sk.boneIndex(side + QLatin1String("ForeArm"));
    // Joints closer than 5 mm give no dependable direction, so the bone keeps its pose.
    if (upper >= 0 && frame.jointDistance(s, e) >= 0.005f) {
        sk.aimBone(upper, frameToModel(frame.positions[s]), frameToModel(frame.positions[e]));
        sk.updateGlobals();
    }
    if (fore >= 0 && frame.jointDistance(e, w) >= 0.005f) {
        sk.aimBone(fore, frameToModel(frame.positions[e]), frameToModel(frame.positions[w]));
        sk.updateGlobals();
    }
}

void alignHand(const BodyJointIndex& index, LimbAimTarget& sk, const BodyFrame& frame, const QString& side)
{
    const int n = frame.positions.size();
    auto joint = [&](const QString& name) {
        const int j = index.value(name, -1);
        // An index past the end of the positions becomes -1, so later checks need only test the
        // sign.
        return j < n ? j : -1;
    };
    const int w = joint(side + QLatin1String("Wrist")), m = joint(side + QLatin1String("MiddleNear")),
              i = joint(side + QLatin1String("IndexNear")), p = joint(side + QLatin1String("PinkyNear"));
    const int hand = sk.boneIndex(side + QLatin1String("Hand"));
    if (w < 0 || m < 0 || i < 0 || p < 0 || hand < 0)
        return;
    auto pos = [&](int j) { return frameToModel(frame.positions[j]); };
    // The wrist-to-middle direction leaves the roll around it open; the pinky-to-index vector
    // across the palm settles it.
    sk.aimHandBone(hand, pos(w), pos(m) - pos(w), pos(i) - pos(p));
    sk.updateGlobals();
    const auto& map = bodyJointBoneMap();
    auto mapped = [&](const QString& bone) {
        const auto it = map.find(bone.toStdString());
        // Goes from bone name to joint name to index, giving -1 if either step fails.
        return it == map.end() ? -1 : joint(it->second);
    };
    for (const char* f : kFingers) {
        const QString stem = side + QLatin1String("Hand") + QLatin1String(f);
        for (int k = 1; k <= 3; ++k) {
            const int b = sk.boneIndex(stem + QString::number(k));
            // Each bone points from its own joint to the next one, so bone 3 needs the joint
            // mapped to bone 4.
            const int jb = mapped(stem + QString::number(k)), jc = mapped(stem + QString::number(k + 1));
            if (b >= 0 && jb >= 0 && jc >= 0 && frame.jointDistance(jb, jc) >= 0.005f) {
                sk.aimBone(b, pos(jb), pos(jc));
                sk.updateGlobals();
            }
        }
        const int t = sk.boneIndex(stem + QLatin1String("4"));
        const int jt = mapped(stem + QLatin1String("4")), jp = mapped(stem + QLatin1String("3"));
        if (t >= 0 && jt >= 0 && jp >= 0) {
            // Bone 4 has no joint beyond it, so it continues the line from joint 3 to joint 4. If
            // the two lie within a micrometre of each other there is no such line, and the model's
            // +Y axis is used instead.
            QVector3D d = pos(jt) - pos(jp);
            d = d.lengthSquared() < 1e-12f ? QVector3D(0, 0.01f, 0) : d.normalized();
            sk.aimBone(t, pos(jt), pos(jt) + d);
            sk.updateGlobals();
        }
    }
}

} // namespace orv
