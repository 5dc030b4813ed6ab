// One raw serial dump of the streaming gloves: a fresh "raw_<stamp>" folder
// under the storage folder, one dump file per glove started inside its
// worker, and the stop that ends them all.
//
// Thread: GUI thread; the starts are bounded blocking calls into the hand
// workers, the stops are queued to them.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <vector>

namespace orv {

class HandWorker;

class RawDumpSession : public QObject {
    Q_OBJECT
public:
    using LogSink = std::function<void(const QString& line)>;
    // The streaming workers, left hand first.
    using Workers = std::function<std::vector<HandWorker*>()>;

    RawDumpSession(Workers workers, LogSink log, QObject* parent = nullptr);

    // Starts a dump under storageDirectory (empty: the data root). A running
    // dump is kept and its folder reported.
    bool start(const QString& storageDirectory, QString* dir, QString* error = nullptr);
    void stop();
    bool isActive() const { return !m_dir.isEmpty(); }
    QString directory() const { return m_dir; }

signals:
    void changed(bool recording);

private:
    Workers m_workers;
    LogSink m_log;
    QString m_dir;
};

} // namespace orv
