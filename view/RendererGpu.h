// GPU side of the 3D view's renderer: the six shader programs, the procedural
// meshes (grid, axes, sphere, cylinder, hemisphere) in static buffers, the
// dynamic scratch line buffer and the instance buffer with the instanced draw
// helpers. GUI thread, with the view's context current.
#pragma once

#include <QMatrix4x4>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QVector3D>

#include <vector>

namespace orv {

struct MeshRange {
    int first = 0;
    int count = 0;
};

// Model matrix (column-major) and colour; 76 bytes.
struct InstanceRecord {
    float m[16];
    float rgb[3];
};
static_assert(sizeof(InstanceRecord) == 76, "instance record layout");

struct ColouredVertex {
    float p[3];
    float c[3];
};

inline constexpr int kMaxInstances = 64;
inline constexpr int kScratchVertices = 256;

InstanceRecord makeInstance(const QMatrix4x4& m, const QVector3D& rgb);

class RendererGpu {
public:
    bool initialize();
    void release();
    bool isInitialized() const { return m_initialized; }

    QOpenGLFunctions_3_3_Core& gl() { return m_gl; }
    QOpenGLShaderProgram& lineProgram() { return m_line; }
    QOpenGLShaderProgram& gridProgram() { return m_grid; }
    QOpenGLShaderProgram& instancedProgram() { return m_instanced; }
    QOpenGLShaderProgram& instancedLitProgram() { return m_instancedLit; }
    QOpenGLShaderProgram& skinProgram() { return m_skin; }
    QOpenGLShaderProgram& meshProgram() { return m_mesh; }

    MeshRange axisLines() const { return m_axisLines; }
    MeshRange axisCones() const { return m_axisCones; }
    MeshRange sphere() const { return m_sphere; }
    MeshRange cylinder() const { return m_cylinder; }
    MeshRange hemisphere() const { return m_hemisphere; }

    // Line program bound with the frame matrix, white and the mesh VAO.
    void bindLines(const QMatrix4x4& mvp);
    void drawGrid(const QMatrix4x4& mvp);
    void drawMeshRange(GLenum mode, MeshRange range);
    // Instanced draw of records [first, first + count) over one mesh range,
    // with whatever instanced program is bound. GL 3.3 has no base instance,
    // so the per-instance attributes are pointed at record `first`.
    void drawInstances(const std::vector<InstanceRecord>& records, int first, int count, MeshRange range,
                       GLenum mode);
    // Coloured vertices through the scratch buffer with the bound line program.
    void drawScratch(const std::vector<ColouredVertex>& vertices, GLenum mode);
    void bindMeshVao() { m_meshVao.bind(); }
    void releaseMeshVao() { m_meshVao.release(); }

private:
    bool link(QOpenGLShaderProgram& p, const char* vs, const char* fs);
    void setInstanceAttributes(int firstRecord);

    bool m_initialized = false;
    QOpenGLFunctions_3_3_Core m_gl;
    QOpenGLShaderProgram m_line, m_grid, m_instanced, m_instancedLit, m_skin, m_mesh;
    QOpenGLVertexArrayObject m_meshVao, m_gridVao, m_scratchVao;
    QOpenGLBuffer m_meshVbo{QOpenGLBuffer::VertexBuffer}, m_gridVbo{QOpenGLBuffer::VertexBuffer},
        m_scratchVbo{QOpenGLBuffer::VertexBuffer}, m_instanceVbo{QOpenGLBuffer::VertexBuffer};
    int m_gridVertexCount = 0;
    MeshRange m_axisLines, m_axisCones, m_sphere, m_cylinder, m_hemisphere;
};

} // namespace orv
