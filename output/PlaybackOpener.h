// Opens a CSV session folder on a short-lived thread of its own, so that
// indexing a long session leaves the GUI thread free: progress and the result
// come back by queued calls. Cancel ends the open at once for the caller
// (reported as cancelled through the event loop); the open thread stops at its
// next check, and one that does not (a file system that stopped answering) is
// parked with the state it uses, never waited for without a bound.
// Lives on the GUI thread; the reader an open fills belongs to its thread
// until the result arrives.
#pragma once

#include "CsvSessionReader.h"

#include <QObject>
#include <QString>

#include <memory>
#include <thread>
#include <vector>

namespace orv {

class PlaybackOpener : public QObject {
    Q_OBJECT
public:
    explicit PlaybackOpener(QObject* parent = nullptr);
    ~PlaybackOpener() override;   // abandons an open still running

    // Starts opening folder; false (nothing started) while an open runs.
    bool start(const QString& folder);
    // Ends the running open without waiting for its thread: finished(false,
    // cancelled text) follows through the event loop.
    void cancel();
    // Ends the running open and reports nothing of it; waits a short while
    // for its thread.
    void abandon();
    bool isRunning() const { return m_running; }
    // The opened reader, once finished reported success.
    std::unique_ptr<CsvSessionReader> takeReader() { return std::move(m_reader); }

signals:
    void progress(qint64 done, qint64 total);
    // A run-log line about the folder (a BVH take finished on the way).
    void note(QString line);
    // error: the reader's text on failure ("已取消打开回放会话…" when cancelled).
    void finished(bool ok, QString error);

private:
    struct Job;
    struct Run {
        std::thread thread;
        std::shared_ptr<Job> job;
    };
    void onDone(const Job* job, bool ok, const QString& error);
    // Detaches the run from this opener; its thread finishes on its own.
    void park(Run run);
    // Joins the parked runs that end within ms; the others stay parked.
    void reapParked(int ms);
    // Lets the parked runs still busy go on alone.
    void releaseParked();

    Run m_current;
    std::vector<Run> m_parked;
    std::unique_ptr<CsvSessionReader> m_reader;
    QString m_folder;
    quint64 m_generation = 0;   // reports of an abandoned open are dropped by it
    bool m_running = false;
};

} // namespace orv
