/*
 * Turns zoom, pan, yaw and pitch into a camera that fits the page's content. frame() gives
 * distance, target and direction; viewProjection() makes a matrix of them, and panByPixels() uses
 * the same frame to scale a drag.
 */
#include "ViewCamera.h"

#include "Angles.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace orv {

CameraFrame ViewCamera::frame(float aspect, const QString& page, bool both) const
{
    const bool raw = page == QLatin1String("raw"), body = page == QLatin1String("body");
    float w, h;
    if (body) {
        w = 1.1f;
        h = 1.85f;
    } else {
        h = raw ? 0.30f : 0.32f;
        w = both ? 0.48f : (raw ? 0.30f : 0.26f);
    }
    const float t = 2.f * std::tan(22.5f * math::kDegToRadF);
    const float a = std::max(aspect, 0.25f);
    const float z = std::clamp(zoom, 0.2f, 5.f);
    CameraFrame f;
    // The larger distance wins, so width and height both fit. Raw page, one hand, aspect 1, zoom
    // 1: 0.30 / 0.828 * 1.55 = 0.56.
    f.distance = std::max(w / (a * t), h / t) * 1.55f * z;
    f.target = pan + QVector3D(0.f, body ? 0.9f : (raw ? 0.06f : 0.09f), 0.f);
    const QVector3D base = QVector3D(0.f, 0.1f, -1.f).normalized();
    const float y = std::atan2(base.x(), base.z()) + yaw;
    // Stays short of straight up or down, where lookAt's fixed up vector would be parallel to the
    // view.
    const float p = std::clamp(std::asin(base.y()) + pitch, -1.4f, 1.4f);
    f.direction = QVector3D(std::sin(y) * std::cos(p), std::sin(p), std::cos(y) * std::cos(p));
    return f;
}

QMatrix4x4 ViewCamera::viewProjection(int width, int height, const CameraFrame& f) const
{
    QMatrix4x4 proj, view;
    proj.perspective(45.f, float(width) / float(std::max(height, 1)), 0.001f, 40.f);
    view.lookAt(f.eye(), f.target, QVector3D(0, 1, 0));
    return proj * view;
}

void ViewCamera::panByPixels(float dx, float dy, int width, int height, const QString& page, bool both)
{
    if (width <= 0 || height <= 0)
        return;
    const CameraFrame f = frame(float(width) / float(height), page, both);
    // World units per pixel at the target's distance.
    const float k = 2.f * std::tan(22.5f * math::kDegToRadF) * f.distance / float(height);
    QVector3D right = QVector3D::crossProduct(QVector3D(0, 1, 0), f.direction);
    right = right.lengthSquared() < 1e-10f ? QVector3D(1, 0, 0) : right.normalized();
    const QVector3D up = QVector3D::crossProduct(f.direction, right).normalized();
    pan -= right * dx * k;
    pan += up * dy * k;
}

} // namespace orv
