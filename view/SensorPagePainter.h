// Draws the raw sensor page: the three sensor shell models (loaded once per
// GL context) or coloured balls with axis triads, and the trails. GUI thread,
// with the view's context current.
#pragma once

#include "HandStylePainter.h"
#include "RendererGpu.h"
#include "SensorMesh.h"
#include "SensorPage.h"

#include <functional>

namespace orv {

class SensorPagePainter {
public:
    using PlacementFn = std::function<SensorPlacement(int side, bool bothActive)>;

    SensorPagePainter(RendererGpu& gpu, HandStylePainter& styles) : m_gpu(gpu), m_styles(styles) {}

    // rawStyle "sensor" draws the models when any loaded, else balls.
    void draw(SensorPage& page, const QString& rawStyle, const LitParams& lit, const PlacementFn& placement);
    void drawTrails(SensorPage& page, std::int64_t nowMs, const QMatrix4x4& mvp);
    // The point a sensor's trail records: the model's centre when models are shown.
    QVector3D trailPoint(int sensor, const QVector3D& display, const QQuaternion& rotation, const QString& rawStyle) const;
    void release();
    // "file: reason" per sensor model that could not be loaded (after the attempt).
    QStringList problems() const;

    static QMatrix4x4 sensorModelMatrix(const QVector3D& pos, const QQuaternion& rotation);

private:
    bool ensureMeshes();
    void drawModels(SensorPage& page, const LitParams& lit, const PlacementFn& placement);
    void drawBalls(SensorPage& page, const LitParams& lit);

    RendererGpu& m_gpu;
    HandStylePainter& m_styles;
    SensorMesh m_meshes[3];   // hand, finger, finger_f1_red
    bool m_tried = false;
};

} // namespace orv
