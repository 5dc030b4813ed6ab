// The whole road under xvfb-run: two orvelle-glove-sim processes, the
// controller's live session and the view widget embedded as the controller's
// sink. The view must paint both hands in every style and the sensor page with
// trails; each case leaves a screenshot under tests/screens.
#include "AppController.h"
#include "HandGlView.h"
#include "HandGlWindow.h"
#include "LatestFrameSlot.h"

#include "IsolatedFolders.h"
#include "SimGloveSet.h"
#include "Wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>

using namespace orv;
using namespace orv::testsupport;

namespace {

// Pixels that differ from the baseline shot, in the left and the right half.
std::pair<int, int> changed(const QImage& base, const QImage& img)
{
    int l = 0, r = 0;
    for (int y = 60; y < img.height() - 10; y += 2)
        for (int x = 0; x < img.width(); x += 2)
            if (img.pixel(x, y) != base.pixel(x, y))
                (x < img.width() / 2 ? l : r) += 1;
    return {l, r};
}

TEST(LiveView, twoSimulatedGloves_everyStyleAndTheSensorPage)
{
    HandGlView view;
    view.resize(900, 600);
    view.show();
    ASSERT_TRUE(waitUntil([&] { return view.isReady(); }, 5000)) << "no OpenGL 3.3 canvas (run under xvfb-run)";
    SimGloveSet gloves({"left", "right"});
    ASSERT_TRUE(gloves.started()) << gloves.failedLinks().toStdString();
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("live_view"));
    AppController ctl;
    ctl.setVizSink(&view);
    view.setMailbox(ctl.frameMailbox());
    ASSERT_TRUE(ctl.loginUser(QStringLiteral("tester")));
    QDir().mkpath(QStringLiteral("screens"));
    spinFor(200);
    const QImage base = view.glWindow()->grabFramebuffer();

    ctl.setHandTopology(1);
    ctl.setLeftPort(gloves.paths[0]);
    ctl.setRightPort(gloves.paths[1]);
    ctl.setPage(QStringLiteral("glb"));
    ctl.startSession();
    ASSERT_TRUE(waitUntil([&] { return ctl.state().statusText == QStringLiteral("运行中") && ctl.isHandRunning(0)
                                       && ctl.isHandRunning(1) && ctl.frameMailbox()[0].seq() > 10
                                       && ctl.frameMailbox()[1].seq() > 10; },
                          20000));
    for (const char* style : {"debug", "capsule", "mesh", "bone", "real"}) {
        ctl.setHandStyle(QLatin1String(style));
        spinFor(400);
        const QImage img = view.glWindow()->grabFramebuffer();
        img.save(QStringLiteral("screens/live_%1.png").arg(QLatin1String(style)));
        const auto [l, r] = changed(base, img);
        EXPECT_GT(l, 400) << style << ": left hand missing";
        EXPECT_GT(r, 400) << style << ": right hand missing";
        EXPECT_TRUE(view.glWindow()->renderer().modelProblems().isEmpty()) << style;
    }
    ctl.setPage(QStringLiteral("raw"));
    ctl.setShowTrajectory(true);
    // The trail fills at the view's frame rate, which a loaded sanitizer run slows.
    EXPECT_TRUE(waitUntil([&] { return view.glWindow()->renderer().sensorPage().side(1).trails[1].count >= 20; },
                          10000));
    const QImage raw = view.glWindow()->grabFramebuffer();
    raw.save(QStringLiteral("screens/live_raw.png"));
    const auto [l, r] = changed(base, raw);
    EXPECT_GT(l + r, 800);
    ctl.stopSession();
    spinFor(100);
    EXPECT_FALSE(view.glWindow()->hasLiveContent());
    ctl.setVizSink(nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
