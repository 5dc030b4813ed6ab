/*
 * Paints the flat elements over the 3D scene into images and draws them as textured quads. init
 * builds the shader program, one shared vertex buffer and a texture per element, and draw does
 * nothing until it has succeeded. draw then looks at two flags: m_dirty runs layout and uploads
 * every element, while m_infoDirty alone repaints and uploads just the info box. layout fills
 * m_images and m_rects, which upload and drawQuad read by the same Element index. Rectangles are
 * in logical pixels, images in device pixels.
 */
#include "ViewOverlay.h"

#include "Angles.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <utility>
#include <vector>

namespace orv {

namespace {

const char* const kVs = R"(#version 330 core
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
out vec2 v_uv;
void main() { v_uv = a_uv; gl_Position = vec4(a_pos, 0.0, 1.0); }
)";
const char* const kFs = R"(#version 330 core
in vec2 v_uv;
uniform sampler2D u_tex;
out vec4 frag;
void main() { frag = texture(u_tex, v_uv); }
)";

// Makes an image that a painter addresses in logical pixels: 32 x 32 at a ratio of 1.5 gets 48 x
// 48 real pixels. The format keeps straight, not premultiplied, alpha, which the blend function in
// draw relies on.
QImage newImage(int w, int h, qreal dpr)
{
    QImage img(int(std::lround(w * dpr)), int(std::lround(h * dpr)), QImage::Format_RGBA8888);
    img.setDevicePixelRatio(dpr);
    // A new QImage holds uninitialised pixels, so whatever stays unpainted would show garbage.
    img.fill(Qt::transparent);
    return img;
}

QFont monoFont()
{
    QFont f(QStringLiteral("Consolas"), 11);
    f.setWeight(QFont::Weight(600));
    f.setStyleHint(QFont::Monospace);
    return f;
}

QImage textBox(const QString& text, const QColor& fg, const QColor& border, QRect* rect, int x, int y, qreal dpr)
{
    const QFont f = monoFont();
    // The 4000 x 4000 area is only room to measure in; line breaks in the text count towards the
    // height. The box adds 8 pixels left and right and 4 above and below.
    const QRect br = QFontMetrics(f).boundingRect(QRect(0, 0, 4000, 4000), Qt::AlignLeft | Qt::AlignTop, text);
    *rect = QRect(x, y, br.width() + 16, br.height() + 8);
    QImage img = newImage(rect->width(), rect->height(), dpr);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(border);
    p.setBrush(QColor(12, 18, 28, 210));
    p.drawRoundedRect(QRectF(0, 0, rect->width(), rect->height()), 4, 4);
    p.setFont(f);
    p.setPen(fg);
    p.drawText(QRect(0, 0, rect->width(), rect->height()), Qt::AlignCenter, text);
    return img;
}

QImage legendChip(const QString& title, const std::vector<std::pair<QString, QColor>>& items, int x, int y, int W,
                  QRect* rect, qreal dpr)
{
    QFont f(QStringLiteral("Sans Serif"), 11);
    const QFontMetrics fm(f);
    // This sum must match the cursor steps below. A dot and its gap take 12 pixels, 9 follow each
    // label but the last, and 8 stay free at both ends: two labels 30 wide without a title give 16
    // + 51 + 42 = 109, and the second label ends at 101.
    int width = title.isEmpty() ? 16 : fm.horizontalAdvance(title) + 25;
    for (std::size_t i = 0; i < items.size(); ++i)
        width += fm.horizontalAdvance(items[i].first) + (i + 1 == items.size() ? 12 : 21);
    const int height = fm.height() + 10;
    // A chip that would pass the right margin moves left, though not beyond 10: x 100 and width
    // 250 in a window 300 wide give 40.
    if (x + width > W - 10)
        x = std::max(W - width - 10, 10);
    *rect = QRect(x, y, width, height);
    QImage img = newImage(width, height, dpr);
    QPainter p(&img);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    p.setPen(QColor(170, 190, 215, 80));
    p.setBrush(QColor(12, 18, 28, 210));
    p.drawRoundedRect(QRectF(0, 0, width, height), 4, 4);
    p.setFont(f);
    int cursor = 8;
    if (!title.isEmpty()) {
        p.setPen(QColor(158, 172, 189));
        p.drawText(QRect(8, 0, fm.horizontalAdvance(title) + 2, height), Qt::AlignVCenter | Qt::AlignLeft, title);
        cursor = fm.horizontalAdvance(title) + 17;
    }
    for (const auto& [label, colour] : items) {
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        p.drawEllipse(QPointF(cursor + 4, height / 2), 4, 4);
        p.setPen(QColor(216, 224, 234));
        p.drawText(QRect(cursor + 12, 0, fm.horizontalAdvance(label) + 2, height), Qt::AlignVCenter | Qt::AlignLeft,
                   label);
        cursor += fm.horizontalAdvance(label) + 21;
    }
    return img;
}

void paintResetButtonIcon(QPainter& p, const QRectF& r, bool hovered, bool pressed)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = r.center();
    const qreal s = std::min(r.width(), r.height());
    if (hovered || pressed) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, pressed ? 46 : 28));
        p.drawEllipse(r.adjusted(1.5, 1.5, -1.5, -1.5));
        if (pressed) {
            // Shrinks the arrow about the button's centre; the disc is already painted and keeps
            // its size.
            p.translate(c);
            p.scale(0.92, 0.92);
            p.translate(-c);
        }
    }
    QPen pen(hovered || pressed ? QColor(236, 240, 245) : QColor(186, 194, 204), 0.072 * s, Qt::SolidLine,
             Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal rad = 0.26 * s;
    // drawArc counts in sixteenths of a degree and a negative span runs clockwise: from 48 degrees
    // to -202, which is 158, so a gap of 110 degrees is left at the top.
    p.drawArc(QRectF(c.x() - rad, c.y() - rad, 2 * rad, 2 * rad), 48 * 16, -250 * 16);
    const qreal a48 = 48.0 * math::kDegToRad;
    // P is the arc's start, with the sine subtracted because y grows downwards. The two arrow
    // strokes meet there: one runs inwards along the radius, the other along the tangent into the
    // gap, each tilted slightly by e.
    const QPointF P(c.x() + rad * std::cos(a48), c.y() - rad * std::sin(a48));
    const qreal a = 0.62 * rad, b = 0.42 * a, e = 0.08 * a;
    QPainterPath path(QPointF(P.x() - b * std::cos(a48) - e * std::sin(a48), P.y() + b * std::sin(a48) - e * std::cos(a48)));
    path.lineTo(P);
    path.lineTo(QPointF(P.x() + e * std::cos(a48) - a * std::sin(a48), P.y() - e * std::sin(a48) - a * std::cos(a48)));
    p.drawPath(path);
    p.restore();
}

} // namespace

bool ViewOverlay::init()
{
    if (!m_gl.initializeOpenGLFunctions())
        return false;
    if (!m_program.addShaderFromSourceCode(QOpenGLShader::Vertex, kVs)
        || !m_program.addShaderFromSourceCode(QOpenGLShader::Fragment, kFs) || !m_program.link())
        return false;
    m_texUniform = m_program.uniformLocation("u_tex");
    if (!m_vao.create() || !m_vbo.create())
        return false;
    m_vao.bind();
    m_vbo.bind();
    m_vbo.setUsagePattern(QOpenGLBuffer::DynamicDraw);
    // Room for six vertices of four floats, 6 x 16 = 96 bytes. Each vertex has its position at
    // byte 0 and its texture coordinate at byte 8.
    m_vbo.allocate(96);
    m_gl.glEnableVertexAttribArray(0);
    m_gl.glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 16, nullptr);
    m_gl.glEnableVertexAttribArray(1);
    m_gl.glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 16, reinterpret_cast<void*>(8));
    m_vao.release();
    m_vbo.release();
    m_gl.glGenTextures(ElementCount, m_textures);
    for (GLuint t : m_textures) {
        m_gl.glBindTexture(GL_TEXTURE_2D, t);
        // The default minifying filter expects mipmaps, which are not uploaded here, and the
        // texture would count as incomplete.
        m_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        m_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        m_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        m_gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    }
    m_gl.glBindTexture(GL_TEXTURE_2D, 0);
    m_ready = true;
    // New textures are empty, so the next draw has to upload every element, also when init follows
    // a release.
    m_dirty = true;
    return true;
}

// Needs the context of init to be current, since the GL names belong to it. A second call returns
// at once. The painted images and rectangles stay.
void ViewOverlay::release()
{
    if (!m_ready)
        return;
    for (GLuint& t : m_textures) {
        if (t)
            m_gl.glDeleteTextures(1, &t);
        t = 0;
    }
    m_vbo.destroy();
    m_vao.destroy();
    m_program.removeAllShaders();
    m_ready = false;
}

// Order matters: the axis legend hangs below the stats box, and the info box, done last, below the
// legend or, without one, the stats box. An element that is not wanted gets a null image and an
// empty rectangle, so drawQuad skips it even though its texture still holds the old picture.
void ViewOverlay::layout(const OverlayState& st, int W, int H, qreal dpr)
{
    // placeholderShown() therefore answers for the last layout, not for a newer state still
    // waiting to be drawn.
    m_placeholderShown = st.placeholder;
    QString hint = QStringLiteral("点击开始后显示手部解算结果");
    bool fingerLegend = false;
    if (st.isRawPage && st.rawStyleIsSensor) {
        hint = QStringLiteral("点击开始后显示传感器模型");
    } else if (st.isRawPage) {
        hint = QStringLiteral("点击开始后显示 5 指原始小球轨迹");
        fingerLegend = true;
    }
    m_images[Stats] = textBox(st.statsText, QColor(125, 255, 168), QColor(125, 255, 168, 115), &m_rects[Stats], 10, 8, dpr);
    m_rects[Reset] = resetButtonRect(W);
    m_images[Reset] = newImage(32, 32, dpr);
    {
        QPainter p(&m_images[Reset]);
        // A press dragged off the button is shown as neither pressed nor hovered.
        paintResetButtonIcon(p, QRectF(0, 0, 32, 32), st.resetHovered, st.resetPressed && st.resetHovered);
    }
    if (m_placeholderShown) {
        QFont f(QStringLiteral("Sans Serif"), 15);
        const QRect br = QFontMetrics(f).boundingRect(hint);
        const int w = br.width() + 24, h = br.height() + 16;
        m_rects[Placeholder] = QRect((W - w) / 2, (H - h) / 2, w, h);
        m_images[Placeholder] = newImage(w, h, dpr);
        QPainter p(&m_images[Placeholder]);
        p.setFont(f);
        p.setPen(QColor(107, 114, 128));
        p.drawText(QRect(0, 0, w, h), Qt::AlignCenter, hint);
    } else {
        m_images[Placeholder] = QImage();
        m_rects[Placeholder] = QRect();
    }
    if (st.showAxesLegend) {
        // bottom() is the last row inside the box, so a stats box at 8 and 24 high ends at 31 and
        // the legend starts at 37.
        m_images[AxisLegend] = legendChip({}, {{QStringLiteral("X轴"), QColor(255, 51, 51)},
                                               {QStringLiteral("Y轴"), QColor(51, 204, 85)},
                                               {QStringLiteral("Z轴"), QColor(51, 136, 255)}},
                                          10, m_rects[Stats].bottom() + 6, W, &m_rects[AxisLegend], dpr);
    } else {
        m_images[AxisLegend] = QImage();
        m_rects[AxisLegend] = QRect();
    }
    if (fingerLegend) {
        QRect r;
        m_images[FingerLegend] = legendChip(QStringLiteral("轨迹球"),
                                            {{QStringLiteral("拇指"), QColor(255, 107, 107)},
                                             {QStringLiteral("食指"), QColor(255, 217, 61)},
                                             {QStringLiteral("中指"), QColor(107, 203, 119)},
                                             {QStringLiteral("无名指"), QColor(77, 150, 255)},
                                             {QStringLiteral("小指"), QColor(199, 125, 255)},
                                             {QStringLiteral("小臂"), QColor(94, 234, 212)}},
                                            10, 0, W, &r, dpr);
        // The chip's size is known only once its text is measured, so it is made at y 0 and its
        // rectangle moved to the lower right afterwards. The image holds no position and needs no
        // repaint.
        r.moveTop(H - r.height() - 8);
        r.moveLeft(std::max(W - r.width() - 10, 10));
        m_rects[FingerLegend] = r;
    } else {
        m_images[FingerLegend] = QImage();
        m_rects[FingerLegend] = QRect();
    }
    // A model file that is missing or refused is named in the view itself.
    if (!st.problemText.isEmpty()) {
        m_images[Problem] = textBox(QStringLiteral("模型文件不可用，已改用简易显示\n") + st.problemText,
                                    QColor(255, 196, 120), QColor(255, 160, 80, 140), &m_rects[Problem], 10, 0, dpr);
        // Placed after measuring too, because the height depends on the number of lines in the
        // text.
        m_rects[Problem].moveTop(H - m_rects[Problem].height() - 8);
    } else {
        m_images[Problem] = QImage();
        m_rects[Problem] = QRect();
    }
    m_dirty = false;
    // The info box may have to move with the boxes above it, so it is rebuilt here as well, which
    // also clears m_infoDirty.
    rebuildInfo(st, dpr);
}

void ViewOverlay::rebuildInfo(const OverlayState& st, qreal dpr)
{
    if (st.infoText.isEmpty()) {
        m_images[Info] = QImage();
        m_rects[Info] = QRect();
    } else {
        const int y = (m_rects[AxisLegend].isEmpty() ? m_rects[Stats].bottom() : m_rects[AxisLegend].bottom()) + 6;
        m_images[Info] = textBox(st.infoText, QColor(125, 255, 168), QColor(125, 255, 168, 115), &m_rects[Info], 10, y, dpr);
    }
    m_infoDirty = false;
}

void ViewOverlay::upload(Element e)
{
    if (!m_textures[e] || m_images[e].isNull())
        return;
    const QImage img = m_images[e].convertToFormat(QImage::Format_RGBA8888);
    m_gl.glBindTexture(GL_TEXTURE_2D, m_textures[e]);
    // Storage is allocated anew because the size may have changed. Four bytes per pixel leave no
    // padding between rows, which suits GL's default unpack alignment.
    m_gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, img.width(), img.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                      img.constBits());
}

void ViewOverlay::drawQuad(Element e, int W, int H)
{
    const QRect& r = m_rects[e];
    if (!m_textures[e] || r.isEmpty() || m_images[e].isNull())
        return;
    // Maps logical pixels to -1..1. right() and bottom() are the last pixels inside, hence the +
    // 1: the reset button in a window 800 wide covers 760 to 792, giving x0 = 0.9 and x1 = 0.98.
    const float x0 = float(r.left()) * 2.f / float(W) - 1.f, x1 = float(r.right() + 1) * 2.f / float(W) - 1.f;
    const float yt = 1.f - float(r.top()) * 2.f / float(H), yb = 1.f - float(r.bottom() + 1) * 2.f / float(H);
    // Two triangles with x, y, u, v per vertex. The image's top row is uploaded first and lies at
    // v = 0, so the top edge takes 0 and the bottom edge 1.
    const float v[24] = {x0, yb, 0, 1, x1, yb, 1, 1, x1, yt, 1, 0, x0, yb, 0, 1, x1, yt, 1, 0, x0, yt, 0, 0};
    m_vbo.bind();
    m_vbo.write(0, v, sizeof v);
    m_gl.glActiveTexture(GL_TEXTURE0);
    m_gl.glBindTexture(GL_TEXTURE_2D, m_textures[e]);
    m_program.setUniformValue(m_texUniform, 0);
    m_vao.bind();
    m_gl.glDrawArrays(GL_TRIANGLES, 0, 6);
    m_vao.release();
    m_vbo.release();
}

void ViewOverlay::draw(const OverlayState& st, int width, int height, qreal dpr)
{
    if (!m_ready)
        return;
    // Zero sizes would make drawQuad divide by zero.
    const int W = std::max(1, width), H = std::max(1, height);
    if (m_dirty) {
        layout(st, W, H, dpr);
        for (int e = 0; e < ElementCount; ++e)
            upload(Element(e));
        m_gl.glBindTexture(GL_TEXTURE_2D, 0);
    } else if (m_infoDirty) {
        rebuildInfo(st, dpr);
        upload(Info);
    }
    // Depth testing stays off on return, while blending is switched off again at the end.
    m_gl.glDisable(GL_DEPTH_TEST);
    m_gl.glEnable(GL_BLEND);
    m_gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    m_program.bind();
    // Later elements cover earlier ones where their rectangles overlap.
    for (Element e : {Stats, Reset, Placeholder, AxisLegend, Info, FingerLegend, Problem})
        drawQuad(e, W, H);
    m_program.release();
    m_gl.glBindTexture(GL_TEXTURE_2D, 0);
    m_gl.glDisable(GL_BLEND);
}

} // namespace orv
