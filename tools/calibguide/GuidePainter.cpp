/*
 * Paints one moment of a gesture as a flat picture. GestureSource supplies the finger angles, the
 * hand model turns them into joint positions, and project places those on the canvas. Later
 * strokes cover earlier ones, so the order palm, fingers, coil marks decides what is visible. Each
 * call builds its own source and image, so calls share no state.
 */
#include "GuidePainter.h"

#include "HandModel.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace orv::calibguide {
namespace {

namespace hm = orv::handmodel;

const QColor kBackground(0x1a, 0x1d, 0x21);
const QColor kSkin(0xd9, 0xb0, 0x8c);
const QColor kOutline(0x3a, 0x2a, 0x20);
const QColor kAccent(0x3f, 0xc1, 0xb0);

// Wrist-frame metres to pixels: the palm faces the viewer's lower left.
QPointF project(const double p[3])
{
    // Pixels per metre before the axis weights. Image y grows downwards, hence the subtraction: a
    // point 0.1 m up the second axis lands at 248.4 - 118.75, about y = 130.
    const double scale = 1250.0;
    const double x = p[0] * 0.9 - p[2] * 0.45;
    const double y = p[1] * 0.95 + p[2] * 0.30;
    return {kWidth * 0.5 - x * scale, kHeight * 0.92 - y * scale};
}

} // namespace

QImage paintGesture(glovesim::Gesture gesture, double t)
{
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(kBackground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const hm::HandGeometry g = hm::defaultGeometry();
    glovesim::GestureSource source;
    source.cue(gesture);
    hm::FingerAngles angles[hm::kFingers];
    // The first query after a cue fixes the gesture's start time. Without this one at 0, the query
    // at t would itself become the start and every t would draw the opening pose.
    source.anglesAt(0.0, g, angles);
    if (t > 0)
        source.anglesAt(t, g, angles);

    // Palm: wrist corners and the finger bases.
    const double wristL[3] = {-0.030, 0.0, 0.0}, wristR[3] = {0.028, 0.0, 0.0};
    QPainterPath palm;
    palm.moveTo(project(wristL));
    palm.lineTo(project(wristR));
    for (int f = 0; f < hm::kFingers; ++f)
        palm.lineTo(project(g.finger[f].base.p));
    palm.closeSubpath();
    painter.setPen(QPen(kOutline, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(kSkin);
    painter.drawPath(palm);

    // Fingers, back to front so the thumb stays on top; each segment a capsule.
    static const int kOrder[hm::kFingers] = {4, 3, 2, 1, 0};
    for (int f : kOrder) {
        const hm::FingerChain chain = hm::forwardFinger(g.finger[f], hm::clampToLimits(f, angles[f]));
        const double width = f == 0 ? 22 : 19;
        for (int s = 0; s < 3; ++s) {
            const QPointF a = project(chain.joint[s].p), b = project(chain.joint[s + 1].p);
            // The outline is the same line drawn 4 pixels wider underneath, which leaves a 2 pixel
            // rim on either side of the skin.
            painter.setPen(QPen(kOutline, width + 4, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(a, b);
            painter.setPen(QPen(kSkin, width, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(a, b);
        }
        // The fingertip coil the glove carries.
        painter.setPen(Qt::NoPen);
        painter.setBrush(kAccent);
        // Drawn after the finger's three segments so that the skin does not cover it.
        painter.drawEllipse(project(chain.coil.p), 5.0, 5.0);
    }
    return image;
}

} // namespace orv::calibguide
