// CPU per thread of a two-glove session with the main window shown: two
// orvelle-glove-sim processes on pseudo-terminals, the real controller and
// window, a logged-in user and a running session. Measures each thread's CPU
// (from /proc/self/task) and the widgets' paint events per second, first with
// the hands page and its 3D view shown, then with the view hidden (the run
// page's configuration tab in front, the view area folded away). Prints
// figures and asserts nothing. Runs offscreen without a display; under
// xvfb-run the view draws with Mesa's llvmpipe, whose threads count as the
// render loop.
//   orv-bench-window [--seconds S]
#include "AppController.h"
#include "MainWindow.h"
#include "RunPage.h"
#include "UserRow.h"

#include "SimGloveSet.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QHash>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace orv;

namespace {

// ticks is user plus system time since the thread began, in kernel clock ticks; only the
// difference between two readings says anything about a phase.
struct ThreadTimes {
    std::string name;
    long long ticks = 0;
};

// Takes a snapshot keyed by kernel thread id. A thread that ends between the directory listing and
// the reads is left out, so two snapshots need not hold the same ids.
std::map<int, ThreadTimes> readThreads()
{
    std::map<int, ThreadTimes> out;
    const QStringList tids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& tid : tids) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(tid));
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
        if (!stat.open(QIODevice::ReadOnly) || !comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // The thread name stands in parentheses and may itself contain spaces or a closing
        // parenthesis, so fields are counted from the last one in the line.
        const qsizetype close = s.lastIndexOf(')');
        if (close < 0)
            continue;
        // Skipping the parenthesis and the space after it makes f[0] the state, which is field 3
        // of the stat line. utime (field 14) and stime (field 15) are therefore f[11] and f[12],
        // hence the need for 13 entries.
        const QList<QByteArray> f = s.mid(close + 2).split(' ');
        if (f.size() < 13)
            continue;
        ThreadTimes t;
        t.name = comm.readAll().trimmed().toStdString();
        t.ticks = f[11].toLongLong() + f[12].toLongLong();   // utime, stime
        out[tid.toInt()] = t;
    }
    return out;
}

// Tests done() before the clock, so a condition that already holds succeeds whatever the timeout.
// The short sleep keeps the wait from taking a whole core; false means the time ran out.
bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// A plain event loop, so the measurement adds no polling of its own.
void spin(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts paint events by widget class.
class PaintCounter : public QObject {
public:
    // Installed on the application, so it sees events for all objects of the GUI thread, not just
    // one widget. Returning false lets each event go on to its receiver; true would stop the
    // painting being counted.
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++counts[QString::fromLatin1(o->metaObject()->className())];
        return false;
    }
    QHash<QString, long long> counts;
};

// Raised by the lambdas connected in main and set to zero by measure at the start of each phase.
long long g_states = 0;
long long g_statusFrames = 0;

// Compares two thread snapshots taken around a plain run of the event loop. The counters are
// cleared first so that nothing from the warm-up or the previous phase is included, and rates use
// the measured time rather than the requested seconds.
void measure(const char* phase, double seconds, PaintCounter& paints, std::int64_t mainTid)
{
    paints.counts.clear();
    g_states = 0;
    g_statusFrames = 0;
    const auto before = readThreads();
    QElapsedTimer wall;
    wall.start();
    spin(static_cast<int>(seconds * 1000));
    const double elapsed = wall.elapsed() / 1000.0;
    const auto after = readThreads();
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::printf("\n== %s (%.1f s)\n", phase, elapsed);
    std::printf("%-8s %-18s %8s\n", "tid", "thread", "%core");
    double total = 0, notRender = 0, gui = 0;
    for (const auto& [tid, t] : after) {
        const auto it = before.find(tid);
        // A thread missing from the first snapshot started during the phase, so all its ticks
        // count. One that ended during the phase is not in the second snapshot and adds nothing.
        const long long d = t.ticks - (it == before.end() ? 0 : it->second.ticks);
        // With 100 ticks per second, 25 ticks over 10 s are 2.5 % of one core. The total over
        // several threads can pass 100 %.
        const double pct = 100.0 * d / hz / elapsed;
        total += pct;
        // Mesa's software rasteriser threads draw the 3D view for the render loop.
        const bool render = t.name.find("render") != std::string::npos || t.name.find("Render") != std::string::npos ||
                            t.name.find("llvmpipe") != std::string::npos;
        if (!render)
            notRender += pct;
        if (tid == mainTid)
            gui = pct;
        // Hides only the row: threads below 0.05 % are already in the sums. The GUI thread is
        // listed even when idle.
        if (pct >= 0.05 || tid == mainTid)
            std::printf("%-8d %-18s %8.2f%s\n", tid, t.name.c_str(), pct, tid == mainTid ? "  (GUI)" : "");
    }
    std::printf("GUI thread: %.2f %% of a core\n", gui);
    std::printf("all threads but the render loop: %.2f %% of a core (goal <= 3 %%; the view paints on the GUI "
                "thread, so the GUI figure of the shown phase includes the render loop)\n",
                notRender);
    std::printf("all threads: %.2f %% of a core\n", total);
    std::printf("stateChanged %.1f/s, statusFrame %.1f/s\n", g_states / elapsed, g_statusFrames / elapsed);
    std::printf("paint events per second by widget class:\n");
    QList<QString> names = paints.counts.keys();
    std::sort(names.begin(), names.end(),
              [&paints](const QString& a, const QString& b) { return paints.counts[a] > paints.counts[b]; });
    for (const QString& n : names)
        std::printf("  %-28s %8.1f/s\n", qPrintable(n), paints.counts[n] / elapsed);
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10.0;
    // A final --seconds without a value is ignored. atof gives 0 for text that is not a number, so
    // both "abc" and 0.2 end up as 1.0, which also keeps the divisions by elapsed time away from
    // zero.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds")
            seconds = std::max(1.0, std::atof(argv[i + 1]));
    }
    // Has to come before QApplication, which picks its platform plugin when constructed. A
    // platform set by the caller is kept.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Settings and data go to a temporary directory, so the user logged in below leaves nothing in
    // the real ones. It is declared first and so removed last, after the controller and window are
    // gone.
    QTemporaryDir root;
    qputenv("XDG_CONFIG_HOME", (root.path() + QStringLiteral("/config")).toUtf8());
    qputenv("ORVELLE_DATA_ROOT", (root.path() + QStringLiteral("/data")).toUtf8());

    testsupport::SimGloveSet sims({"left", "right"});   // lists its links in ORV_EXTRA_PORTS
    if (!sims.started()) {
        std::fprintf(stderr, "cannot start the simulated gloves: %s\n", qPrintable(sims.failedLinks()));
        return 1;
    }
    const QStringList paths = sims.paths;

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velantro"));
    QCoreApplication::setApplicationName(QStringLiteral("new_orvelle"));
    // The kernel thread id, because measure compares it with the directory names under
    // /proc/self/task.
    const std::int64_t mainTid = gettid();
    auto controller = std::make_unique<AppController>();
    controller->initialize(nullptr);
    auto window = std::make_unique<MainWindow>(controller.get(), nullptr);
    window->show();
    PaintCounter paints;
    app.installEventFilter(&paints);
    QObject::connect(controller.get(), &AppController::stateChanged, [] { ++g_states; });
    QObject::connect(controller.get(), &AppController::statusFrame, [] { ++g_statusFrames; });

    RunPage* page = window->runPage();
    // Works the page's own controls in the order a user would: topology, ports, name, login, then
    // start.
    page->topologyCombo()->setCurrentIndex(page->topologyCombo()->findData(kTopologyTwoGloves));
    page->port1Combo()->setCurrentText(paths[0]);
    page->port2Combo()->setCurrentText(paths[1]);
    page->userRow()->userCombo()->setEditText(QStringLiteral("bench"));
    page->userRow()->loginButton()->click();
    page->startButton()->click();
    AppController* c = controller.get();
    // Both hands must run and frames must have arrived; measuring earlier would count start-up
    // work as streaming cost.
    if (!waitUntil([c] { return c->state().running && c->state().framesSeen && c->isHandRunning(0) &&
                                c->isHandRunning(1); },
                   30000)) {
        std::fprintf(stderr, "the two-glove session did not start\n");
        return 1;
    }
    std::printf("platform %s, two gloves streaming\n", qPrintable(QGuiApplication::platformName()));
    spin(2000);   // warm-up: parameter caches, first status passes
    measure("hands page, 3D view shown", seconds, paints, mainTid);
    page->tabs()->setCurrentIndex(2);
    // The stack is looked up by object name, so renaming it in the window needs the same change
    // here.
    window->findChild<QStackedWidget*>(QStringLiteral("renderStack"))->hide();
    // Lets the repaints caused by the switch finish before the second phase is counted.
    spin(500);
    measure("configuration tab, 3D view hidden", seconds, paints, mainTid);

    controller->stopSession();
    // The result is not used: teardown goes ahead after 5 s even if the session still reports
    // running.
    waitUntil([c] { return !c->state().running; }, 5000);
    // The window holds a raw pointer to the controller, so the sink is cleared and the window
    // destroyed while the controller still exists.
    controller->setVizSink(nullptr);
    window.reset();
    controller.reset();
    return 0;
}
