// Builds the view host widget under the offscreen platform, where no OpenGL
// 3.3 context is available: it must fall back to its message, take every sink
// call without a window, and coalesce repaint requests from other threads (and
// take none while hidden).
#include "HandGlView.h"
#include "TestApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QThread>

#include <thread>

using namespace orv;

// Drives HandGlView both as a widget and through its HandVizSink interface. Each case calls
// guiApp() first, because Qt widgets need an application object. The repaint cases send requests
// from a worker thread, join it, and only then process events, so that queued requests are
// delivered at a known point before repaintCount() is read.
TEST(HandGlViewTest, withoutGlContext_showsFallbackAndTakesSinkCalls)
{
    orv::testsupport::guiApp();
    HandGlView view;
    view.resize(400, 300);
    view.show();
    QApplication::processEvents();
    EXPECT_FALSE(view.isReady());
    // The label is checked only when no canvas was made; the view must report not ready either
    // way.
    if (!view.hasGlCanvas()) {
        const auto labels = view.findChildren<QLabel*>();
        ASSERT_EQ(labels.size(), 1);
        EXPECT_TRUE(labels[0]->isVisible());
        EXPECT_TRUE(labels[0]->text().contains(QStringLiteral("OpenGL 3.3")));
    }
    HandVizSink& sink = view;
    const float q[4] = {1, 0, 0, 0};
    const float p[3] = {0, 0, 0};
    sink.applyViewSettings(QStringLiteral("raw"), true, true, false, QStringLiteral("sensor"), QStringLiteral("debug"),
                           0.8, QStringLiteral("lit"), QStringLiteral("medium"), false);
    sink.setWristAnchor(1, 'L', true, true, q);
    sink.setTrackerPose('R', true, true, p, q, p, p, true);
    sink.setBodyFrame(false, {}, {}, {}, {});
    sink.setCapsuleThickness(2, 1.3f);
    sink.resetHands();
    sink.onHandFrame(HandFrameSnapshot{});
    sink.setViewActive(false);
    view.hide();
}

TEST(HandGlViewTest, repaintRequestsFromWorkers_coalesceIntoOne)
{
    orv::testsupport::guiApp();
    HandGlView view;
    std::thread worker([&] {
        for (int i = 0; i < 200; ++i)
            view.requestRepaint();
    });
    // Joining before events are processed leaves all 200 requests pending together, which is why
    // exactly one repaint is expected. The view has not been shown here, and still accepts them.
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(view.repaintCount(), 1);
    // Once delivered, the next request goes through again.
    view.requestRepaint();
    // This request comes from the GUI thread and is counted without processing events.
    EXPECT_EQ(view.repaintCount(), 2);
}

TEST(HandGlViewTest, hiddenView_takesNoRepaintRequestsUntilShownAgain)
{
    orv::testsupport::guiApp();
    HandGlView view;
    view.show();
    view.hide();
    QApplication::processEvents();
    // Taken after show, hide and their events, so repaints caused by those do not enter the
    // comparison.
    const int before = view.repaintCount();
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            view.requestRepaint();
    });
    worker.join();
    QApplication::processEvents();
    EXPECT_EQ(view.repaintCount(), before);

    view.show();
    QApplication::processEvents();
    std::thread again([&] { view.requestRepaint(); });
    again.join();
    QApplication::processEvents();
    // Exactly one more: the 50 requests made while hidden are dropped, not saved up for the next
    // show.
    EXPECT_EQ(view.repaintCount(), before + 1);
    view.hide();
}

TEST(HandGlViewTest, visibility_isReportedForThePublisher)
{
    orv::testsupport::guiApp();
    HandGlView view;
    QList<bool> seen;
    QObject::connect(&view, &HandGlView::embedVisibleChanged, [&](bool v) { seen.append(v); });
    view.show();
    view.hide();
    // The signal must arrive during show() and hide() themselves, as no events are processed in
    // between.
    EXPECT_EQ(seen, (QList<bool>{true, false}));
}
