// Draws the procedural shapes of the view: the hand styles "debug"
// (joint-and-bone rig) and "capsule", axis triads, marker spheres and the
// body's stick figure, with the renderer's programs. Keeps no state between frames; GUI thread,
// with the view's context current.
#pragma once

#include "RendererGpu.h"

#include <QMatrix4x4>
#include <QVector>
#include <QVector3D>

#include <vector>

namespace orv {

struct LitParams {
    QMatrix4x4 mvp;
    QVector3D eye;
    bool flat = false;
};

class HandStylePainter {
public:
    explicit HandStylePainter(RendererGpu& gpu) : m_gpu(gpu) {}

    void drawDebugHand(const QVector3D joints[21], const QVector3D* forearmEnd, const LitParams& lit);
    void drawCapsuleHand(const QVector3D joints[21], const float capsuleScale[5], const LitParams& lit);
    // Instances whose matrices scale unit axes (0.08 m arrows); white keeps the axis colours.
    void drawAxisTriads(const std::vector<InstanceRecord>& triads, const QMatrix4x4& mvp);
    // Spheres drawn unlit with the line program (one draw each).
    void drawPlainSpheres(const std::vector<InstanceRecord>& spheres, const QMatrix4x4& mvp);

    // Lines from each joint to its parent and a point per joint, in view space.
    void drawBodySticks(const std::vector<QVector3D>& positions, const QVector<int>& parents, const QMatrix4x4& mvp);

    static const int kJointParents[21];

    // Cylinder instance from a to b (trimmed at each end); false when degenerate.
    static bool segmentInstance(const QVector3D& a, const QVector3D& b, float radius, float trimA, float trimB,
                                const QVector3D& rgb, InstanceRecord* out);

private:
    void bindLitInstanced(const LitParams& lit, float alpha);
    // First n records on the cylinder range, the rest on `rest`.
    void drawInstanceList(const std::vector<InstanceRecord>& records, int cylinders, MeshRange rest,
                          const LitParams& lit, float alpha);

    RendererGpu& m_gpu;
};

} // namespace orv
