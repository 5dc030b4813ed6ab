// The body model as a bone hierarchy a BodyFrame can drive: loads the model,
// binds its skin to the rest pose, retargets a frame onto it (mapped joint
// rotations, hips on the waist, arms, hands and fingers aimed at the tracked
// joints, limb meshes lengthened) and yields the skin palette and the
// stretched vertex positions. GUI thread.
#pragma once

#include "BodyFrame.h"
#include "BodyLimbAlign.h"
#include "BodyMath.h"
#include "SkinnedGlbModel.h"

#include <QHash>
#include <QMatrix4x4>
#include <QString>

#include <string>
#include <unordered_map>
#include <vector>

namespace orv {

struct BoneRecord {
    QString name;
    QVector3D localTranslation;
    QQuaternion localRotation;
    QVector3D localScale{1.f, 1.f, 1.f};
    QVector3D restTranslation;
    QQuaternion restRotation;
    QVector3D restScale{1.f, 1.f, 1.f};
    QQuaternion restGlobalRotation;
    QVector3D handForward{0.f, 0.f, -1.f};
    QVector3D handSide{1.f, 0.f, 0.f};
    float restLength = 0.f;
    QMatrix4x4 localMatrix;
    QMatrix4x4 globalMatrix;
    int parent = -1;
    std::vector<int> children;
};

struct StretchRegion {
    int primitive = 0;
    int bone = 0;
    int skinSlot = 0;
    QMatrix4x4 bindMatrix;
    QMatrix4x4 bindInverse;
    std::vector<int> vertices;
    float minDepth = 0.f;
    float maxDepth = 0.f;
    float margin = 0.f;
    float middleLength = 1e-6f;
};

class BodySkeleton : public LimbAimTarget {
public:
    bool load(const QString& path);
    bool isLoaded() const { return m_loaded; }
    const QString& errorText() const { return m_error; }
    const SkinnedGlbModel& model() const { return m_model; }
    int hipsBone() const { return m_hipsBone; }
    int skinJointCount() const { return int(m_skinBones.size()); }
    int boneCount() const { return int(m_bones.size()); }
    const BoneRecord& bone(int i) const { return m_bones[std::size_t(i)]; }

    int boneIndex(const QString& name) const override;
    void resetToRest();
    void updateGlobals() override;
    void skinPalette(QMatrix4x4* palette) const;
    const std::vector<float>& workingPositions(int primitive) const;

    void applyPose(const BodyFrame& frame, float stretchStrength);
    void aimBone(int bone, const QVector3D& from, const QVector3D& to) override;
    void aimHandBone(int bone, const QVector3D& origin, const QVector3D& forward, const QVector3D& side) override;
    void stretchSegments(float strength);
    void stretchRegion(const StretchRegion& region, float factor);

    QVector3D globalPos(int bone) const { return m_bones[std::size_t(bone)].globalMatrix.column(3).toVector3D(); }

private:
    void bindRestPose();
    void computeRestLengths();
    void buildStretchRegions();

    bool m_loaded = false;
    QString m_error;
    int m_rootBone = 0;
    int m_meshBone = 1;
    int m_hipsBone = -1;
    SkinnedGlbModel m_model;
    std::vector<BoneRecord> m_bones;
    std::vector<int> m_hipsOrder;
    QHash<QString, int> m_boneByName;
    std::vector<int> m_skinBones;
    std::vector<QMatrix4x4> m_restInverse;
    QMatrix4x4 m_meshRestMatrix;
    std::vector<StretchRegion> m_regions;
    std::vector<std::vector<float>> m_working;
};

} // namespace orv
