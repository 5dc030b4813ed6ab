// Shared fixture of the controller tests that need live gloves: a set of
// orvelle-glove-sim child processes on pseudo-terminals whose links are listed
// in ORV_EXTRA_PORTS, and an event-loop wait with a hang guard.
// Used on the test's main (GUI) thread.
#pragma once

#include "../tools/GloveSimProcess.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace orv::ctltest {

// Runs the event loop until done() or timeoutMs pass (a hang guard, not a
// timing check). False on time-out.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// Runs the event loop for about ms.
inline void spinFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

// One simulator per entry of hands ("left"/"right"), links in a private
// folder; paths[i] is the link of hands[i]. ORV_EXTRA_PORTS lists them while
// the set lives; no test framework assumed, so check started().
class SimGloveSet {
public:
    explicit SimGloveSet(std::initializer_list<const char*> hands)
    {
        int i = 0;
        for (const char* hand : hands) {
            const std::string link = m_dir.path() + "/glove" + std::to_string(i++);
            auto proc = std::make_unique<glovesim::test::SimProcess>();
            if (!proc->start({"--hand", hand, "--link", link}) || proc->firstLine().empty())
                m_failed << QString::fromStdString(link);
            m_sims.push_back(std::move(proc));
            paths << QString::fromStdString(link);
        }
        qputenv("ORV_EXTRA_PORTS", paths.join(':').toUtf8());
    }
    ~SimGloveSet() { qunsetenv("ORV_EXTRA_PORTS"); }

    SimGloveSet(const SimGloveSet&) = delete;
    SimGloveSet& operator=(const SimGloveSet&) = delete;

    // True when every simulator printed its link.
    bool started() const { return m_failed.isEmpty(); }
    QString failedLinks() const { return m_failed.join(QStringLiteral(", ")); }

    QStringList paths;

private:
    QStringList m_failed;
    glovesim::test::TempDir m_dir;
    std::vector<std::unique_ptr<glovesim::test::SimProcess>> m_sims;
};

} // namespace orv::ctltest
