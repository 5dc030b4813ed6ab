// One sensor shell model: a static vertex-coloured triangle mesh read from a
// glTF file with its .bin buffer, uploaded once and drawn with the renderer's
// mesh program. GUI thread, with the view's context current for GL calls.
#pragma once

#include <QJsonArray>
#include <QString>

#include <cstdint>
#include <vector>

class QMatrix4x4;
class QOpenGLShaderProgram;

namespace orv {

class SensorMesh {
public:
    SensorMesh() = default;
    SensorMesh(const SensorMesh&) = delete;
    SensorMesh& operator=(const SensorMesh&) = delete;
    ~SensorMesh();

    bool load(const QString& path);
    void upload();
    void draw(QOpenGLShaderProgram* program, const QMatrix4x4& mvp, bool flat);
    void releaseGl();

    bool isLoaded() const { return m_loaded; }
    bool isUploaded() const { return m_uploaded; }
    int vertexCount() const { return m_vertexCount; }
    const float* center() const { return m_center; }
    const std::vector<float>& colours() const { return m_colours; }
    // Why the last load failed (empty after success); shown in the view.
    const QString& errorText() const { return m_error; }

private:
    bool m_loaded = false;
    bool m_uploaded = false;
    int m_vertexCount = 0;
    std::vector<float> m_positions;
    std::vector<float> m_normals;
    std::vector<float> m_colours;
    std::vector<std::uint16_t> m_indices;
    std::uint32_t m_vao = 0;
    std::uint32_t m_vertexBuffer = 0;
    std::uint32_t m_indexBuffer = 0;
    float m_center[3] = {0.f, 0.f, 0.f};
    QString m_error;
};

// Copies an accessor's elements (expected type and component count; 0 = any).
// Offsets and counts are checked in 64 bits against the buffer, so negative
// or huge values are refused.
bool readGltfAccessor(const QJsonArray& accessors, const QJsonArray& views, const std::uint8_t* bytes,
                      std::int64_t byteCount, int accessor, int componentType, int components,
                      std::vector<std::uint8_t>* out, int* outCount);
void gltfMaterialBaseColor(const QJsonArray& materials, int index, float out[3]);
QString sensorModelPath(const QString& fileName);

} // namespace orv
