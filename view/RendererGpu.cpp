/*
 * Builds the GPU resources once and offers draw helpers that rely on shared bindings. initialize
 * packs the axis, sphere, cylinder and hemisphere vertices into one static buffer and records each
 * mesh as a range of it; the grid and the scratch vertices have their own buffers. Instance
 * attributes are added to the mesh vertex array for one draw and removed again, so plain draws can
 * use the same array. Callers bind a program first, except for drawGrid, which binds its own and
 * leaves neither program nor vertex array bound.
 */
#include "RendererGpu.h"

#include "Angles.h"
#include "RendererShaders.h"
#include "ViewLog.h"

#include <cmath>

namespace orv {

namespace {

constexpr float kPi = math::kPiF;

void push(std::vector<ColouredVertex>& v, const QVector3D& p, const QVector3D& c)
{
    v.push_back({{p.x(), p.y(), p.z()}, {c.x(), c.y(), c.z()}});
}

// lat runs from -pi/2 at the -Y pole through 0 at the equator to pi/2 at +Y; around starts at +X
// and turns towards +Z.
QVector3D spherePoint(float r, float around, float lat)
{
    return QVector3D(r * std::cos(lat) * std::cos(around), r * std::sin(lat), r * std::cos(lat) * std::sin(around));
}

// Latitude bands of a sphere, wound counter-clockwise seen from outside: the
// lit shader and the capsule style's back-face culling take the outside as
// the front.
void cells(std::vector<ColouredVertex>& v, int segs, int bands, float latFrom, float latStep, float r)
{
    const QVector3D w(1, 1, 1);
    for (int b = 0; b < bands; ++b) {
        const float c = latFrom + latStep * float(b), d = c + latStep;
        // Each cell is two triangles, six vertices. At a pole two corners coincide and one
        // triangle has no area, which draws nothing.
        for (int s = 0; s < segs; ++s) {
            const float a = 2.f * kPi * float(s) / float(segs), e = 2.f * kPi * float(s + 1) / float(segs);
            push(v, spherePoint(r, a, c), w);
            push(v, spherePoint(r, e, d), w);
            push(v, spherePoint(r, e, c), w);
            push(v, spherePoint(r, a, c), w);
            push(v, spherePoint(r, a, d), w);
            push(v, spherePoint(r, e, d), w);
        }
    }
}

} // namespace

InstanceRecord makeInstance(const QMatrix4x4& m, const QVector3D& rgb)
{
    InstanceRecord r;
    const float* d = m.constData();   // column-major
    for (int i = 0; i < 16; ++i)
        r.m[i] = d[i];
    r.rgb[0] = rgb.x();
    r.rgb[1] = rgb.y();
    r.rgb[2] = rgb.z();
    return r;
}

bool RendererGpu::link(QOpenGLShaderProgram& p, const char* vs, const char* fs)
{
    return p.addShaderFromSourceCode(QOpenGLShader::Vertex, vs) && p.addShaderFromSourceCode(QOpenGLShader::Fragment, fs)
           && p.link();
}

// Returns true at once when already set up, and needs a current context otherwise. The line, grid
// and instanced programs and the buffers are required; the skin, mesh and lit instanced programs
// may fail with a warning, so users must check isLinked, as drawInstanceList does.
bool RendererGpu::initialize()
{
    if (m_initialized)
        return true;
    if (!m_gl.initializeOpenGLFunctions())
        return false;
    if (!link(m_line, shaders::kLineVs, shaders::kLineFs) || !link(m_grid, shaders::kGridVs, shaders::kGridFs))
        return false;

    // Grid: 21 lines along z, then 21 along x; every second line major.
    std::vector<float> grid;
    for (int dir = 0; dir < 2; ++dir) {
        for (int i = 0; i <= 20; ++i) {
            // Lines run from -5/3 to 5/3 in steps of 1/6, and multiples of 1/3 are major. For i =
            // 0, c is -5/3 and c / (1/3) is -5, major; for i = 1 it is -4.5, minor. The tolerance
            // absorbs float rounding.
            const float c = -5.f / 3.f + float(i) / 6.f;
            const float major = std::fabs(c / (1.f / 3.f) - std::round(c / (1.f / 3.f))) < 0.001f ? 1.f : 0.f;
            const float e = 5.f / 3.f;
            if (dir == 0)
                grid.insert(grid.end(), {c, 0.f, -e, major, c, 0.f, e, major});
            else
                grid.insert(grid.end(), {-e, 0.f, c, major, e, 0.f, c, major});
        }
    }
    // Four floats per vertex, position and the major flag; 42 lines give 84 vertices.
    m_gridVertexCount = int(grid.size() / 4);
    if (!m_gridVao.create() || !m_gridVbo.create())
        return false;
    m_gridVao.bind();
    m_gridVbo.bind();
    m_gridVbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
    m_gridVbo.allocate(grid.data(), int(grid.size() * sizeof(float)));
    // The vertex array records these pointers along with the buffer bound now, so both must be
    // bound here. The stride is 16 bytes, with the flag at byte 12.
    m_gl.glEnableVertexAttribArray(0);
    m_gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 16, nullptr);
    m_gl.glEnableVertexAttribArray(1);
    m_gl.glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(12));
    m_gridVao.release();
    m_gridVbo.release();

    std::vector<ColouredVertex> v;
    const QVector3D axisCol[3] = {{1.f, 0.2f, 0.2f}, {0.2f, 0.8f, 0.33f}, {0.2f, 0.53f, 1.f}};
    const QVector3D axisDir[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float L = 0.08f;
    // For every mesh, first is the vector's size before its vertices are appended and count the
    // growth afterwards, so each append must stay between its two assignments.
    m_axisLines.first = 0;
    for (int a = 0; a < 3; ++a) {
        push(v, QVector3D(), axisCol[a]);
        // Shafts stop at 78 percent of the length, where the base of the cone begins.
        push(v, axisDir[a] * (0.78f * L), axisCol[a]);
    }
    m_axisLines.count = int(v.size());
    m_axisCones.first = int(v.size());
    for (int a = 0; a < 3; ++a) {
        const QVector3D d = axisDir[a];
        // u must be perpendicular to the axis. The general form gives (0, 0, 1) for X but a zero
        // vector for Y, hence the separate case.
        const QVector3D u = a == 1 ? QVector3D(0, 0, -1) : QVector3D(-d.z(), 0, d.x());
        const QVector3D w = QVector3D::crossProduct(d, u);
        const QVector3D end = d * (0.78f * L);
        for (int i = 0; i < 6; ++i) {
            const float t0 = float(i) * kPi / 3.f, t1 = float(i + 1) * kPi / 3.f;
            push(v, d * L, axisCol[a]);
            push(v, end + (u * std::cos(t0) + w * std::sin(t0)) * (0.09f * L), axisCol[a]);
            push(v, end + (u * std::cos(t1) + w * std::sin(t1)) * (0.09f * L), axisCol[a]);
        }
    }
    m_axisCones.count = int(v.size()) - m_axisCones.first;
    m_sphere.first = int(v.size());
    // Eight bands of pi/8 span pole to pole. HandStylePainter divides by this radius of 0.0064 or
    // has its scales worked out from it, so a change here resizes its shapes.
    cells(v, 12, 8, -kPi / 2.f, kPi / 8.f, 0.0064f);
    m_sphere.count = int(v.size()) - m_sphere.first;
    m_cylinder.first = int(v.size());
    // Radius 1, height 1 and centred on the origin, so segmentInstance can use radius and length
    // directly as scales. The ends are open.
    for (int s = 0; s < 8; ++s) {
        const float a = 2.f * kPi * float(s) / 8.f, b = 2.f * kPi * float(s + 1) / 8.f;
        const QVector3D ba(std::cos(a), -0.5f, std::sin(a)), bb(std::cos(b), -0.5f, std::sin(b));
        const QVector3D ta(std::cos(a), 0.5f, std::sin(a)), tb(std::cos(b), 0.5f, std::sin(b));
        const QVector3D w(1, 1, 1);
        // Outward, as the sphere.
        push(v, ba, w); push(v, tb, w); push(v, bb, w);
        push(v, ba, w); push(v, ta, w); push(v, tb, w);
    }
    m_cylinder.count = int(v.size()) - m_cylinder.first;
    m_hemisphere.first = int(v.size());
    // Four bands from the equator to the +Y pole: a dome with an open base, meant to close one end
    // of a cylinder.
    cells(v, 12, 4, 0.f, kPi / 8.f, 0.0064f);
    m_hemisphere.count = int(v.size()) - m_hemisphere.first;

    if (!m_meshVao.create() || !m_meshVbo.create())
        return false;
    m_meshVao.bind();
    m_meshVbo.bind();
    m_meshVbo.setUsagePattern(QOpenGLBuffer::StaticDraw);
    m_meshVbo.allocate(v.data(), int(v.size() * sizeof(ColouredVertex)));
    m_gl.glEnableVertexAttribArray(0);
    m_gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    m_gl.glEnableVertexAttribArray(1);
    m_gl.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(12));
    m_meshVao.release();
    m_meshVbo.release();

    if (!m_scratchVao.create() || !m_scratchVbo.create())
        return false;
    m_scratchVao.bind();
    m_scratchVbo.bind();
    m_scratchVbo.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    // Reserves 256 * 24 = 6144 bytes without data; drawScratch overwrites the start of it on each
    // call.
    m_scratchVbo.allocate(kScratchVertices * int(sizeof(ColouredVertex)));
    m_gl.glEnableVertexAttribArray(0);
    m_gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 24, nullptr);
    m_gl.glEnableVertexAttribArray(1);
    m_gl.glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<void*>(12));
    m_scratchVao.release();
    m_scratchVbo.release();

    if (!link(m_instanced, shaders::kInstancedVs, shaders::kLineFs))
        return false;
    if (!m_instanceVbo.create())
        return false;
    m_instanceVbo.bind();
    m_instanceVbo.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    // Room for 64 records of 76 bytes, 4864 in all. No attributes are set here, because their
    // offsets depend on the first record of each draw.
    m_instanceVbo.allocate(kMaxInstances * int(sizeof(InstanceRecord)));
    m_instanceVbo.release();

    if (!link(m_skin, shaders::kSkinVs, shaders::kLitFs))
        qCWarning(lcView, "[viz] skin shader failed to link: %s", qPrintable(m_skin.log()));
    if (!link(m_mesh, shaders::kMeshVs, shaders::kLitFs))
        qCWarning(lcView, "[viz] mesh shader failed to link: %s", qPrintable(m_mesh.log()));
    if (!link(m_instancedLit, shaders::kInstancedLitVs, shaders::kInstancedLitFs))
        qCWarning(lcView, "[viz] inst lit shader failed to link: %s", qPrintable(m_instancedLit.log()));
    // Set last, so a call that failed part way is not taken for a finished one.
    m_initialized = true;
    return true;
}

// Needs the same context current, since it deletes GL objects. Clearing the flag lets initialize
// build everything again.
void RendererGpu::release()
{
    if (!m_initialized)
        return;
    m_skin.removeAllShaders();
    m_mesh.removeAllShaders();
    m_instanceVbo.destroy();
    m_instancedLit.removeAllShaders();
    m_instanced.removeAllShaders();
    m_scratchVao.destroy();
    m_scratchVbo.destroy();
    m_gridVao.destroy();
    m_gridVbo.destroy();
    m_meshVao.destroy();
    m_meshVbo.destroy();
    m_grid.removeAllShaders();
    m_line.removeAllShaders();
    m_initialized = false;
}

void RendererGpu::bindLines(const QMatrix4x4& mvp)
{
    m_line.bind();
    m_line.setUniformValue("u_color", QVector3D(1, 1, 1));
    m_line.setUniformValue("u_mvp", mvp);
    m_line.setUniformValue("u_pointSize", 6.5f);
    // drawMeshRange binds nothing itself and depends on this vertex array staying bound.
    m_meshVao.bind();
}

void RendererGpu::drawGrid(const QMatrix4x4& mvp)
{
    m_gl.glEnable(GL_BLEND);
    m_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The blended grid leaves no depth behind, so it cannot hide geometry drawn after it.
    m_gl.glDepthMask(GL_FALSE);
    m_grid.bind();
    m_grid.setUniformValue("u_mvp", mvp);
    m_gridVao.bind();
    m_gl.glDrawArrays(GL_LINES, 0, m_gridVertexCount);
    m_gridVao.release();
    m_grid.release();
    m_gl.glDepthMask(GL_TRUE);
    m_gl.glDisable(GL_BLEND);
}

void RendererGpu::drawMeshRange(GLenum mode, MeshRange range)
{
    if (range.count > 0)
        m_gl.glDrawArrays(mode, range.first, range.count);
}

// Points attributes 2 to 5 at the matrix columns and 6 at the colour, advancing once per instance.
// The mesh vertex array and the instance buffer must both be bound. For firstRecord 20 the base is
// 1520 bytes, so the last column starts at 1568 and the colour at 1584.
void RendererGpu::setInstanceAttributes(int firstRecord)
{
    const std::intptr_t base = std::intptr_t(firstRecord) * std::intptr_t(sizeof(InstanceRecord));
    for (int c = 0; c < 4; ++c) {
        m_gl.glEnableVertexAttribArray(GLuint(2 + c));
        m_gl.glVertexAttribPointer(GLuint(2 + c), 4, GL_FLOAT, GL_FALSE, sizeof(InstanceRecord),
                                   reinterpret_cast<void*>(base + 16 * c));
        m_gl.glVertexAttribDivisor(GLuint(2 + c), 1);
    }
    m_gl.glEnableVertexAttribArray(6);
    m_gl.glVertexAttribPointer(6, 3, GL_FLOAT, GL_FALSE, sizeof(InstanceRecord), reinterpret_cast<void*>(base + 64));
    m_gl.glVertexAttribDivisor(6, 1);
}

void RendererGpu::drawInstances(const std::vector<InstanceRecord>& records, int first, int count, MeshRange range,
                                GLenum mode)
{
    const int n = std::min<int>(int(records.size()), kMaxInstances);
    first = std::max(first, 0);
    // Clamps to what is uploaded: with 70 records, first 60 and count 10, n is 64 and four
    // instances are drawn.
    count = std::min(count, n - first);
    if (count <= 0 || range.count <= 0)
        return;
    m_meshVao.bind();
    m_instanceVbo.bind();
    // Uploads from record 0 even when first is larger, so that a record's index in the vector and
    // its place in the buffer agree.
    m_instanceVbo.write(0, records.data(), n * int(sizeof(InstanceRecord)));
    setInstanceAttributes(first);
    m_gl.glDrawArraysInstanced(mode, range.first, range.count, count);
    // The mesh vertex array is also used by non-instanced draws, so the per-instance attributes
    // must not stay enabled in it.
    for (GLuint a = 2; a <= 6; ++a) {
        m_gl.glVertexAttribDivisor(a, 0);
        m_gl.glDisableVertexAttribArray(a);
    }
    m_instanceVbo.release();
}

void RendererGpu::drawScratch(const std::vector<ColouredVertex>& vertices, GLenum mode)
{
    // Vertices beyond the buffer's 256 are dropped. An empty list returns before any binding
    // changes.
    const int n = std::min<int>(int(vertices.size()), kScratchVertices);
    if (n <= 0)
        return;
    m_scratchVao.bind();
    m_scratchVbo.bind();
    m_scratchVbo.write(0, vertices.data(), n * int(sizeof(ColouredVertex)));
    m_gl.glDrawArrays(mode, 0, n);
    m_scratchVbo.release();
    m_scratchVao.release();
    // Put the mesh vertex array back, as bindLines left it, so mesh draws can follow directly.
    m_meshVao.bind();
}

} // namespace orv
