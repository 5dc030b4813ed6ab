// The orbit camera of the 3D view: yaw, pitch and zoom about a target that
// fits the page's scene, plus a pan offset. Pure value type; GUI thread.
#pragma once

#include <QMatrix4x4>
#include <QVector3D>

namespace orv {

struct CameraFrame {
    QVector3D target;
    QVector3D direction;   // unit, from the target towards the eye
    float distance = 1.f;
    QVector3D eye() const { return target + direction * distance; }
};

struct ViewCamera {
    float yaw = 0.f;     // radians
    float pitch = 0.f;   // radians
    float zoom = 1.f;
    QVector3D pan;

    // page "raw", "body" or anything else (hands); bothHands widens the hands scene.
    CameraFrame frame(float aspect, const QString& page, bool bothHands) const;
    // Projection x view for a window of width x height pixels.
    QMatrix4x4 viewProjection(int width, int height, const CameraFrame& f) const;
    // Moves the pan target so that the scene follows a mouse drag of (dx, dy) pixels.
    void panByPixels(float dx, float dy, int width, int height, const QString& page, bool bothHands);
    void reset() { *this = ViewCamera(); }
};

} // namespace orv
