// Opens a CSV session folder on a short-lived thread of its own, so that
// indexing a long session leaves the GUI thread free: progress and the result
// come back by queued calls, and cancel is a flag the indexing checks as it
// goes (a cancel asked for is always the result, however late it came).
// Lives on the GUI thread; the reader it fills belongs to the open thread
// until the result arrives.
#pragma once

#include "CsvSessionReader.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

namespace orv {

class PlaybackOpener : public QObject {
    Q_OBJECT
public:
    explicit PlaybackOpener(QObject* parent = nullptr);
    ~PlaybackOpener() override;   // abandons an open still running

    // Starts opening folder; false (nothing started) while an open runs.
    bool start(const QString& folder);
    // The running open ends as cancelled.
    void cancel();
    // Cancels, waits for the open thread and reports nothing of it.
    void abandon();
    bool isRunning() const { return m_running; }
    // The opened reader, once finished reported success.
    std::unique_ptr<CsvSessionReader> takeReader() { return std::move(m_reader); }

signals:
    void progress(qint64 done, qint64 total);
    // error: the reader's text on failure ("已取消打开回放会话…" when cancelled).
    void finished(bool ok, QString error);

private:
    void onDone(quint64 generation, const QString& folder, bool ok, const QString& error);
    void join();

    std::thread m_thread;
    std::atomic<bool> m_cancel{false};
    std::unique_ptr<CsvSessionReader> m_reader;
    quint64 m_generation = 0;   // results of an abandoned open are dropped by it
    bool m_running = false;
};

} // namespace orv
