// The renderer's three skinned model slots (left hand, right hand, body):
// lazy loading from the model files, GPU upload, the per-frame skin palette
// and palm bend, and the skin program's lighting per style. A file that is
// missing or refused leaves a problem text the view shows. GUI thread, with
// the view's context current.
#pragma once

#include "BodySkeleton.h"
#include "HandId.h"
#include "RendererGpu.h"
#include "SkinnedGlbModel.h"

#include <QOpenGLBuffer>
#include <QOpenGLTexture>
#include <QOpenGLVertexArrayObject>
#include <QVector3D>

#include <memory>

namespace orv {

struct GpuPrimitive {
    std::unique_ptr<QOpenGLVertexArrayObject> vao;
    QOpenGLBuffer positions{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer skin{QOpenGLBuffer::VertexBuffer};
    QOpenGLBuffer index{QOpenGLBuffer::IndexBuffer};
    std::vector<float> cpuPositions;
    int indexCount = 0;
    float baseColor[3] = {1.f, 1.f, 1.f};
    float metallic = 0.f;
    float roughness = 0.5f;
};

struct SkinnedMeshGpu {
    bool loaded = false;
    bool warned = false;
    SkinnedGlbModel model;
    GpuPrimitive prims[4];
    int primCount = 0;
    std::unique_ptr<QOpenGLTexture> texture;
    QString style;
    bool deformReady = false;
    float lastPalm[5][3] = {};
};

struct BodyFrame;

class SkinnedModelSlots {
public:
    explicit SkinnedModelSlots(RendererGpu& gpu) : m_gpu(gpu) {}

    bool loadHandModel(int side, const QString& handStyle);
    bool handLoaded(int side, const QString& handStyle) const;
    void drawGlbHand(int side, const QVector3D joints[kHandJointCount], const QVector3D& eye, const QMatrix4x4& mvp,
                     const QString& handStyle, bool flat);
    bool ensureBodyModel();
    void drawBodyModel(const BodyFrame& frame, float stretch, const QMatrix4x4& mvp, const QVector3D& eye, bool flat);
    void release();

    const SkinnedMeshGpu& hand(int side) const { return m_hands[handFromInt(side)]; }
    const BodySkeleton& bodySkeleton() const { return m_body; }
    // "file: reason" of the last model that failed to load; empty when none.
    const QString& problemText() const { return m_problem; }
    // CPU cost of the last hand's pose solve plus palm bend, microseconds.
    double lastSolveUs() const { return m_lastSolveUs; }

private:
    bool uploadSkinnedModel(SkinnedMeshGpu& slot, const SkinnedGlbModel& model);
    void releaseSlot(SkinnedMeshGpu& slot);
    void deformGlbHand(SkinnedMeshGpu& slot, const QVector3D joints[kHandJointCount], const QString& handStyle);
    void bindSkin(const QMatrix4x4& mvp, const QVector3D& eye, bool flat, bool textured, const QMatrix4x4* palette,
                  int jointCount);

    RendererGpu& m_gpu;
    SkinnedMeshGpu m_hands[2];
    SkinnedMeshGpu m_bodySlot;
    BodySkeleton m_body;
    bool m_bodyWarned = false;
    QString m_problem;
    double m_lastSolveUs = 0;
};

} // namespace orv
