/*
 * Loads skinned hand and body models, copies them to GPU buffers and draws them posed. A load
 * fills a CPU model, which uploadSkinnedModel() turns into vertex arrays with the positions in a
 * buffer of their own, since poses rewrite them. A draw then computes the bone palette, updates
 * positions where needed, calls bindSkin() for the common uniforms and sets the material per
 * primitive. Hands must be loaded with loadHandModel() before drawGlbHand() shows anything, while
 * the body loads itself on drawing. Hands and body share one problem text and one skin program.
 */
#include "SkinnedModelSlots.h"

#include "BodyFrame.h"
#include "DataPaths.h"
#include "GlbLoader.h"
#include "HandSkinSolver.h"
#include "ViewLog.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>

#include <cmath>

namespace orv {

namespace {

// "web/..." and a one-line reason, short enough for the view's notice.
QString problemLine(const QString& path, const std::string& error)
{
    // Keeps the path from its last "web/" on, so "/opt/app/web/a.glb" shows as "web/a.glb"; a path
    // without it shrinks to the file name.
    const int web = path.lastIndexOf(QLatin1String("web/"));
    const QString shown = web >= 0 ? path.mid(web) : QFileInfo(path).fileName();
    // A file that does not exist gets its own text whatever the loader said; otherwise the first
    // line of the error is used.
    QString reason = QFileInfo::exists(path) ? QString::fromStdString(error).section(QLatin1Char('\n'), 0, 0).trimmed()
                                             : QStringLiteral("文件不存在");
    // 57 characters plus three dots make exactly 60.
    if (reason.size() > 60)
        reason = reason.left(57) + QStringLiteral("...");
    return shown + QStringLiteral(": ") + reason;
}

} // namespace

// Frees the GPU side and the position copy only; model, style and deformReady are left to the
// caller. It also runs on fresh slots and after a half-finished upload, so primitives without a
// vao must pass through. The context must be current.
void SkinnedModelSlots::releaseSlot(SkinnedMeshGpu& slot)
{
    for (auto& p : slot.prims) {
        if (p.vao)
            p.vao->destroy();
        p.vao.reset();
        p.positions.destroy();
        p.skin.destroy();
        p.index.destroy();
        p.cpuPositions.clear();
        p.indexCount = 0;
    }
    slot.primCount = 0;
    slot.loaded = false;
    slot.texture.reset();
}

bool SkinnedModelSlots::uploadSkinnedModel(SkinnedMeshGpu& slot, const SkinnedGlbModel& model)
{
    releaseSlot(slot);
    auto& gl = m_gpu.gl();
    // The slot holds four primitives; further ones in the model are not uploaded or drawn.
    slot.primCount = std::min<int>(int(model.primitives.size()), 4);
    for (int i = 0; i < slot.primCount; ++i) {
        const SkinnedPrimitive& src = model.primitives[std::size_t(i)];
        GpuPrimitive& p = slot.prims[i];
        for (int k = 0; k < 3; ++k)
            p.baseColor[k] = src.baseColor[k];
        p.metallic = src.metallic;
        p.roughness = src.roughness;
        p.indexCount = int(src.indices.size());
        // Starts as the rest shape with the size of the GPU buffer; deformGlbHand() relies on that
        // size when it overwrites the buffer in place.
        p.cpuPositions = src.positions;
        p.vao = std::make_unique<QOpenGLVertexArrayObject>();
        if (!p.vao->create() || !p.positions.create() || !p.skin.create() || !p.index.create()) {
            releaseSlot(slot);
            return false;
        }
        const std::size_t vc = src.positions.size() / 3;
        // 13 floats per vertex: normal 3, texture coordinate 2, joint slots 4, weights 4.
        std::vector<float> skin(vc * 13, 0.f);
        for (std::size_t v = 0; v < vc; ++v) {
            float* d = &skin[v * 13];
            // Missing normals or texture coordinates become 0. Joints and weights are read without
            // such a test, so the model must bring four of each per vertex.
            for (int k = 0; k < 3; ++k)
                d[k] = 3 * v + std::size_t(k) < src.normals.size() ? src.normals[3 * v + std::size_t(k)] : 0.f;
            for (int k = 0; k < 2; ++k)
                d[3 + k] = 2 * v + std::size_t(k) < src.texcoords.size() ? src.texcoords[2 * v + std::size_t(k)] : 0.f;
            for (int k = 0; k < 4; ++k) {
                d[5 + k] = src.joints[4 * v + std::size_t(k)];
                d[9 + k] = src.weights[4 * v + std::size_t(k)];
            }
        }
        // The vertex array has to be bound first, as it records the attribute pointers and the
        // buffer bound at each pointer call.
        p.vao->bind();
        p.positions.bind();
        p.positions.setUsagePattern(QOpenGLBuffer::DynamicDraw);
        p.positions.allocate(src.positions.data(), int(src.positions.size() * sizeof(float)));
        gl.glEnableVertexAttribArray(0);
        gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        p.skin.bind();
        p.skin.setUsagePattern(QOpenGLBuffer::StaticDraw);
        p.skin.allocate(skin.data(), int(skin.size() * sizeof(float)));
        // Byte offsets follow from the 13-float layout: 3 floats end at 12, 2 more at 20, 4 more
        // at 36, and the stride is 13 * 4 = 52. They feed attributes 1 to 4; attribute 0 is the
        // position.
        const int offsets[4] = {0, 12, 20, 36}, sizes[4] = {3, 2, 4, 4};
        for (int a = 0; a < 4; ++a) {
            gl.glEnableVertexAttribArray(GLuint(1 + a));
            gl.glVertexAttribPointer(GLuint(1 + a), sizes[a], GL_FLOAT, GL_FALSE, 52,
                                     reinterpret_cast<void*>(std::intptr_t(offsets[a])));
        }
        // The index binding belongs to the vertex array's state, so it is made while the array is
        // bound and not released before it; an earlier release would leave glDrawElements without
        // indices.
        p.index.bind();
        p.index.setUsagePattern(QOpenGLBuffer::StaticDraw);
        p.index.allocate(src.indices.data(), int(src.indices.size() * sizeof(std::uint32_t)));
        p.vao->release();
        p.positions.release();
        p.skin.release();
    }
    if (!model.texturePixels.empty() && model.textureWidth > 0 && model.textureHeight > 0) {
        // This QImage only wraps the model's pixels, with rows of 4 * width bytes; copy() gives
        // the texture an image that owns its data.
        const QImage img(model.texturePixels.data(), model.textureWidth, model.textureHeight, 4 * model.textureWidth,
                         QImage::Format_RGBA8888);
        slot.texture = std::make_unique<QOpenGLTexture>(img.copy());
        slot.texture->setMinificationFilter(QOpenGLTexture::LinearMipMapLinear);
        slot.texture->setMagnificationFilter(QOpenGLTexture::Linear);
        slot.texture->setWrapMode(QOpenGLTexture::Repeat);
    }
    slot.loaded = true;
    return true;
}

// The file depends on the style, so a slot holding another style counts as not loaded.
bool SkinnedModelSlots::handLoaded(int side, const QString& handStyle) const
{
    const SkinnedMeshGpu& s = m_hands[handFromInt(side)];
    return s.loaded && s.style == handStyle;
}

bool SkinnedModelSlots::loadHandModel(int side, const QString& handStyle)
{
    SkinnedMeshGpu& slot = m_hands[handFromInt(side)];
    // The old model goes before the new one is read, so a failed load leaves the slot empty and
    // handLoaded() false.
    releaseSlot(slot);
    slot.model = SkinnedGlbModel();
    slot.style.clear();
    // lastPalm belongs to the previous mesh; clearing this forces the next deform to run.
    slot.deformReady = false;
    const QString path = handModelPath(side == 0 ? Left : Right, handStyle);
    const QString file = QFileInfo(path).fileName();
    if (loadSkinnedGlb(path, &slot.model, 1) && slot.model.ok) {
        int missing = 0;
        // All 21 joints need a node; a single -1 refuses the file even though it parsed.
        for (int n : slot.model.handJointNodes)
            missing += n < 0 ? 1 : 0;
        if (missing == 0) {
            if (uploadSkinnedModel(slot, slot.model)) {
                slot.style = handStyle;
                // The text is shared with the other hand and the body, so it is cleared only if it
                // names this file.
                if (m_problem.contains(file))
                    m_problem.clear();
                return true;
            }
            return false;
        }
        if (!slot.warned)
            qCWarning(lcView, "[viz] GLB missing %d SkHand bones in %s — fallback debug rig", missing,
                      path.toLocal8Bit().constData());
        m_problem = problemLine(path, "missing " + std::to_string(missing) + " hand bones");
        slot.model.ok = false;
    } else {
        if (!slot.warned)
            qCWarning(lcView, "[viz] GLB load failed %s: %s — fallback debug rig", path.toLocal8Bit().constData(),
                      slot.model.error.c_str());
        m_problem = problemLine(path, slot.model.error);
    }
    // Repeated attempts on this slot no longer log, though the problem text is still renewed.
    slot.warned = true;
    return false;
}

// Bends the palm by rewriting vertex positions on the CPU, for the styles "bone" and "mesh" only.
// To save work it compares the finger bases with those of the last upload, and returns early when
// they have barely moved. Each early return leaves the last uploaded shape in the buffer.
void SkinnedModelSlots::deformGlbHand(SkinnedMeshGpu& slot, const QVector3D J[kHandJointCount], const QString& handStyle)
{
    if (!slot.model.palmReady || (handStyle != QLatin1String("bone") && handStyle != QLatin1String("mesh")))
        return;
    QVector3D x, y, z;
    if (!palmFrame(J[0], J[5], J[9], J[17], &x, &y, &z))
        return;
    float now[5][3];
    float moved = 0.f;
    for (int f = 0; f < 5; ++f) {
        // Measured from the wrist along the palm's axes, the bases stay the same when the whole
        // hand moves or turns; only a change of palm shape counts.
        const QVector3D d = J[kFingerBases[f]] - J[0];
        now[f][0] = QVector3D::dotProduct(d, x);
        now[f][1] = QVector3D::dotProduct(d, y);
        now[f][2] = QVector3D::dotProduct(d, z);
        // One non-finite base, or one closer than 0.005 to the wrist, drops the update for the
        // whole hand.
        if (!std::isfinite(now[f][0]) || !std::isfinite(now[f][1]) || !std::isfinite(now[f][2]) || d.length() < 0.005f)
            return;
        moved = std::max(moved, QVector3D(now[f][0] - slot.lastPalm[f][0], now[f][1] - slot.lastPalm[f][1],
                                          now[f][2] - slot.lastPalm[f][2]).length());
    }
    // If the largest shift is 0.0004, nothing is done and lastPalm stays, so slow drift adds up
    // against the last upload until it reaches 0.001.
    if (slot.deformReady && moved < 0.001f)
        return;
    bool uploaded = false;
    for (int i = 0; i < slot.primCount; ++i) {
        const SkinnedPrimitive& mp = slot.model.primitives[std::size_t(i)];
        GpuPrimitive& p = slot.prims[i];
        if (mp.positions.empty() || p.cpuPositions.size() != mp.positions.size())
            continue;
        if (deformHandMeshFromJoints(slot.model, J, mp, &p.cpuPositions)) {
            p.positions.bind();
            p.positions.write(0, p.cpuPositions.data(), int(p.cpuPositions.size() * sizeof(float)));
            p.positions.release();
            uploaded = true;
        }
    }
    // Without an upload the old reference is kept, so the next frame tries again.
    if (uploaded) {
        for (int f = 0; f < 5; ++f)
            for (int k = 0; k < 3; ++k)
                slot.lastPalm[f][k] = now[f][k];
        slot.deformReady = true;
    }
}

// Leaves the program bound, so callers can add light and material uniforms and must release it.
// palette must hold kSkinPaletteSize entries, since all of them are sent whatever jointCount is; a
// count of 120 would be passed on as 96.
void SkinnedModelSlots::bindSkin(const QMatrix4x4& mvp, const QVector3D& eye, bool flat, bool textured,
                                 const QMatrix4x4* palette, int jointCount)
{
    auto& prog = m_gpu.skinProgram();
    prog.bind();
    prog.setUniformValue("u_mvp", mvp);
    prog.setUniformValue("uFlat", flat ? 1 : 0);
    prog.setUniformValue("uCamPos", eye);
    prog.setUniformValue("uHasTex", textured ? 1 : 0);
    prog.setUniformValue("uSensorShell", 0);
    prog.setUniformValue("uTex", 0);
    prog.setUniformValueArray("u_bones", palette, kSkinPaletteSize);
    prog.setUniformValue("u_njoint", std::min(jointCount, kSkinPaletteSize));
}

void SkinnedModelSlots::drawGlbHand(int side, const QVector3D J[kHandJointCount], const QVector3D& eye,
                                    const QMatrix4x4& mvp, const QString& handStyle, bool flat)
{
    SkinnedMeshGpu& slot = m_hands[handFromInt(side)];
    if (!slot.loaded)
        return;
    QElapsedTimer t;
    t.start();
    QMatrix4x4 palette[kSkinPaletteSize];
    solveHandSkinPalette(slot.model, J, palette);
    deformGlbHand(slot, J, handStyle);
    // Nanoseconds to microseconds; the GL draw calls below are not in the figure.
    m_lastSolveUs = double(t.nsecsElapsed()) / 1000.0;
    auto& gl = m_gpu.gl();
    gl.glDisable(GL_CULL_FACE);
    bindSkin(mvp, eye, flat, slot.texture != nullptr, palette, int(slot.model.skinJoints.size()));
    auto& prog = m_gpu.skinProgram();
    const bool mesh = handStyle == QLatin1String("mesh");
    prog.setUniformValue("uLightGain", mesh ? 1.f : 0.72f);
    if (slot.texture)
        slot.texture->bind(0);
    for (int i = 0; i < slot.primCount; ++i) {
        const GpuPrimitive& p = slot.prims[i];
        // Flat lighting wins over the style: metal 0, rough 0.92, no steel. Otherwise "mesh" uses
        // fixed values (0.78, 0.32, steel 0.22) and other styles take the file's material.
        float metal = flat ? 0.f : (mesh ? 0.78f : p.metallic), rough = flat ? 0.92f : (mesh ? 0.32f : p.roughness);
        prog.setUniformValue("uMetal", metal);
        prog.setUniformValue("uRough", rough);
        prog.setUniformValue("uSteelMix", mesh && !flat ? 0.22f : 0.f);
        prog.setUniformValue("u_color", QVector3D(p.baseColor[0], p.baseColor[1], p.baseColor[2]));
        p.vao->bind();
        gl.glDrawElements(GL_TRIANGLES, p.indexCount, GL_UNSIGNED_INT, nullptr);
        p.vao->release();
    }
    if (slot.texture)
        slot.texture->release();
    prog.release();
}

// Works in two stages, CPU model and then GPU slot, and skips a stage already done. After
// release() only the upload is repeated, because m_body keeps its model. A failed load is tried
// again on the next call but logged once.
bool SkinnedModelSlots::ensureBodyModel()
{
    if (m_body.isLoaded() && m_bodySlot.loaded)
        return true;
    // Without a linked program the body could not be drawn, so the file is not even read.
    if (!m_gpu.skinProgram().isLinked())
        return false;
    const QString path = robotModelPath();
    if (!m_body.isLoaded()) {
        if (!m_body.load(path)) {
            if (!m_bodyWarned)
                qCWarning(lcView, "[viz] body GLB load failed %s: %s — fallback sticks", path.toLocal8Bit().constData(),
                          m_body.errorText().toLocal8Bit().constData());
            m_bodyWarned = true;
            m_problem = problemLine(path, m_body.errorText().toStdString());
            return false;
        }
        const auto& prims = m_body.model().primitives;
        qCInfo(lcView, "[viz] body GLB %s verts=%d bones=%d hips=%d", QFileInfo(path).fileName().toLocal8Bit().constData(),
               prims.empty() ? 0 : int(prims[0].positions.size() / 3), m_body.skinJointCount(), m_body.hipsBone());
    }
    if (!uploadSkinnedModel(m_bodySlot, m_body.model())) {
        if (!m_bodyWarned)
            qCWarning(lcView, "[viz] body GLB GPU upload failed");
        m_bodyWarned = true;
        return false;
    }
    return true;
}

void SkinnedModelSlots::drawBodyModel(const BodyFrame& frame, float stretch, const QMatrix4x4& mvp,
                                      const QVector3D& eye, bool flat)
{
    if (!ensureBodyModel())
        return;
    // The pose must be applied before the palette is read, or the palette would not belong to this
    // frame.
    m_body.applyPose(frame, stretch);
    QMatrix4x4 palette[kSkinPaletteSize];
    m_body.skinPalette(palette);
    for (int i = 0; i < m_bodySlot.primCount; ++i) {
        const auto& wp = m_body.workingPositions(i);
        // An empty list leaves the buffer with the positions it already holds.
        if (wp.empty())
            continue;
        m_bodySlot.prims[i].positions.bind();
        m_bodySlot.prims[i].positions.write(0, wp.data(), int(wp.size() * sizeof(float)));
        m_bodySlot.prims[i].positions.release();
    }
    auto& gl = m_gpu.gl();
    gl.glDisable(GL_CULL_FACE);
    bindSkin(mvp, eye, flat, m_bodySlot.texture != nullptr, palette, m_body.skinJointCount());
    auto& prog = m_gpu.skinProgram();
    // Uniforms keep their values between draws, and a hand may have left a gain of 0.72 or a steel
    // mix of 0.22 in the shared program.
    prog.setUniformValue("uLightGain", 1.f);
    prog.setUniformValue("uSteelMix", 0.f);
    if (m_bodySlot.texture)
        m_bodySlot.texture->bind(0);
    for (int i = 0; i < m_bodySlot.primCount; ++i) {
        const GpuPrimitive& p = m_bodySlot.prims[i];
        prog.setUniformValue("uMetal", flat ? 0.f : p.metallic);
        prog.setUniformValue("uRough", flat ? 0.92f : p.roughness);
        prog.setUniformValue("u_color", QVector3D(p.baseColor[0], p.baseColor[1], p.baseColor[2]));
        p.vao->bind();
        gl.glDrawElements(GL_TRIANGLES, p.indexCount, GL_UNSIGNED_INT, nullptr);
        p.vao->release();
    }
    if (m_bodySlot.texture)
        m_bodySlot.texture->release();
    prog.release();
}

// Hand models are dropped fully and need loadHandModel() again; the body loses only its GPU copy.
// Needs the context current.
void SkinnedModelSlots::release()
{
    for (auto& h : m_hands) {
        releaseSlot(h);
        h.model = SkinnedGlbModel();
        h.style.clear();
        h.deformReady = false;
    }
    releaseSlot(m_bodySlot);
    m_bodyWarned = false;
}

} // namespace orv
