// Lit probes of the procedural shapes (sphere, cylinder, hemisphere) drawn with
// the instanced lit program into an offscreen framebuffer, looking down -z
// with the key light from above: the side facing the light is the brighter
// one, and with back faces culled a shape still hides what is inside it; and
// the mirrored hand sensor model shaded as its unmirrored twin.
// Needs OpenGL 3.3 (run under xvfb-run: Mesa llvmpipe); skips without it.
#include "HandStylePainter.h"
#include "RendererGpu.h"
#include "SensorMesh.h"
#include "SensorPage.h"
#include "SensorPagePainter.h"

#include "TestApp.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>

#include <functional>
#include <memory>

using namespace orv;
using namespace orv::testsupport;

namespace {

constexpr int kSize = 200;

class ShapeShading : public ::testing::Test {
protected:
    void SetUp() override
    {
        guiApp();
        context = std::make_unique<QOpenGLContext>();
        surface = std::make_unique<QOffscreenSurface>();
        QSurfaceFormat fmt;
        fmt.setVersion(3, 3);
        fmt.setProfile(QSurfaceFormat::CoreProfile);
        fmt.setDepthBufferSize(24);
        context->setFormat(fmt);
        if (!context->create())
            GTEST_SKIP() << "no OpenGL context (run under xvfb-run)";
        const QSurfaceFormat got = context->format();
        if (got.majorVersion() < 3 || (got.majorVersion() == 3 && got.minorVersion() < 3))
            GTEST_SKIP() << "no OpenGL 3.3 context";
        surface->setFormat(got);
        surface->create();
        ASSERT_TRUE(context->makeCurrent(surface.get()));
        ASSERT_TRUE(gpu.initialize());
        ASSERT_TRUE(gpu.instancedLitProgram().isLinked());
        fbo = std::make_unique<QOpenGLFramebufferObject>(kSize, kSize, QOpenGLFramebufferObject::Depth);
    }
    void TearDown() override
    {
        if (!fbo)
            return;
        fbo.reset();
        gpu.release();
        context->doneCurrent();
    }

    // Clears, runs the draws and reads the frame back. Orthographic, -1..1 on
    // both axes, the eye far out on +z.
    QImage draw(bool cull, const std::function<void()>& draws)
    {
        auto& gl = gpu.gl();
        EXPECT_TRUE(fbo->bind());
        gl.glViewport(0, 0, kSize, kSize);
        gl.glEnable(GL_DEPTH_TEST);
        gl.glDisable(GL_BLEND);
        if (cull) {
            gl.glEnable(GL_CULL_FACE);
            gl.glCullFace(GL_BACK);
        } else {
            gl.glDisable(GL_CULL_FACE);
        }
        gl.glClearColor(0, 0, 0, 1);
        gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draws();
        gl.glDisable(GL_CULL_FACE);
        const QImage img = fbo->toImage();
        fbo->release();
        return img;
    }

    void lit(MeshRange range, const QMatrix4x4& model, const QVector3D& rgb)
    {
        auto& p = gpu.instancedLitProgram();
        p.bind();
        p.setUniformValue("u_mvp", projection());
        p.setUniformValue("uCamPos", QVector3D(0, 0, 10));
        p.setUniformValue("uFlat", 0);
        p.setUniformValue("uAlpha", 1.f);
        gpu.drawInstances({makeInstance(model, rgb)}, 0, 1, range, GL_TRIANGLES);
        p.release();
    }

    void unlit(MeshRange range, const QMatrix4x4& model, const QVector3D& rgb)
    {
        auto& p = gpu.instancedProgram();
        p.bind();
        p.setUniformValue("u_mvp", projection());
        gpu.drawInstances({makeInstance(model, rgb)}, 0, 1, range, GL_TRIANGLES);
        p.release();
    }

    static QMatrix4x4 projection()
    {
        QMatrix4x4 m;
        m.ortho(-1.f, 1.f, -1.f, 1.f, -10.f, 10.f);
        return m;
    }

    static QPoint pixel(float x, float y)
    {
        return QPoint(int((x * 0.5f + 0.5f) * kSize), int((0.5f - y * 0.5f) * kSize));
    }

    static int brightness(const QImage& img, QPoint p) { return qGray(img.pixel(p)); }

    // Made once the application exists.
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOffscreenSurface> surface;
    RendererGpu gpu;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
};

// Shapes scaled up to fill most of the frame, each with a point on its upper
// and one on its lower half facing the eye.
struct ShapeCase {
    const char* name;
    MeshRange (RendererGpu::*range)() const;
    QMatrix4x4 model;
    float topY, bottomY;
};

std::vector<ShapeCase> shapeCases()
{
    QMatrix4x4 sphere;
    sphere.scale(0.8f / 0.0064f);
    QMatrix4x4 cylinder;   // lying along x, radius 0.6
    cylinder.rotate(90.f, 0, 0, 1);
    cylinder.scale(0.6f, 1.6f, 0.6f);
    QMatrix4x4 dome;       // dome up, base at y = -0.4
    dome.translate(0, -0.4f, 0);
    dome.scale(0.8f / 0.0064f);
    return {{"sphere", &RendererGpu::sphere, sphere, 0.55f, -0.55f},
            {"cylinder", &RendererGpu::cylinder, cylinder, 0.4f, -0.4f},
            {"hemisphere", &RendererGpu::hemisphere, dome, 0.25f, -0.35f}};
}

TEST_F(ShapeShading, keyLightFromAbove_topIsBrighterThanBottom)
{
    for (const ShapeCase& c : shapeCases()) {
        const QImage img = draw(false, [&] { lit((gpu.*c.range)(), c.model, QVector3D(0.4f, 0.4f, 0.4f)); });
        const QPoint top = pixel(0.f, c.topY), bottom = pixel(0.f, c.bottomY);
        ASSERT_NE(QColor(img.pixel(top)), QColor(0, 0, 0)) << c.name << " not drawn";
        ASSERT_NE(QColor(img.pixel(bottom)), QColor(0, 0, 0)) << c.name << " not drawn";
        EXPECT_GT(brightness(img, top), brightness(img, bottom) + 30)
            << c.name << ": top " << brightness(img, top) << ", bottom " << brightness(img, bottom);
    }
}

// The capsule style culls back faces: the near wall must be what is left, so
// a joint ball inside the shape is covered by it.
TEST_F(ShapeShading, backFacesCulled_nearWallStillCoversWhatIsInside)
{
    QMatrix4x4 ball;
    ball.scale(0.2f / 0.0064f);
    std::vector<ShapeCase> cases = shapeCases();
    QMatrix4x4 facing;   // dome toward the eye, base through the centre
    facing.rotate(90.f, 1, 0, 0);
    facing.scale(0.8f / 0.0064f);
    cases.push_back({"hemisphere toward the eye", &RendererGpu::hemisphere, facing, 0.f, 0.f});
    for (const ShapeCase& c : cases) {
        const QImage img = draw(true, [&] {
            unlit(gpu.sphere(), ball, QVector3D(1, 0, 0));
            lit((gpu.*c.range)(), c.model, QVector3D(0, 0.6f, 0));
        });
        const QColor centre(img.pixel(pixel(0.f, 0.f)));
        // Green shape in front of the red ball (the key light's highlight is white).
        EXPECT_GT(centre.green(), centre.red() + 40) << c.name << " " << centre.name().toStdString();
    }
}

// The raw page draws the hand module mirrored in x. The module is symmetric
// in x, so drawn unmirrored with the same light it must look the same; shaded
// inside-out it comes out dark.
TEST_F(ShapeShading, mirroredHandModule_isShadedLikeItsUnmirroredTwin)
{
    SensorMesh module;
    ASSERT_TRUE(module.load(sensorModelPath(QStringLiteral("hand.gltf"))));
    module.upload();
    QMatrix4x4 view, proj;
    const QVector3D eye(0.f, 0.06f, -0.3f);
    view.lookAt(eye, QVector3D(), QVector3D(0, 1, 0));
    proj.ortho(-0.035f, 0.035f, -0.035f, 0.035f, 0.01f, 1.f);
    const LitParams lit{proj * view, eye, false};

    HandStylePainter styles(gpu);
    SensorPagePainter painter(gpu, styles);
    SensorPage page;
    page.side(0).active = true;
    const QImage mirrored = draw(false, [&] {
        painter.draw(page, QStringLiteral("sensor"), lit, [](int, bool) { return SensorPlacement(); });
    });
    painter.release();

    // The painter's placement without its final mirror.
    QMatrix4x4 m;
    m.rotate(180.f, 0.f, 1.f, 0.f);
    m.translate(0.f, -0.02f, 0.0163f);
    m.rotate(-90.f, 1.f, 0.f, 0.f);
    const QImage plain = draw(false, [&] {
        auto& prog = gpu.meshProgram();
        prog.bind();
        prog.setUniformValue("uCamPos", eye);
        prog.setUniformValue("uLightGain", 1.f);
        prog.setUniformValue("uSensorShell", 1);
        prog.setUniformValue("uMetal", 0.08f);
        prog.setUniformValue("uRough", 0.48f);
        prog.setUniformValue("uSteelMix", 0.f);
        prog.setUniformValue("uModel", m);
        module.draw(&prog, lit.mvp * m, false);
        prog.release();
    });
    module.releaseGl();

    qint64 sumMirrored = 0, sumPlain = 0;
    int n = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
            if (QColor(mirrored.pixel(x, y)) != QColor(0, 0, 0) && QColor(plain.pixel(x, y)) != QColor(0, 0, 0)) {
                sumMirrored += qGray(mirrored.pixel(x, y));
                sumPlain += qGray(plain.pixel(x, y));
                ++n;
            }
    ASSERT_GT(n, kSize * kSize / 10) << "the module fills the frame";
    EXPECT_NEAR(double(sumMirrored) / n, double(sumPlain) / n, 6.0);
}

} // namespace
