/*
 * Turns a skinned model into a bone tree, poses it from tracked joints and prepares what skinning
 * needs. Loading puts an extra root in slot 0, so model node i becomes bone i + 1, and then
 * records rest rotations, bind inverses, segment lengths and stretchable vertex groups, in an
 * order where later steps read earlier results. Each pose starts again from rest: joint rotations
 * go down the tree, the root is shifted to the waist, the limbs are aimed, and the limb meshes are
 * stretched last from the resulting bone distances. Local transforms are the source of truth;
 * global matrices are stale after a local change until updateGlobals runs.
 */
#include "BodySkeleton.h"

#include "GlbLoader.h"
#include "BodyLimbAlign.h"
#include "HandSkinSolver.h"



#include <algorithm>
#include <cmath>


namespace orv {

namespace {

const char* const kFingers[5] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};

// Reduces a node name to the form used in the lookups: both "mixamorig:LeftArm" and
// "mixamorig_LeftArm" become "LeftArm". Colons go first so that the prefix test and the fixed cut
// of nine characters work for either spelling.
QString normalizeBodyName(QString name)
{
    name.remove(QLatin1Char(':'));
    if (name.startsWith(QLatin1String("mixamorig"), Qt::CaseInsensitive)) {
        name.remove(0, 9);
        if (name.startsWith(QLatin1Char('_')))
            name.remove(0, 1);
    }
    return name;
}

// The limit is on the squared length, so vectors shorter than 1e-6 yield the fallback instead of a
// direction made of rounding noise.
QVector3D unitOr(const QVector3D& v, const QVector3D& fallback)
{
    return v.lengthSquared() < 1e-12f ? fallback : v.normalized();
}

// Builds a matrix whose first three columns are the given axes; the fourth stays that of the
// identity, so there is no translation.
QMatrix4x4 basis(const QVector3D& a, const QVector3D& b, const QVector3D& c)
{
    QMatrix4x4 m;
    m.setColumn(0, QVector4D(a, 0));
    m.setColumn(1, QVector4D(b, 0));
    m.setColumn(2, QVector4D(c, 0));
    return m;
}

QQuaternion quatOf(const QMatrix4x4& m) { return rotationFromMatrix(m); }

} // namespace

// Everything is cleared before reading, so a failed load leaves an empty skeleton with m_loaded
// false and the reason in m_error, not the previous model.
bool BodySkeleton::load(const QString& path)
{
    m_model = SkinnedGlbModel();
    m_bones.clear();
    m_hipsOrder.clear();
    m_boneByName.clear();
    m_skinBones.clear();
    m_restInverse.clear();
    m_regions.clear();
    m_working.clear();
    m_meshRestMatrix.setToIdentity();
    m_hipsBone = -1;
    m_rootBone = 0;
    m_meshBone = 1;
    m_loaded = false;
    m_error.clear();
    if (!loadSkinnedGlb(path, &m_model, 2) || !m_model.ok) {
        m_error = QString::fromStdString(m_model.error);
        return false;
    }
    const int n = int(m_model.nodes.size());
    m_bones.resize(std::size_t(n + 1));
    // The extra root scales the whole model by 0.01, so a node 100 units from the origin ends up 1
    // unit away. resetToRest must set the same value.
    m_bones[0].localScale = m_bones[0].restScale = QVector3D(0.01f, 0.01f, 0.01f);
    for (int i = 0; i < n; ++i) {
        const GlbNode& node = m_model.nodes[std::size_t(i)];
        BoneRecord& b = m_bones[std::size_t(i + 1)];
        b.name = normalizeBodyName(QString::fromStdString(node.name));
        b.localTranslation = b.restTranslation = QVector3D(node.translation[0], node.translation[1], node.translation[2]);
        b.localRotation = b.restRotation = node.rotation;
        b.localScale = b.restScale = QVector3D(node.scale[0], node.scale[1], node.scale[2]);
        // Nodes without a parent hang under the extra root, which alone keeps parent -1. Code that
        // moves bones relative to a parent uses that to leave the root out.
        b.parent = node.parent >= 0 ? node.parent + 1 : m_rootBone;
        // Where two nodes share a name, the later one is found by boneIndex.
        if (!b.name.isEmpty())
            m_boneByName[b.name] = i + 1;
    }
    for (int i = 1; i <= n; ++i) {
        const int p = m_bones[std::size_t(i)].parent;
        if (p >= 0 && p <= n)
            m_bones[std::size_t(p)].children.push_back(i);
    }
    m_meshBone = m_model.skinnedNode >= 0 ? m_model.skinnedNode + 1 : 1;
    // The position in m_skinBones is the skin slot that vertex joint numbers refer to, so the
    // order must stay that of the model's joint list.
    for (int j : m_model.skinJoints)
        m_skinBones.push_back(j + 1);
    m_hipsBone = boneIndex(QStringLiteral("Hips"));
    if (m_hipsBone >= 0) {
        // Lists the hips and their descendants with each parent ahead of its children, the order
        // applyPose relies on when it reads a parent's finished global rotation.
        std::vector<int> stack{m_hipsBone};
        std::vector<char> seen(m_bones.size(), 0);
        while (!stack.empty()) {
            const int b = stack.back();
            stack.pop_back();
            if (seen[std::size_t(b)])
                continue;
            seen[std::size_t(b)] = 1;
            m_hipsOrder.push_back(b);
            for (int c : m_bones[std::size_t(b)].children)
                stack.push_back(c);
        }
    }
    resetToRest();
    updateGlobals();
    for (auto& b : m_bones)
        b.restGlobalRotation = rotationFromMatrix(b.globalMatrix);
    for (const QString& side : {QStringLiteral("Left"), QStringLiteral("Right")}) {
        const int hand = boneIndex(side + QLatin1String("Hand")), middle = boneIndex(side + QLatin1String("HandMiddle1"));
        const int index = boneIndex(side + QLatin1String("HandIndex1")), little = boneIndex(side + QLatin1String("HandPinky1"));
        if (hand < 0 || middle < 0 || index < 0 || little < 0)
            continue;
        // The hand's own axes: forward is the rest offset of the first middle finger bone, side
        // runs from the little finger to the index finger. If one of the four bones is missing,
        // the record keeps its default axes.
        const QVector3D fwd = unitOr(m_bones[std::size_t(middle)].restTranslation, QVector3D(0, 0, -1));
        QVector3D s = m_bones[std::size_t(index)].restTranslation - m_bones[std::size_t(little)].restTranslation;
        // Removes the part of the side that lies along forward, so the two are perpendicular. With
        // fwd = (0,0,-1), s = (0.04, 0, 0.01) becomes (0.04, 0, 0).
        s -= fwd * QVector3D::dotProduct(s, fwd);
        m_bones[std::size_t(hand)].handForward = fwd;
        m_bones[std::size_t(hand)].handSide = unitOr(s, QVector3D(1, 0, 0));
    }
    // The order matters: the rest lengths need the global matrices of the rest pose, and the
    // stretch regions need the bind inverses and the mesh matrix.
    bindRestPose();
    computeRestLengths();
    buildStretchRegions();
    m_loaded = true;
    return true;
}

int BodySkeleton::boneIndex(const QString& name) const
{
    return m_boneByName.value(name, -1);
}

// Changes local values only; updateGlobals must follow before a global matrix is read. Resetting
// the root also undoes the waist shift of the last pose.
void BodySkeleton::resetToRest()
{
    for (std::size_t i = 1; i < m_bones.size(); ++i) {
        BoneRecord& b = m_bones[i];
        b.localTranslation = b.restTranslation;
        b.localRotation = b.restRotation;
        b.localScale = b.restScale;
    }
    if (!m_bones.empty()) {
        m_bones[0].localTranslation = QVector3D();
        m_bones[0].localRotation = QQuaternion();
        m_bones[0].localScale = QVector3D(0.01f, 0.01f, 0.01f);
    }
}

// Rebuilds every local matrix, then walks down from the root so that a parent's global matrix is
// ready before its children multiply onto it. One call costs a pass over the whole skeleton.
void BodySkeleton::updateGlobals()
{
    for (auto& b : m_bones)
        b.localMatrix = composeTrs(b.localTranslation, b.localRotation, b.localScale);
    if (m_bones.empty())
        return;
    std::vector<int> stack{m_rootBone};
    while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        BoneRecord& b = m_bones[std::size_t(i)];
        b.globalMatrix = b.parent >= 0 ? m_bones[std::size_t(b.parent)].globalMatrix * b.localMatrix : b.localMatrix;
        for (auto it = b.children.rbegin(); it != b.children.rend(); ++it)
            stack.push_back(*it);
    }
}

void BodySkeleton::bindRestPose()
{
    resetToRest();
    updateGlobals();
    // Taken once at rest and not updated by posing, so the mesh moves through its bones and not
    // through its own node.
    m_meshRestMatrix = m_meshBone >= 0 && m_meshBone < int(m_bones.size())
                           ? m_bones[std::size_t(m_meshBone)].globalMatrix : QMatrix4x4();
    m_restInverse.assign(m_skinBones.size(), QMatrix4x4());
    for (std::size_t k = 0; k < m_skinBones.size(); ++k) {
        const int b = m_skinBones[k];
        if (b < 0 || b >= int(m_bones.size()))
            continue;
        bool ok = false;
        const QMatrix4x4 inv = m_bones[std::size_t(b)].globalMatrix.inverted(&ok);
        // A matrix that cannot be inverted leaves the identity in its slot, which keeps the slots
        // in step with m_skinBones.
        if (ok)
            m_restInverse[k] = inv;
    }
}

// Stores on the first bone of each segment its distance to the next, measured in the rest pose
// after the root's scale. A segment with a missing end keeps length 0, which stretchSegments takes
// as a sign to skip it.
void BodySkeleton::computeRestLengths()
{
    auto setLength = [this](const QString& a, const QString& b) {
        const int i = boneIndex(a), j = boneIndex(b);
        if (i >= 0 && j >= 0)
            m_bones[std::size_t(i)].restLength = (globalPos(i) - globalPos(j)).length();
    };
    for (const QString& side : {QStringLiteral("Left"), QStringLiteral("Right")}) {
        setLength(side + QLatin1String("Arm"), side + QLatin1String("ForeArm"));
        setLength(side + QLatin1String("ForeArm"), side + QLatin1String("Hand"));
        for (const char* f : kFingers)
            for (int n = 1; n <= 3; ++n)
                setLength(side + QLatin1String("Hand") + QLatin1String(f) + QString::number(n),
                          side + QLatin1String("Hand") + QLatin1String(f) + QString::number(n + 1));
    }
}

// Collects, for each arm and finger bone and each primitive, the vertices that mainly follow the
// bone and how far they reach along it.
void BodySkeleton::buildStretchRegions()
{
    m_regions.clear();
    m_working.assign(m_model.primitives.size(), {});
    QStringList candidates;
    for (const QString& side : {QStringLiteral("Left"), QStringLiteral("Right")}) {
        candidates << side + QLatin1String("Arm") << side + QLatin1String("ForeArm");
        for (const char* f : kFingers)
            for (int n = 1; n <= 3; ++n)
                candidates << side + QLatin1String("Hand") + QLatin1String(f) + QString::number(n);
    }
    for (const QString& name : candidates) {
        const int b = boneIndex(name);
        if (b < 0)
            continue;
        const auto it = std::find(m_skinBones.begin(), m_skinBones.end(), b);
        const int s = it == m_skinBones.end() ? -1 : int(it - m_skinBones.begin());
        if (s < 0 || s >= int(m_restInverse.size()))
            continue;
        for (int p = 0; p < int(m_model.primitives.size()); ++p) {
            const SkinnedPrimitive& prim = m_model.primitives[std::size_t(p)];
            const std::size_t n = prim.positions.size() / 3;
            if (n == 0 || prim.joints.size() < 4 * n || prim.weights.size() < 4 * n)
                continue;
            StretchRegion r;
            r.primitive = p;
            r.bone = b;
            r.skinSlot = s;
            // Maps rest positions into the bone's own space, where the bone runs along -z, so
            // depth below is the distance from the bone's origin along its length.
            r.bindMatrix = m_restInverse[std::size_t(s)];
            bool ok = false;
            r.bindInverse = r.bindMatrix.inverted(&ok);
            if (!ok)
                continue;
            for (std::size_t v = 0; v < n; ++v) {
                float w = 0.f;
                // Joint numbers are stored as floats, so they are rounded before the comparison.
                // Weights are summed because a vertex may name the same slot more than once.
                for (int k = 0; k < 4; ++k)
                    if (int(prim.joints[4 * v + std::size_t(k)] + 0.5f) == s)
                        w += prim.weights[4 * v + std::size_t(k)];
                if (w < 0.5f)
                    continue;
                const QVector3D pos(prim.positions[3 * v], prim.positions[3 * v + 1], prim.positions[3 * v + 2]);
                const float depth = -r.bindMatrix.map(m_meshRestMatrix.map(pos)).z();
                if (r.vertices.empty()) {
                    r.minDepth = r.maxDepth = depth;
                } else {
                    r.minDepth = std::min(r.minDepth, depth);
                    r.maxDepth = std::max(r.maxDepth, depth);
                }
                r.vertices.push_back(int(v));
            }
            // Without extent along the bone there is nothing to stretch, and the lengths derived
            // below would be meaningless.
            if (r.vertices.empty() || !(r.maxDepth > r.minDepth))
                continue;
            // Keeps 22 percent at each end rigid, so the joints hold their shape and the middle 56
            // percent takes the change. For depths 0 to 10 the margin is 2.2 and the middle is 5.6
            // long.
            r.margin = (r.maxDepth - r.minDepth) * 0.22f;
            r.middleLength = std::max(r.maxDepth - r.minDepth - 2.f * r.margin, 1e-6f);
            // Only primitives with a region get a working copy; the others keep an empty vector,
            // which workingPositions hands out as it is.
            m_working[std::size_t(p)] = prim.positions;
            m_regions.push_back(std::move(r));
        }
    }
}

// The array needs room for up to kSkinPaletteSize matrices; skin slots beyond that get no entry.
void BodySkeleton::skinPalette(QMatrix4x4* palette) const
{
    if (!palette)
        return;
    fillSkinPalette(palette, QMatrix4x4());
    if (!m_loaded)
        return;
    const int n = std::min<int>(int(m_skinBones.size()), kSkinPaletteSize);
    for (int k = 0; k < n; ++k) {
        const int b = m_skinBones[std::size_t(k)];
        if (b < 0 || b >= int(m_bones.size()))
            continue;
        const QMatrix4x4 R = k < int(m_restInverse.size()) ? m_restInverse[std::size_t(k)] : QMatrix4x4();
        // Read from the right: mesh space to rest space, into the bone's space, then out to the
        // bone's current place. At rest the first two factors cancel and the mesh matrix remains.
        palette[k] = m_bones[std::size_t(b)].globalMatrix * R * m_meshRestMatrix;
    }
}

// The reference points into storage that the next stretch pass overwrites. An empty vector means a
// bad index or a primitive without stretch regions.
const std::vector<float>& BodySkeleton::workingPositions(int primitive) const
{
    static const std::vector<float> empty;
    return primitive >= 0 && primitive < int(m_working.size()) ? m_working[std::size_t(primitive)] : empty;
}

// An unusable frame returns early and leaves the last pose standing. The rest transforms are
// restored first because the waist shift below is added on, and would otherwise build up from
// frame to frame.
void BodySkeleton::applyPose(const BodyFrame& frame, float stretchStrength)
{
    if (!m_loaded || !frame.valid || frame.names.isEmpty())
        return;
    BodyJointIndex index;
    for (int i = 0; i < frame.names.size(); ++i)
        index[frame.names[i]] = i;
    const auto& map = bodyJointBoneMap();
    resetToRest();
    updateGlobals();
    for (int b : m_hipsOrder) {
        BoneRecord& bone = m_bones[std::size_t(b)];
        const auto it = map.find(bone.name.toStdString());
        const int j = it == map.end() ? -1 : index.value(it->second, -1);
        // A joint closer than 0.005 to its parent in the frame keeps its rest rotation relative to
        // its parent.
        const bool parentTooClose = j >= 0 && j < frame.parents.size() && frame.parents[j] >= 0
                                    && frame.jointDistance(frame.parents[j], j) < 0.005f;
        if (j >= 0 && !parentTooClose && j < frame.rotations.size()) {
            const QQuaternion q = frame.rotations[j];
            QQuaternion d;
            if (q.lengthSquared() >= 1e-12f) {
                const QQuaternion n = q.normalized();
                // The frame's axes (x, y, z) are the model's (z, x, y).
                d = QQuaternion(n.scalar(), n.y(), n.z(), n.x());
            }
            // The tracked rotation is applied in global space on top of the rest orientation, so
            // an identity or near-zero quaternion gives the rest orientation.
            const QQuaternion target = d * bone.restGlobalRotation;
            // Takes the parent's rotation back out; for unit quaternions the conjugate is the
            // inverse.
            bone.localRotation = bone.parent >= 0
                ? (quatOf(m_bones[std::size_t(bone.parent)].globalMatrix).conjugated() * target).normalized()
                : target;
        }
        // The next bone may be a child of this one and reads its global matrix.
        updateGlobals();
    }
    updateGlobals();
    const int w = index.value(QStringLiteral("Waist"), -1);
    if (m_hipsBone >= 0 && w >= 0 && w < frame.positions.size()) {
        // The root has no parent and its translation comes after its own scale, so a global
        // difference can be added directly and moves the whole body by that amount.
        m_bones[0].localTranslation += frameToModel(frame.positions[w]) - globalPos(m_hipsBone);
        updateGlobals();
    }
    // Arms come before hands because an aimed bone is stored relative to its parent's current
    // place; turning the forearm afterwards would carry the hand off its target.
    for (const QString& side : {QStringLiteral("Left"), QStringLiteral("Right")})
        alignArm(index, *this, frame, side);
    for (const QString& side : {QStringLiteral("Left"), QStringLiteral("Right")})
        alignHand(index, *this, frame, side);
    stretchSegments(stretchStrength);
}

// Puts the bone's origin at from and turns its -z axis towards to, by the smallest turn from its
// rest orientation under the current parent. Bones must be aimed from parent to child. Only local
// values are written; the root and invalid indices are ignored.
void BodySkeleton::aimBone(int b, const QVector3D& from, const QVector3D& to)
{
    if (b < 0 || b >= int(m_bones.size()) || m_bones[std::size_t(b)].parent < 0)
        return;
    const QVector3D dir = unitOr(to - from, QVector3D(0, 0, -1));
    updateGlobals();
    BoneRecord& bone = m_bones[std::size_t(b)];
    const QMatrix4x4& pg = m_bones[std::size_t(bone.parent)].globalMatrix;
    const QQuaternion restGlobal = quatOf(pg) * bone.restRotation;
    const QVector3D axis = unitOr(restGlobal.rotatedVector(QVector3D(0, 0, -1)), QVector3D(0, 0, -1));
    const float c = QVector3D::dotProduct(axis, dir);
    QQuaternion newGlobal;
    if (c > 0.999999f) {
        newGlobal = restGlobal;
    } else if (c < -0.999999f) {
        // For an almost opposite direction a half turn about a perpendicular axis is used. The
        // reference is switched when the bone lies near x, so the cross product cannot vanish.
        const QVector3D ref = std::fabs(axis.x()) > 0.9f ? QVector3D(0, 1, 0) : QVector3D(1, 0, 0);
        newGlobal = QQuaternion::fromAxisAndAngle(QVector3D::crossProduct(ref, axis).normalized(), 180.f) * restGlobal;
    } else {
        newGlobal = rotationBetween(axis, dir) * restGlobal;
    }
    QMatrix4x4 M = composeTrs(from, newGlobal, bone.restScale);
    bool ok = false;
    const QMatrix4x4 inv = pg.inverted(&ok);
    // Moves the global target into the parent's space, which also undoes the scale: under an
    // unrotated parent at the origin with scale 0.01, a global x of 0.3 becomes a local 30.
    if (ok)
        M = inv * M;
    decomposeTrs(M, &bone.localTranslation, &bone.localRotation);
    // decomposeTrs drops the scale, so the rest scale is put back.
    bone.localScale = bone.restScale;
}

// Unlike aimBone this fixes the roll too, by carrying the hand's rest axes onto a target frame.
// Forward is met exactly and side only as far as it is perpendicular to forward.
void BodySkeleton::aimHandBone(int b, const QVector3D& origin, const QVector3D& forward, const QVector3D& side)
{
    if (b < 0 || b >= int(m_bones.size()) || m_bones[std::size_t(b)].parent < 0)
        return;
    updateGlobals();
    BoneRecord& bone = m_bones[std::size_t(b)];
    const QMatrix4x4& pg = m_bones[std::size_t(bone.parent)].globalMatrix;
    const QQuaternion restGlobal = quatOf(pg) * bone.restRotation;
    const QVector3D f0 = restGlobal.rotatedVector(bone.handForward).normalized();
    const QVector3D s = restGlobal.rotatedVector(bone.handSide);
    QVector3D s0 = (s - f0 * QVector3D::dotProduct(f0, s)).normalized();
    const QVector3D u0 = QVector3D::crossProduct(s0, f0).normalized();
    s0 = QVector3D::crossProduct(f0, u0).normalized();
    const QVector3D F = unitOr(forward, f0);
    QVector3D S = side - F * QVector3D::dotProduct(side, F);
    // A side parallel to forward says nothing about the roll, so the rest side stands in; the
    // cross products below square it up against F again.
    S = S.lengthSquared() < 1e-12f ? s0 : S.normalized();
    QVector3D U = QVector3D::crossProduct(S, F);
    U = U.lengthSquared() < 1e-12f ? u0 : U.normalized();
    S = QVector3D::crossProduct(F, U).normalized();
    bool ok = false;
    const QMatrix4x4 Wi = basis(s0, f0, u0).inverted(&ok);
    // Both bases are built in the same order with the third axis as side x forward, so the product
    // is a pure rotation from rest axes to target axes.
    const QQuaternion newGlobal = ((ok ? quatOf(basis(S, F, U) * Wi) : QQuaternion()) * restGlobal).normalized();
    QMatrix4x4 M = composeTrs(origin, newGlobal, bone.restScale);
    const QMatrix4x4 inv = pg.inverted(&ok);
    if (ok)
        M = inv * M;
    decomposeTrs(M, &bone.localTranslation, &bone.localRotation);
    bone.localScale = bone.restScale;
}

// Compares each segment's current length with its rest length and lengthens or shortens the mesh
// to match. It reads the global matrices as they stand, so they must be up to date.
void BodySkeleton::stretchSegments(float strength)
{
    if (m_regions.empty())
        return;
    // Starts from the rest positions each time, so stretches do not add up and a strength of zero
    // shows the plain mesh.
    for (std::size_t p = 0; p < m_working.size() && p < m_model.primitives.size(); ++p)
        if (!m_working[p].empty())
            m_working[p] = m_model.primitives[p].positions;
    if (strength <= 1e-6f)
        return;
    const float A = std::clamp(strength, 0.f, 1.f);
    auto segment = [&](const QString& first, const QString& end) {
        const int b = boneIndex(first), e = boneIndex(end);
        if (b < 0 || e < 0 || m_bones[std::size_t(b)].restLength <= 1e-8f)
            return;
        const float ratio = std::min((globalPos(b) - globalPos(e)).length() / m_bones[std::size_t(b)].restLength, 2.5f);
        // The wanted relative change, scaled by strength: a ratio of 1.2 at strength 0.5 gives
        // 0.1. The ratio is held between 0.5 and 2.5 to limit the effect of bad tracking.
        const float C = (std::max(ratio, 0.5f) - 1.f) * A;
        if (std::fabs(C) <= 1e-6f)
            return;
        for (const auto& r : m_regions) {
            if (r.bone != b)
                continue;
            // Only the middle stretches, so its factor is larger than the ratio. For depth 10,
            // middle 5.6 and C = 0.2 it is 1 + 2 / 5.6 = 1.357, and the far end moves by 0.357 *
            // 5.6 = 2.
            float factor = 1.f + std::max(r.maxDepth - r.minDepth, 1e-6f) * C / std::max(r.middleLength, 1e-6f);
            factor = std::max(std::min(factor, 3.5f), 0.2f);
            stretchRegion(r, factor);
        }
    };
    for (const QString& side : {QStringLiteral("Left"), QStringLiteral("Right")}) {
        segment(side + QLatin1String("Arm"), side + QLatin1String("ForeArm"));
        segment(side + QLatin1String("ForeArm"), side + QLatin1String("Hand"));
        for (const char* f : kFingers)
            for (int n = 1; n <= 3; ++n)
                segment(side + QLatin1String("Hand") + QLatin1String(f) + QString::number(n),
                        side + QLatin1String("Hand") + QLatin1String(f) + QString::number(n + 1));
    }
}

// Reads rest positions and writes the working copy, moving each vertex along the bone's axis only.
void BodySkeleton::stretchRegion(const StretchRegion& r, float factor)
{
    if (std::fabs(factor - 1.f) <= 1e-6f || r.primitive < 0 || r.primitive >= int(m_working.size())
        || r.primitive >= int(m_model.primitives.size()))
        return;
    std::vector<float>& out = m_working[std::size_t(r.primitive)];
    const std::vector<float>& rest = m_model.primitives[std::size_t(r.primitive)].positions;
    bool ok = false;
    const QMatrix4x4 meshInv = m_meshRestMatrix.inverted(&ok);
    if (out.size() != rest.size() || !ok)
        return;
    const float a0 = r.minDepth + r.margin, a1 = r.maxDepth - r.margin;
    for (int v : r.vertices) {
        if (v < 0 || std::size_t(3 * v + 2) >= rest.size())
            continue;
        QVector3D p = r.bindMatrix.map(m_meshRestMatrix.map(
            QVector3D(rest[std::size_t(3 * v)], rest[std::size_t(3 * v + 1)], rest[std::size_t(3 * v + 2)])));
        float d = -p.z();
        // The near end stays, the middle is scaled from a0 and the far end is shifted as a block.
        // Both formulas give a0 + factor * middleLength at a1, so the surface does not tear there.
        if (d <= a0) {
        } else if (d >= a1) {
            d += (factor - 1.f) * r.middleLength;
        } else {
            d = (d - a0) * factor + a0;
        }
        p.setZ(-d);
        const QVector3D o = meshInv.map(r.bindInverse.map(p));
        out[std::size_t(3 * v)] = o.x();
        out[std::size_t(3 * v + 1)] = o.y();
        out[std::size_t(3 * v + 2)] = o.z();
    }
}

} // namespace orv
