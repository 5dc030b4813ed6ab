// Draws the 3D view in a real OpenGL 3.3 window (run under xvfb-run: Mesa
// llvmpipe) from two simulated gloves and a made-up body: every hand style,
// the raw sensor page with trails and the body page. Each case saves a
// screenshot under tests/screens and probes pixels at points projected with
// the renderer's own camera.
#include "HandGlView.h"
#include "HandGlWindow.h"
#include "LatestFrameSlot.h"
#include "ViewOverlay.h"
#include "ViewTestFrames.h"

#include "TestApp.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QOpenGLFramebufferObject>
#include <QOpenGLContext>
#include <QThread>

using namespace orv;
using namespace orv::testsupport;

namespace {

// Paints simulated gloves and a body in a real window and checks the pixels against positions the
// renderer works out itself. The fixture sets the default surface format, tries it with a
// throwaway context and skips below OpenGL 3.3, then shows a window and waits until it is ready. A
// test picks page and style with settings, sends frames with feed while events run, takes a
// picture with shot and finds the pixel to look at with project. Joint positions are recomputed
// from the time and index of the last frame fed, so the two have to agree. Further cases check
// settings order, data rate, overlay layout, instanced drawing and mouse input.
bool canDoGl33()
{
    guiApp();
    QOpenGLContext probe;
    probe.setFormat(QSurfaceFormat::defaultFormat());
    if (!probe.create())
        return false;
    const auto f = probe.format();
    return f.majorVersion() > 3 || (f.majorVersion() == 3 && f.minorVersion() >= 3);
}

class ViewRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        QSurfaceFormat fmt;
        fmt.setVersion(3, 3);
        fmt.setProfile(QSurfaceFormat::CoreProfile);
        fmt.setDepthBufferSize(24);
        // Has to come before the probe and the window: the probe reads this default, and so does a
        // window that sets no format of its own.
        QSurfaceFormat::setDefaultFormat(fmt);
        if (!canDoGl33())
            GTEST_SKIP() << "no OpenGL 3.3 context (run under xvfb-run)";
        window = std::make_unique<HandGlWindow>();
        // Connected before show, so the signal is not missed when initialisation runs during the
        // first events.
        QObject::connect(window.get(), &HandGlWindow::initialized, [this](bool ok) { initOk = ok; });
        window->setMailbox(mailbox);
        window->resize(800, 600);
        window->show();
        // Waits at most about two seconds, 200 turns of 10 ms, and leaves as soon as the window is
        // ready.
        for (int i = 0; i < 200 && !window->isGlReady(); ++i)
            spinFor(10);
        ASSERT_TRUE(initOk) << "the window did not report a working canvas";
    }
    // Also runs after a skip, when the pointer is still null. The window goes while the mailbox it
    // reads and the flag its signal sets are still there.
    void TearDown() override { window.reset(); }

    // Writes n frames for both hands, 10 ms apart in glove time, with indices from 100. The last
    // has time t + 0.01 * (n - 1) and index 99 + n: feed(0.5, 3) ends at 0.52 and 102. Events run
    // after each update so that the window can paint.
    void feed(double t, int n)
    {
        for (int i = 0; i < n; ++i) {
            const double ti = t + 0.01 * i;
            mailbox[0].write(viewtest::gloveFrame(false, ti, 100 + i));
            mailbox[1].write(viewtest::gloveFrame(true, ti, 100 + i));
            window->update();
            spinFor(12);
        }
    }

    // The picture goes to a folder below the working directory. A failed save does not fail the
    // test, as the checks use the returned image.
    QImage shot(const QString& name)
    {
        const QImage img = window->grabFramebuffer();
        QDir().mkpath(QStringLiteral("screens"));
        img.save(QStringLiteral("screens/%1.png").arg(name));
        return img;
    }

    // Divides by w to get -1..1 and scales that to the window, flipping y because image rows run
    // downwards. In an 800 by 600 window (0, 0.5) becomes (400, 150). The point must lie in front
    // of the camera, since w is not checked, and the result fits a screenshot only of the window's
    // size.
    QPoint project(const QVector3D& p) const
    {
        const QVector4D c = window->renderer().frameMatrix(window->width(), window->height()) * QVector4D(p, 1.f);
        return QPoint(int((c.x() / c.w() * 0.5f + 0.5f) * float(window->width())),
                      int((1.f - (c.y() / c.w() * 0.5f + 0.5f)) * float(window->height())));
    }

    // Share of pixels that differ from the background: a drawn scene is not empty.
    static double coverage(const QImage& img)
    {
        int n = 0;
        // Looks at one pixel in four, 120000 of an 800 by 600 picture. Overlay boxes are part of
        // the image and count as drawn.
        for (int y = 0; y < img.height(); y += 2)
            for (int x = 0; x < img.width(); x += 2)
                n += QColor(img.pixel(x, y)) != QColor(48, 48, 48) ? 1 : 0;
        return double(n) / double((img.height() / 2) * (img.width() / 2));
    }

    // One grid value sets two neighbouring switches, so tests that probe single pixels can turn
    // both off together. Trajectory filter, stretch strength and the last switch are fixed here.
    void settings(const QString& page, const QString& style, const QString& light = QStringLiteral("lit"),
                  bool grid = true, bool trajectory = false, const QString& raw = QStringLiteral("sensor"))
    {
        window->applyViewSettings(page, grid, grid, trajectory, raw, QStringLiteral("medium"), style, 0.8, light, false);
    }

    LatestFrameSlot mailbox[2];
    std::unique_ptr<HandGlWindow> window;
    bool initOk = false;
};

TEST_F(ViewRender, debugFlat_wristSphereColourAtProjectedWrist_backgroundElsewhere)
{
    // Flat light leaves the sphere its plain colour, which allows an exact comparison.
    settings(QStringLiteral("glb"), QStringLiteral("debug"), QStringLiteral("flat"), false);
    feed(0.5, 3);
    QImage img = shot(QStringLiteral("probe_debug_flat"));
    for (int side = 0; side < 2; ++side) {
        QVector3D joints[21];
        // Same time and index as the last frame fed: 0.5 + 2 * 0.01 and 100 + 2.
        window->renderer().placeHandJoints(side, viewtest::gloveFrame(side == 1, 0.52, 102), joints);
        const QPoint p = project(joints[0]);
        // Checked first because QImage::pixel gives no meaningful colour outside the image.
        ASSERT_TRUE(img.rect().contains(p));
        EXPECT_EQ(QColor(img.pixel(p)), QColor(143, 211, 255)) << "side " << side << " at " << p.x() << "," << p.y();
    }
    // Far below both hands, outside every overlay box: background.
    EXPECT_EQ(QColor(img.pixel(400, 560)), QColor(48, 48, 48));
}

TEST_F(ViewRender, everyHandStyle_drawsBothHandsAndLeavesAScreenshot)
{
    const char* styles[] = {"debug", "capsule", "mesh", "bone", "real"};
    // All styles run in the same window, so switching from one to the next is covered too.
    for (const char* style : styles) {
        settings(QStringLiteral("glb"), QLatin1String(style));
        feed(1.0, 4);
        const QImage img = shot(QLatin1String(style));
        EXPECT_TRUE(window->renderer().modelProblems().isEmpty())
            << style << ": " << window->renderer().modelProblems().toStdString();
        // Both hands: something is drawn at each projected middle knuckle.
        for (int side = 0; side < 2; ++side) {
            QVector3D joints[21];
            window->renderer().placeHandJoints(side, viewtest::gloveFrame(side == 1, 1.03, 103), joints);
            const QPoint p = project(joints[9]);
            // Lit styles have no fixed colour at the knuckle, so being different from the
            // background is all that is asked.
            EXPECT_NE(QColor(img.pixel(p)), QColor(48, 48, 48)) << style << " side " << side;
        }
    }
    // Relies on "real" being the last entry of styles, as the slots hold the model of the style
    // drawn last.
    EXPECT_TRUE(window->renderer().modelSlots().hand(1).texture != nullptr) << "the real style carries a texture";
}

TEST_F(ViewRender, rawPage_sensorModelsAndTrackballTrails)
{
    settings(QStringLiteral("raw"), QStringLiteral("debug"), QStringLiteral("lit"), true, true);
    feed(0.0, 40);
    const QImage models = shot(QStringLiteral("raw_sensor"));
    EXPECT_TRUE(window->renderer().modelProblems().isEmpty()) << window->renderer().modelProblems().toStdString();
    EXPECT_GT(coverage(models), 0.02);
    for (int side = 0; side < 2; ++side)
        for (int k = 0; k < 6; ++k)
            EXPECT_GE(window->renderer().sensorPage().side(side).trails[k].count, 20) << side << "/" << k;
    settings(QStringLiteral("raw"), QStringLiteral("debug"), QStringLiteral("lit"), true, true, QStringLiteral("trackball"));
    // Carries on where the first feed ended, at 0.39, so glove time does not jump back.
    feed(0.4, 40);
    const QImage balls = shot(QStringLiteral("raw_trackball"));
    // The thumb ball of the right hand sits at its display point in its colour (lit, so only roughly).
    const QVector3D thumb = window->renderer().sensorPage().side(1).display[0];
    const QColor c(balls.pixel(project(thumb)));
    EXPECT_GT(c.red(), c.blue() + 40) << c.name().toStdString();
}

TEST_F(ViewRender, bodyPage_modelAndSticksStandInTheSamePlace)
{
    const BodyFrame body = viewtest::madeUpBody();
    window->setBodyFrame(true, body.positions, body.parents, body.names, body.rotations);
    settings(QStringLiteral("body"), QStringLiteral("mesh"));
    // The body arrives by call and not through the mailbox, so there is no feed; events run before
    // and after the update to get the new page painted before the grab.
    spinFor(50);
    window->update();
    spinFor(50);
    const QImage model = shot(QStringLiteral("body_model"));
    EXPECT_TRUE(window->renderer().modelProblems().isEmpty()) << window->renderer().modelProblems().toStdString();
    settings(QStringLiteral("body"), QStringLiteral("debug"), QStringLiteral("lit"), false);
    window->update();
    spinFor(50);
    const QImage sticks = shot(QStringLiteral("body_sticks"));
    // The head stands above the waist in both drawings (frame z up maps to view y up).
    const QPoint head = project(frameToModel(body.positions[5]) + QVector3D(0, 0.08f, 0));
    EXPECT_NE(QColor(model.pixel(head)), QColor(48, 48, 48));
    const QPoint chest = project(frameToModel(body.positions[3]));
    EXPECT_NE(QColor(sticks.pixel(chest)), QColor(48, 48, 48));
    EXPECT_GT(coverage(model), 0.02);
}

} // namespace

namespace {

// The sink takes the trajectory filter after the light; the window and the
// renderer take it right after the raw style. Every text lands in its field.
TEST_F(ViewRender, hostSinkSettingsOrder_reachesTheRendererFieldByField)
{
    // HandGlView brings its own window; from the fixture only the default format and the skip are
    // needed here.
    window.reset();
    HandGlView view;
    view.resize(640, 480);
    view.show();
    for (int i = 0; i < 200 && !view.isReady(); ++i)
        spinFor(10);
    ASSERT_TRUE(view.isReady());
    HandVizSink& sink = view;
    // Called through the base type, so the sink's parameter order is the one tested. The five
    // texts all differ, and swapping any two would fail a check below.
    sink.applyViewSettings(QStringLiteral("raw"), false, true, true, QStringLiteral("trackball"),
                           QStringLiteral("capsule"), 0.5, QStringLiteral("flat"), QStringLiteral("strong"), true);
    const ViewSettings& s = view.glWindow()->renderer().settings();
    EXPECT_EQ(s.page, QStringLiteral("raw"));
    EXPECT_FALSE(s.showAxes);
    EXPECT_TRUE(s.showTrajectory);
    EXPECT_EQ(s.rawStyle, QStringLiteral("trackball"));
    EXPECT_EQ(s.handStyle, QStringLiteral("capsule"));
    EXPECT_FLOAT_EQ(s.stretchStrength, 0.5f);
    EXPECT_EQ(s.light, QStringLiteral("flat"));
    EXPECT_EQ(s.trajectoryFilter, QStringLiteral("strong"));
    EXPECT_TRUE(s.showRealCoilPosition);
}

// A glove that loses a tenth of its frames shows it: 108 frames in a second
// read 108 Hz, not a nominal 120.
TEST_F(ViewRender, dataRate_isTheMeasuredFigure)
{
    // Writes 109 frames, indices 1000 to 1108; the expected 108 is the number of steps between
    // them.
    for (int i = 0; i <= 108; ++i) {
        HandFrameSnapshot s = viewtest::gloveFrame(true, 0.01 * i, 1000 + i);
        mailbox[1].write(s);
        window->update();
        spinFor(4);
    }
    window->update();
    spinFor(60);
    EXPECT_EQ(window->dataRateHz(1000), 108);
    EXPECT_EQ(HandGlView::displayedFps(54.0), 54);
}

TEST_F(ViewRender, missingModelFile_isNamedInTheView)
{
    // A style whose files are renamed away falls back to the debug rig and
    // says which file and why.
    const QString dir = QDir(qEnvironmentVariable("ORV_BIN_DIR")).filePath(QStringLiteral("web/SK_Skeleton"));
    const QString moved = dir + QStringLiteral(".away");
    // Moved before the bone style is chosen, so that this new window meets the missing folder when
    // it wants the model.
    ASSERT_TRUE(QDir().rename(dir, moved));
    settings(QStringLiteral("glb"), QStringLiteral("bone"));
    feed(0.2, 3);
    const QString problems = window->renderer().modelProblems();
    const QImage img = shot(QStringLiteral("missing_model"));
    // Put back ahead of the checks, so later tests find the models whatever the checks say.
    QDir().rename(moved, dir);
    EXPECT_TRUE(problems.contains(QStringLiteral("SK_Skeleton_hand"))) << problems.toStdString();
    EXPECT_FALSE(window->overlayState().problemText.isEmpty());
    // The notice box sits in the bottom-left corner.
    EXPECT_NE(QColor(img.pixel(20, img.height() - 14)), QColor(48, 48, 48));
}

} // namespace

namespace {

// OpenGL 3.3 has no base instance: a draw of records [1, 2) must read record
// 1's matrix and colour, not record 0's.
TEST_F(ViewRender, instancedDrawPastRecordZero_usesItsOwnRecords)
{
    // The test's own RendererGpu and framebuffer need a current context and borrow the window's.
    window->makeCurrent();
    RendererGpu gpu;
    ASSERT_TRUE(gpu.initialize());
    QOpenGLFramebufferObject fbo(200, 100, QOpenGLFramebufferObject::Depth);
    ASSERT_TRUE(fbo.bind());
    auto& gl = gpu.gl();
    gl.glViewport(0, 0, 200, 100);
    gl.glDisable(GL_DEPTH_TEST);
    gl.glClearColor(0, 0, 0, 1);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    QMatrix4x4 ortho, left, right;
    // One unit is 100 pixels on both axes, so the centres at x = -0.5 and 0.5 fall on columns 50
    // and 150. Scaled by 20, the sphere's radius of 0.0064 is about 13 pixels, and the two places
    // cannot overlap.
    ortho.ortho(-1.f, 1.f, -0.5f, 0.5f, -1.f, 1.f);
    left.translate(-0.5f, 0.f, 0.f);
    left.scale(20.f);
    right.translate(0.5f, 0.f, 0.f);
    right.scale(20.f);
    const std::vector<InstanceRecord> records = {makeInstance(left, QVector3D(1, 0, 0)),
                                                 makeInstance(right, QVector3D(0, 1, 0))};
    gpu.instancedProgram().bind();
    gpu.instancedProgram().setUniformValue("u_mvp", ortho);
    // Starts at record 1 and draws one. If the start were ignored, record 0 would appear in red at
    // column 50 and column 150 would stay black.
    gpu.drawInstances(records, 1, 1, gpu.sphere(), GL_TRIANGLES);
    const QImage img = fbo.toImage();
    fbo.release();
    // Frees its OpenGL objects while the context is still current, hence ahead of doneCurrent.
    gpu.release();
    window->doneCurrent();
    EXPECT_EQ(QColor(img.pixel(150, 50)), QColor(0, 255, 0));
    EXPECT_EQ(QColor(img.pixel(50, 50)), QColor(0, 0, 0));
}

} // namespace

namespace {

TEST(ViewOverlayLayout, boxesStackBelowTheStatsBox_andTheHintFollowsThePage)
{
    guiApp();
    ViewOverlay overlay;
    OverlayState st;
    st.infoText = QStringLiteral("L 总耗时1.2ms");
    overlay.layout(st, 800, 600, 1.0);
    // QRect::bottom is the last row inside the box, so adding 6 leaves five empty rows between two
    // boxes.
    EXPECT_EQ(overlay.rect(ViewOverlay::AxisLegend).top(), overlay.rect(ViewOverlay::Stats).bottom() + 6);
    EXPECT_EQ(overlay.rect(ViewOverlay::Info).top(), overlay.rect(ViewOverlay::AxisLegend).bottom() + 6);
    EXPECT_FALSE(overlay.rect(ViewOverlay::Placeholder).isEmpty());
    EXPECT_TRUE(overlay.rect(ViewOverlay::FingerLegend).isEmpty());
    st.showAxesLegend = false;
    st.isRawPage = true;
    // The finger legend shows on the raw page in the trackball style; with the axis legend off,
    // the info box moves up to take its place.
    st.rawStyleIsSensor = false;
    st.placeholder = false;
    overlay.layout(st, 800, 600, 2.0);
    EXPECT_EQ(overlay.rect(ViewOverlay::Info).top(), overlay.rect(ViewOverlay::Stats).bottom() + 6);
    EXPECT_TRUE(overlay.rect(ViewOverlay::Placeholder).isEmpty());
    const QRect legend = overlay.rect(ViewOverlay::FingerLegend);
    // The edge is at 592, 8 above the bottom of the view. A scale of 2 changes the pixels of the
    // images but not the rectangles.
    EXPECT_EQ(legend.bottom() + 1, 600 - 8);
    // Backed at twice the pixels on a dense screen.
    EXPECT_EQ(overlay.image(ViewOverlay::Stats).width(), 2 * overlay.rect(ViewOverlay::Stats).width());
}

} // namespace

namespace {

// Delivers the event directly, so the handler has finished on return. button is the one that
// changed, none for a move; buttons are those held afterwards, none after the release.
void sendMouse(QWindow* w, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

TEST_F(ViewRender, dragAndWheel_turnAndZoomTheCamera_resetButtonRestores)
{
    window->resize(700, 500);
    spinFor(50);
    sendMouse(window.get(), QEvent::MouseButtonPress, QPointF(200, 200), Qt::LeftButton, Qt::LeftButton);
    sendMouse(window.get(), QEvent::MouseMove, QPointF(300, 200), Qt::NoButton, Qt::LeftButton);
    // A drag across the full height is one whole turn: 100 of 500 pixels to the right give about
    // -1.257 radians.
    EXPECT_NEAR(window->renderer().camera().yaw, -100.f * 2.f * float(M_PI) / 500.f, 1e-4f);
    EXPECT_TRUE(window->isRenderLoopActive()) << "a held button keeps the view painting";
    // 700 pixels down would be about 8.8 radians, so this reaches the pitch limit of 1.4.
    sendMouse(window.get(), QEvent::MouseMove, QPointF(300, 900), Qt::NoButton, Qt::LeftButton);
    EXPECT_FLOAT_EQ(window->renderer().camera().pitch, 1.4f);
    sendMouse(window.get(), QEvent::MouseButtonRelease, QPointF(300, 900), Qt::LeftButton, Qt::NoButton);
    spinFor(30);
    EXPECT_FALSE(window->isRenderLoopActive());
    // An angle delta of 120 is one notch of a usual wheel. Each multiplies the zoom by 0.95, which
    // makes about 0.599 after ten.
    for (int i = 0; i < 10; ++i) {
        QWheelEvent wheel(QPointF(100, 100), window->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(window.get(), &wheel);
    }
    EXPECT_NEAR(window->renderer().camera().zoom, std::pow(0.95f, 10.f), 1e-4f);
    // Press on the reset button and release inside it.
    const QPointF button(700 - 24, 22);
    sendMouse(window.get(), QEvent::MouseButtonPress, button, Qt::LeftButton, Qt::LeftButton);
    sendMouse(window.get(), QEvent::MouseButtonRelease, button, Qt::LeftButton, Qt::NoButton);
    EXPECT_FLOAT_EQ(window->renderer().camera().yaw, 0.f);
    EXPECT_FLOAT_EQ(window->renderer().camera().zoom, 1.f);
}

} // namespace
