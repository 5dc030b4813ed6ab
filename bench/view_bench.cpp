// orv-bench-view: the 3D view's costs under xvfb-run (Mesa llvmpipe) at
// 1280x720 with two skinned hands from simulated gloves and the body: CPU time
// of the hand pose solve and palm bend per hand, frames per second with the
// render loop on (hands page, body page), and the time from showing the
// window to the first painted hand. Prints figures; asserts nothing.
#include "BodySkeleton.h"
#include "GlbLoader.h"
#include "HandGlWindow.h"
#include "HandSkinSolver.h"
#include "LatestFrameSlot.h"
#include "../tests/view/ViewTestFrames.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTimer>

#include <cstdio>

using namespace orv;

namespace {

// Returns when done() holds or maxMs has passed, without telling which, so a caller that cares
// checks its own flag. A predicate that stays false turns this into a fixed-length run of the
// event loop, which is how measure in main uses it.
void pumpUntil(const std::function<bool()>& done, int maxMs)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < maxMs)
        QGuiApplication::processEvents(QEventLoop::AllEvents, 2);
}

double solveCostMs(const QString& file, bool right)
{
    SkinnedGlbModel m;
    if (!loadSkinnedGlb(file, &m, 1))
        return -1;
    const int n = 2000;
    QMatrix4x4 palette[kSkinPaletteSize];
    // Copying the rest positions gives the output buffer its full size before the clock starts.
    std::vector<float> out = m.primitives[0].positions;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
        // The time argument grows by 0.004 per pass, from 0 to 7.996, so the solver is not fed one
        // fixed instant.
        const HandFrameSnapshot s = viewtest::gloveFrame(right, 0.004 * i, i);
        QVector3D J[21];
        for (int j = 0; j < 21; ++j)
            J[j] = QVector3D(s.jointPos[j][0], s.jointPos[j][1], s.jointPos[j][2]);
        solveHandSkinPalette(m, J, palette);
        deformHandMeshFromJoints(m, J, m.primitives[0], &out);
    }
    // The frame synthesis is included; measure it alone and subtract.
    QElapsedTimer s;
    s.start();
    for (int i = 0; i < n; ++i) {
        volatile float x = viewtest::gloveFrame(right, 0.004 * i, i).jointPos[3][1];
        (void)x;
    }
    return double(t.nsecsElapsed() - s.nsecsElapsed()) / 1e6 / n;
}

// Mean over 300 passes on one skeleton, loaded before the clock starts; -1 when it does not load.
double bodyPoseCostMs(const QString& file)
{
    BodySkeleton sk;
    if (!sk.load(file))
        return -1;
    BodyFrame f = viewtest::madeUpBody();
    const int n = 300;
    QMatrix4x4 palette[kSkinPaletteSize];
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
        // x climbs from 0.08 to 0.0898 over 50 passes and then jumps back, so no two passes in a
        // row pose the same input.
        f.positions[9] = QVector3D(0.08f + 0.0002f * float(i % 50), 0.55f, 1.08f);   // the left wrist moves
        sk.applyPose(f, 0.8f);
        sk.skinPalette(palette);
    }
    return double(t.nsecsElapsed()) / 1e6 / n;
}

} // namespace

int main(int argc, char** argv)
{
    // The default format has to be in place before the window is created, since a window takes it
    // at construction. A swap interval of 1 ties swaps to the display refresh where the platform
    // honours it, which can cap the frame rates printed below.
    QSurfaceFormat fmt;
    fmt.setVersion(3, 3);
    fmt.setProfile(QSurfaceFormat::CoreProfile);
    fmt.setDepthBufferSize(24);
    fmt.setSwapInterval(1);
    QSurfaceFormat::setDefaultFormat(fmt);
    QGuiApplication app(argc, argv);

    const QString web = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("web"));
    std::printf("pose solve + palm bend per hand: %.3f ms (goal < 1 ms)\n",
                solveCostMs(web + QStringLiteral("/SK_hand9/SK_hand9_r.glb"), true));

    std::printf("body posing, palette and limb stretch per frame: %.3f ms\n",
                bodyPoseCostMs(web + QStringLiteral("/SK_robot_4.glb")));

    // Slot 0 takes the left hand and slot 1 the right. The window gets a pointer to this array, so
    // the array is declared first and outlives it.
    LatestFrameSlot mailbox[2];
    int frame = 0;
    auto feed = [&] {
        const double t = 0.008 * frame;
        mailbox[0].write(viewtest::gloveFrame(false, t, frame));
        mailbox[1].write(viewtest::gloveFrame(true, t, frame));
        ++frame;
    };
    // The glove timer starts only after the wait for the first hand, so this is the one pair of
    // frames that wait can show.
    feed();
    HandGlWindow window;
    window.setMailbox(mailbox);
    window.applyViewSettings(QStringLiteral("glb"), true, true, false, QStringLiteral("sensor"),
                             QStringLiteral("medium"), QStringLiteral("mesh"), 0.8, QStringLiteral("lit"), false);
    window.resize(1280, 720);
    QElapsedTimer shown;
    bool firstHand = false;
    qint64 firstHandMs = -1;
    QObject::connect(&window, &QOpenGLWindow::frameSwapped, [&] {
        // Swaps can happen before there is a hand to show, so only the first one with live content
        // stops the clock. If none comes within the 10 s wait, firstHandMs is printed as -1.
        if (!firstHand && window.hasLiveContent()) {
            firstHand = true;
            firstHandMs = shown.elapsed();
        }
    });
    shown.start();
    window.show();
    pumpUntil([&] { return firstHand; }, 10000);
    std::printf("window show to first painted hand: %lld ms\n", static_cast<long long>(firstHandMs));

    // Gloves at 120 Hz while the render loop paints.
    QTimer gloves;
    QObject::connect(&gloves, &QTimer::timeout, feed);
    // The 8 ms interval matches the 0.008 step in feed, so simulated time runs at about wall-clock
    // speed.
    gloves.start(8);
    // Lets the page settle for half a second, then counts paints over about 3 s and divides by the
    // time really taken: 186 paints in 3100 ms give 60.0 frames/s.
    auto measure = [&](const char* what, bool hands) {
        pumpUntil([] { return false; }, 500);
        const std::uint64_t p0 = window.paintCount();
        QElapsedTimer t;
        t.start();
        pumpUntil([] { return false; }, 3000);
        const double fps = double(window.paintCount() - p0) * 1000.0 / double(t.elapsed());
        std::printf("%s: %.1f frames/s%s, render loop %s\n", what, fps, hands ? " (goal >= 60)" : "",
                    window.isRenderLoopActive() ? "on" : "off");
        if (hands)
            std::printf("  pose solve + palm bend in the paint, last hand: %.3f ms (goal < 1 ms)\n",
                        window.renderer().modelSlots().lastSolveUs() / 1000.0);
    };
    measure("hands page, two skinned hands 1280x720", true);
    const BodyFrame body = viewtest::madeUpBody();
    // The body is handed over once and stays still. The glove timer keeps writing to the mailbox,
    // so its work is part of the body page figure too.
    window.setBodyFrame(true, body.positions, body.parents, body.names, body.rotations);
    window.applyViewSettings(QStringLiteral("body"), true, true, false, QStringLiteral("sensor"),
                             QStringLiteral("medium"), QStringLiteral("mesh"), 0.8, QStringLiteral("lit"), false);
    measure("body page, skinned body 1280x720", false);
    return 0;
}
