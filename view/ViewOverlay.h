// The flat layer over the 3D scene: frame-rate box, processing-time box,
// reset-view button, the hint while nothing live is shown, the axis and
// finger legends and the model-file problem notice. Elements are painted with
// QPainter into images only when they change and drawn as textured quads.
// GUI thread, inside the window's paint with its context current.
#pragma once

#include <QImage>
#include <QOpenGLBuffer>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLShaderProgram>
#include <QOpenGLVertexArrayObject>
#include <QRect>
#include <QString>

namespace orv {

struct OverlayState {
    QString statsText = QStringLiteral("3D -- FPS · 数据 -- Hz");
    QString infoText;
    QString problemText;   // model files that could not be used
    bool placeholder = true;
    bool isRawPage = false;
    bool rawStyleIsSensor = true;
    bool showAxesLegend = true;
    bool resetHovered = false;
    bool resetPressed = false;
};

class ViewOverlay {
public:
    enum Element { Stats, Reset, Placeholder, AxisLegend, FingerLegend, Info, Problem, ElementCount };

    bool init();
    void release();
    bool isReady() const { return m_ready; }
    // width, height in logical pixels.
    void draw(const OverlayState& state, int width, int height, qreal dpr);
    void markDirty() { m_dirty = true; }
    void markInfoDirty() { m_infoDirty = true; }
    bool placeholderShown() const { return m_placeholderShown; }
    // Layout without GL (tests read the rectangles).
    void layout(const OverlayState& state, int width, int height, qreal dpr);
    QRect rect(Element e) const { return m_rects[e]; }
    const QImage& image(Element e) const { return m_images[e]; }

    static QRect resetButtonRect(int width) { return QRect(width - 40, 6, 32, 32); }

private:
    void rebuildInfo(const OverlayState& state, qreal dpr);
    void upload(Element e);
    void drawQuad(Element e, int width, int height);

    bool m_ready = false;
    bool m_dirty = true;
    bool m_infoDirty = false;
    bool m_placeholderShown = true;
    QImage m_images[ElementCount];
    QRect m_rects[ElementCount];
    QOpenGLFunctions_3_3_Core m_gl;
    QOpenGLShaderProgram m_program;
    QOpenGLVertexArrayObject m_vao;
    QOpenGLBuffer m_vbo{QOpenGLBuffer::VertexBuffer};
    GLuint m_textures[ElementCount] = {};
    int m_texUniform = -1;
};

} // namespace orv
