/*
 * Turns a glTF JSON file and its external buffer into one indexed triangle mesh and draws it with
 * OpenGL. load() works in memory only, apart from freeing old GL objects: it checks the files,
 * copies each primitive through readGltfAccessor() and merges them into shared arrays. upload()
 * then interleaves those arrays into GPU buffers, and draw() does nothing until both steps have
 * succeeded. Loading again drops the upload, so upload() has to follow every successful load().
 */
#include "SensorMesh.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include "ViewLog.h"
#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLShaderProgram>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>



namespace orv {

namespace {

// A missing key, a value that is not a number and a fraction such as 1.5 all give the fallback.
int intField(const QJsonObject& o, const char* key, int fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toInt(fallback) : fallback;
}

// Clamped before the conversion: a double beyond the 64-bit range has no
// integer value, and the callers refuse anything this large anyway.
std::int64_t int64Field(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // Zero is the glTF default for a missing byteOffset; a missing count also becomes 0, which
    // readGltfAccessor() refuses.
    if (!v.isDouble())
        return 0;
    // Below 2^53, so the bound is exact as a double and fits 64 bits.
    constexpr double kClamp = 9.0e15;
    const double d = v.toDouble();
    // NaN would pass through std::clamp unchanged, and converting it to an integer is undefined.
    if (std::isnan(d))
        return -1;
    return std::int64_t(std::clamp(d, -kClamp, kClamp));
}

// The models are small (16-bit indices); anything far larger is not one.
constexpr qint64 kMaxGltfBytes = qint64(8) << 20;
// This also bounds element counts: with a stride of at least 1, a count cannot exceed the buffer's
// bytes, so readGltfAccessor() can narrow it to int.
constexpr qint64 kMaxBinBytes = qint64(32) << 20;

// Why a buffer name from the file may not be read, or empty when it may: it
// must name a file inside the model's own folder.
QString uriProblem(const QString& uri)
{
    if (uri.isEmpty())
        return QStringLiteral("no buffer file named");
    // Both slash styles are tested on every platform. The colon rules out drive letters as well as
    // schemes such as "data:", so embedded buffers are refused too.
    if (QDir::isAbsolutePath(uri) || uri.startsWith(QLatin1Char('/')) || uri.startsWith(QLatin1Char('\\'))
        || uri.contains(QLatin1Char(':')))
        return QStringLiteral("not a relative file name");
    // Compares whole path components: "a/../b.bin" is refused, while "a..b.bin" passes.
    if (QString(uri).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')).contains(QStringLiteral("..")))
        return QStringLiteral("outside the model folder");
    return {};
}

// Refused comes with a reason in the problem text; OpenFailed leaves that text untouched.
enum class ReadResult { Ok, OpenFailed, Refused };

// Reads a whole file that must be a regular file of at most `limit` bytes:
// a FIFO or a device would block the load or never end.
ReadResult readRegularFile(const QString& path, qint64 limit, QByteArray* out, QString* problem)
{
    const QFileInfo info(path);
    // A link whose target is gone counts as not existing, so it ends as OpenFailed.
    if (!info.exists())
        return ReadResult::OpenFailed;
    if (!info.isFile()) {
        *problem = QStringLiteral("not a regular file");
        return ReadResult::Refused;
    }
    if (info.size() > limit) {
        *problem = QStringLiteral("larger than %1 bytes").arg(limit);
        return ReadResult::Refused;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return ReadResult::OpenFailed;
    *out = f.read(std::min(limit, f.size()) + 1);
    // The read asks for one byte beyond the limit when the file has grown past it since the size
    // check: with a limit of 100 and 150 bytes now present, 101 arrive and the file is refused.
    if (f.isSequential() || out->size() > limit) {
        *problem = QStringLiteral("larger than %1 bytes").arg(limit);
        return ReadResult::Refused;
    }
    return ReadResult::Ok;
}

// Null without a current context; callers then skip their GL work.
QOpenGLExtraFunctions* glFns()
{
    QOpenGLContext* ctx = QOpenGLContext::currentContext();
    return ctx ? ctx->extraFunctions() : nullptr;
}

} // namespace

// Follows the accessor to its buffer view and on to a byte range, then packs the elements without
// gaps. The outputs are written only after every check has passed.
bool readGltfAccessor(const QJsonArray& accessors, const QJsonArray& views, const std::uint8_t* bytes,
                      std::int64_t byteCount, int accessor, int componentType, int components,
                      std::vector<std::uint8_t>* out, int* outCount)
{
    if (accessor < 0 || accessor >= accessors.size())
        return false;
    const QJsonObject acc = accessors.at(accessor).toObject();
    const int view = intField(acc, "bufferView", -1);
    const std::int64_t accOffset = int64Field(acc, "byteOffset");
    const std::int64_t count = int64Field(acc, "count");
    const int ct = intField(acc, "componentType", 0);
    const QString type = acc.value(QLatin1String("type")).toString();
    // SCALAR has no test of its own and ends at 1.
    const int comps = type == QLatin1String("VEC2") ? 2 : type == QLatin1String("VEC3") ? 3
                      : type == QLatin1String("VEC4") ? 4 : 1;
    if ((componentType != 0 && ct != componentType) || (components != 0 && comps != components))
        return false;
    if (view < 0 || view >= views.size())
        return false;
    const QJsonObject v = views.at(view).toObject();
    const std::int64_t viewOffset = int64Field(v, "byteOffset");
    const std::int64_t byteStride = int64Field(v, "byteStride");
    // glTF uses the GL type codes: 5122 and 5123 are 16-bit integers, 5125 is a 32-bit integer and
    // 5126 a float.
    const std::int64_t compSize = (ct == 5122 || ct == 5123) ? 2 : (ct == 5125 || ct == 5126) ? 4 : 1;
    const std::int64_t elem = comps * compSize;
    // Without a stride the elements are packed. A float VEC3 takes 12 bytes; interleaved with a
    // stride of 24, the source advances 24 for each 12 copied.
    const std::int64_t stride = byteStride >= 1 ? byteStride : elem;
    // Negative offsets or counts would pass a plain "end <= size" test.
    const std::int64_t limit = std::int64_t(1) << 40;
    // Keeps the sums and products below far from 64-bit overflow; count is at least 1 from here
    // on.
    if (accOffset < 0 || viewOffset < 0 || count < 1 || count > limit || stride > limit || accOffset > limit
        || viewOffset > limit)
        return false;
    // Divided, not multiplied: stride * (count - 1) can pass 64 bits and wrap.
    const std::int64_t room = byteCount - viewOffset - accOffset - elem;
    // room is what remains after the first element: 120 bytes with elem and stride 12 leave 108,
    // and 108 / 12 = 9 allows a count of 10. The sign is tested first because -5 / 12 rounds to 0
    // and would let a single element through.
    if (room < 0 || (count - 1) > room / stride)
        return false;
    out->resize(std::size_t(count * elem));
    const std::uint8_t* src = bytes + viewOffset + accOffset;
    if (stride == elem) {
        std::memcpy(out->data(), src, out->size());
    } else {
        for (std::int64_t i = 0; i < count; ++i)
            std::memcpy(out->data() + i * elem, src + i * stride, std::size_t(elem));
    }
    *outCount = int(count);
    return true;
}

void gltfMaterialBaseColor(const QJsonArray& materials, int index, float out[3])
{
    // Set first, so each early return leaves this default grey, also for the -1 that load() passes
    // when a primitive has no material.
    out[0] = 0.55f;
    out[1] = 0.58f;
    out[2] = 0.62f;
    if (index < 0 || index >= materials.size())
        return;
    const QJsonArray f = materials.at(index).toObject().value(QLatin1String("pbrMetallicRoughness")).toObject()
                             .value(QLatin1String("baseColorFactor")).toArray();
    if (f.size() < 3)
        return;
    // Only the first three entries are used, and one that is not a number becomes 0, not the
    // default.
    for (int k = 0; k < 3; ++k)
        out[k] = float(f.at(k).toDouble(0.0));
}

// GL objects can be deleted only with a context current, so make the view's context current before
// destroying an uploaded mesh.
SensorMesh::~SensorMesh()
{
    if (QOpenGLContext::currentContext())
        releaseGl();
}

bool SensorMesh::load(const QString& path)
{
    // Otherwise upload() would return early and draw() would use the old buffers with the new
    // index count.
    if (m_uploaded)
        releaseGl();
    // Cleared before anything is read, so a failed load leaves no mesh behind. m_center keeps its
    // earlier value until a load succeeds.
    m_loaded = false;
    m_positions.clear();
    m_normals.clear();
    m_colours.clear();
    m_indices.clear();
    m_vertexCount = 0;
    m_error.clear();
    QByteArray text;
    QString problem;
    const ReadResult textRead = readRegularFile(path, kMaxGltfBytes, &text, &problem);
    if (textRead == ReadResult::OpenFailed) {
        qCWarning(lcView, "[viz] sensor glTF open failed: %s", path.toLocal8Bit().constData());
        m_error = QStringLiteral("无法打开");
        return false;
    }
    if (textRead == ReadResult::Refused) {
        qCWarning(lcView, "[viz] sensor glTF refused: %s: %s", path.toLocal8Bit().constData(),
                  problem.toLocal8Bit().constData());
        m_error = QStringLiteral("无法读取");
        return false;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    // A parse error yields a null document, so this catches broken JSON as well as a top level
    // that is not an object.
    if (!doc.isObject()) {
        m_error = QStringLiteral("不是 glTF JSON");
        return false;
    }
    const QJsonObject root = doc.object();
    const QJsonArray accessors = root.value(QLatin1String("accessors")).toArray();
    const QJsonArray views = root.value(QLatin1String("bufferViews")).toArray();
    const QJsonArray meshes = root.value(QLatin1String("meshes")).toArray();
    const QJsonArray buffers = root.value(QLatin1String("buffers")).toArray();
    const QJsonArray materials = root.value(QLatin1String("materials")).toArray();
    // Absent keys became empty arrays above, so they are caught here too.
    if (meshes.isEmpty() || buffers.isEmpty()) {
        m_error = QStringLiteral("没有网格或缓冲");
        return false;
    }
    const QString uri = buffers.at(0).toObject().value(QLatin1String("uri")).toString();
    const QDir folder = QFileInfo(path).dir();
    const QString binPath = folder.filePath(uri);
    // The canonical folder is compared with a slash added, so that /a/models2 does not count as
    // inside /a/models.
    problem = uriProblem(uri);
    // A link inside the folder may still point out of it.
    if (problem.isEmpty() && QFileInfo::exists(binPath)
        && !QFileInfo(binPath).canonicalFilePath().startsWith(folder.canonicalPath() + QLatin1Char('/')))
        problem = QStringLiteral("outside the model folder");
    QByteArray data;
    // Nothing is opened when the name was refused; either kind of refusal leaves its reason in
    // problem.
    const ReadResult binRead = problem.isEmpty() ? readRegularFile(binPath, kMaxBinBytes, &data, &problem)
                                                 : ReadResult::Refused;
    if (binRead == ReadResult::OpenFailed) {
        qCWarning(lcView, "[viz] sensor bin open failed: %s", binPath.toLocal8Bit().constData());
        m_error = QStringLiteral("无法打开 %1").arg(QFileInfo(binPath).fileName());
        return false;
    }
    if (binRead == ReadResult::Refused) {
        qCWarning(lcView, "[viz] sensor bin refused: %s: \"%s\" %s", path.toLocal8Bit().constData(),
                  uri.toLocal8Bit().constData(), problem.toLocal8Bit().constData());
        m_error = QStringLiteral("缓冲文件不可用 %1").arg(uri);
        return false;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.constData());
    int prims = 0;
    // All primitives of all meshes go into one vertex and one index array, so a single draw call
    // suffices. Scene nodes are not read, so positions stay in mesh coordinates.
    for (const QJsonValue& mv : meshes) {
        for (const QJsonValue& pv : mv.toObject().value(QLatin1String("primitives")).toArray()) {
            const QJsonObject prim = pv.toObject();
            const QJsonObject attrs = prim.value(QLatin1String("attributes")).toObject();
            std::vector<std::uint8_t> pos, nrm, idx;
            int n = 0, nn = 0, ni = 0;
            // A primitive without float VEC3 positions is skipped; it does not fail the load.
            if (!readGltfAccessor(accessors, views, bytes, data.size(), intField(attrs, "POSITION", -1), 5126, 3, &pos, &n))
                continue;
            // Missing normals, or a count that differs from the positions, become zeros: 12 bytes
            // are three floats per vertex, which keeps the arrays in step.
            if (!readGltfAccessor(accessors, views, bytes, data.size(), intField(attrs, "NORMAL", -1), 5126, 3, &nrm, &nn)
                || nn != n)
                nrm.assign(std::size_t(n) * 12, 0);
            // Only unsigned 16-bit indices are taken; primitives with other index types, or none,
            // are skipped.
            if (!readGltfAccessor(accessors, views, bytes, data.size(), intField(prim, "indices", -1), 5123, 1, &idx, &ni))
                continue;
            // Merged indices must fit 16 bits: 60000 vertices plus 6000 more would not. The break
            // leaves this mesh only; what is merged so far stays, and later meshes are still
            // tried.
            if (m_vertexCount + n > 65535) {
                qCWarning(lcView, "[viz] sensor glTF too many verts: %s", path.toLocal8Bit().constData());
                break;
            }
            // An index past its primitive's vertices would read beyond the
            // vertex buffer on the GPU: refuse the whole file.
            for (int i = 0; i < ni; ++i) {
                std::uint16_t v;
                // Copied because the bytes are not held as 16-bit objects.
                std::memcpy(&v, idx.data() + 2 * i, 2);
                if (v >= n) {
                    qCWarning(lcView, "[viz] sensor glTF index out of range: %s", path.toLocal8Bit().constData());
                    // Earlier primitives go as well, so no partial mesh remains.
                    m_positions.clear();
                    m_normals.clear();
                    m_colours.clear();
                    m_indices.clear();
                    m_vertexCount = 0;
                    m_error = QStringLiteral("索引越界");
                    return false;
                }
                // Shifted past the vertices already merged: with 100 present, index 5 becomes 105.
                // m_vertexCount must therefore grow only after this loop.
                m_indices.push_back(std::uint16_t(v + m_vertexCount));
            }
            // One base serves positions and normals, since both grow by three floats per vertex.
            const std::size_t base = m_positions.size();
            m_positions.resize(base + std::size_t(n) * 3);
            std::memcpy(m_positions.data() + base, pos.data(), pos.size());
            m_normals.resize(base + std::size_t(n) * 3);
            std::memcpy(m_normals.data() + base, nrm.data(), nrm.size());
            float c[3];
            // The material colour is repeated for each vertex, since the merged mesh keeps no
            // material ranges.
            gltfMaterialBaseColor(materials, intField(prim, "material", -1), c);
            for (int i = 0; i < n; ++i)
                m_colours.insert(m_colours.end(), c, c + 3);
            m_vertexCount += n;
            ++prims;
        }
    }
    if (m_vertexCount < 1 || m_indices.empty()) {
        m_error = QStringLiteral("没有可用的图元");
        return false;
    }
    float lo[3], hi[3];
    // Starts from the extremes so that the first vertex replaces them; the lowest float is -max(),
    // as min() is the smallest positive one.
    for (int k = 0; k < 3; ++k) {
        lo[k] = std::numeric_limits<float>::max();
        hi[k] = -lo[k];
    }
    for (std::size_t i = 0; i < m_positions.size(); ++i) {
        lo[i % 3] = std::min(lo[i % 3], m_positions[i]);
        hi[i % 3] = std::max(hi[i % 3], m_positions[i]);
    }
    // The middle of the bounding box, not the mean: x values 0, 0 and 10 give 5.
    for (int k = 0; k < 3; ++k)
        m_center[k] = 0.5f * (lo[k] + hi[k]);
    m_loaded = true;
    qCInfo(lcView, "[viz] sensor mesh %s prims=%d verts=%d idx=%d center=(%.4f,%.4f,%.4f)",
           QFileInfo(path).fileName().toLocal8Bit().constData(), prims, m_vertexCount, int(m_indices.size()),
           double(m_center[0]), double(m_center[1]), double(m_center[2]));
    return true;
}

// Needs a current context; without one nothing changes and a later call can still succeed.
void SensorMesh::upload()
{
    QOpenGLExtraFunctions* gl = glFns();
    if (!m_loaded || m_uploaded || !gl)
        return;
    // Position, normal and colour make nine floats, the 36-byte stride used below.
    std::vector<float> inter;
    inter.reserve(std::size_t(m_vertexCount) * 9);
    for (int i = 0; i < m_vertexCount; ++i) {
        const std::size_t k = std::size_t(i) * 3;
        inter.insert(inter.end(), {m_positions[k], m_positions[k + 1], m_positions[k + 2], m_normals[k],
                                   m_normals[k + 1], m_normals[k + 2], m_colours[k], m_colours[k + 1], m_colours[k + 2]});
    }
    gl->glGenVertexArrays(1, &m_vao);
    gl->glGenBuffers(1, &m_vertexBuffer);
    gl->glGenBuffers(1, &m_indexBuffer);
    // Bound first, because the vertex array records the attribute layout and the index buffer
    // binding that follow.
    gl->glBindVertexArray(m_vao);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(inter.size() * sizeof(float)), inter.data(), GL_STATIC_DRAW);
    // With a buffer bound, GL takes the pointer argument as a byte offset into it.
    const auto offset = [](int bytes) { return reinterpret_cast<const void*>(std::intptr_t(bytes)); };
    gl->glEnableVertexAttribArray(0);
    gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 36, offset(0));
    gl->glEnableVertexAttribArray(1);
    gl->glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, 36, offset(12));
    // Location 3 is the colour input of kMeshVs. Location 2, the texture coordinate, stays
    // disabled; draw() turns texturing off.
    gl->glEnableVertexAttribArray(3);
    gl->glVertexAttribPointer(3, 3, GL_FLOAT, GL_FALSE, 36, offset(24));
    gl->glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m_indexBuffer);
    gl->glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(m_indices.size() * 2), m_indices.data(), GL_STATIC_DRAW);
    // Unbound while the index buffer is still attached, so the vertex array keeps it.
    gl->glBindVertexArray(0);
    m_uploaded = true;
}

// The caller must have bound the program, since setUniformValue() acts on the bound one, and must
// set the uniforms not set here, such as uModel and uCamPos.
void SensorMesh::draw(QOpenGLShaderProgram* program, const QMatrix4x4& mvp, bool flat)
{
    QOpenGLExtraFunctions* gl = glFns();
    if (!m_loaded || !m_uploaded || !program || !gl)
        return;
    program->setUniformValue("uMVP", mvp);
    program->setUniformValue("uHasTex", 0);
    program->setUniformValue("uFlat", flat ? 1 : 0);
    program->setUniformValue("uUseSolid", 0);
    program->setUniformValue("uUseVtxColor", 1);
    gl->glBindVertexArray(m_vao);
    gl->glDrawElements(GL_TRIANGLES, GLsizei(m_indices.size()), GL_UNSIGNED_SHORT, nullptr);
    gl->glBindVertexArray(0);
}

// Call it with the context of the upload current: the names are forgotten even when no context is
// there to delete them.
void SensorMesh::releaseGl()
{
    if (!m_uploaded)
        return;
    if (QOpenGLExtraFunctions* gl = glFns()) {
        if (m_vao)
            gl->glDeleteVertexArrays(1, &m_vao);
        if (m_vertexBuffer)
            gl->glDeleteBuffers(1, &m_vertexBuffer);
        if (m_indexBuffer)
            gl->glDeleteBuffers(1, &m_indexBuffer);
    }
    m_vao = m_vertexBuffer = m_indexBuffer = 0;
    m_uploaded = false;
}

// Looks beside the executable, then one and two folders up; the first hit wins.
QString sensorModelPath(const QString& fileName)
{
    const QString rel = QStringLiteral("web/sensor_models/") + fileName;
    const QDir app(QCoreApplication::applicationDirPath());
    const QString candidates[3] = {app.filePath(rel), app.filePath(QStringLiteral("../") + rel),
                                   app.filePath(QStringLiteral("../../") + rel)};
    for (const QString& c : candidates)
        if (QFileInfo::exists(c))
            return QDir::cleanPath(c);
    // With no hit the first candidate is returned, so load() fails with a concrete path in the
    // log.
    return QDir::cleanPath(candidates[0]);
}

} // namespace orv
