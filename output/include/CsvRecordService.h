// CSV session recorder: the hand worker threads queue every live frame, a
// writer thread pairs left and right frames into rows and writes
// joints_position.csv, joints_orientation.csv, tips_trajectory.csv and
// session.json into a new session folder.
// Lives on the GUI thread; onWorkerFrame() is called on the hand worker threads,
// the file work runs on the recorder's own writer thread.
#pragma once

#include "RecorderService.h"

#include <QDateTime>
#include <QString>

#include <cstdint>

namespace orv {

class CsvRecordService : public RecorderService {
    Q_OBJECT
public:
    explicit CsvRecordService(QObject* parent = nullptr);

    // GUI thread. A second start while a writer runs is ignored.
    void startRecording();

    // Any thread: rows written so far (or by the last take).
    int rowCount() const { return writtenCount(); }

    // Where slow writer passes are logged; default "perf_log.txt" beside the
    // executable.
    void setPerfLogPath(const QString& path);

private:
    QString m_perfLogPath;
};

// Appends one slow-pass entry ("<local time> drain iter slow us=… seq=…" and a
// line break) to the perf log; nothing when the file cannot be opened.
void appendSlowPassEntry(const QString& path, const QDateTime& at, qint64 passUs, std::uint64_t seq);

} // namespace orv
