// CSV session recorder: the hand worker threads queue every live frame, a
// writer thread pairs left and right frames into rows and writes
// joints_position.csv, joints_orientation.csv, tips_trajectory.csv and
// session.json into a new session folder.
// Lives on the GUI thread; onWorkerFrame() is called on the hand worker threads,
// the file work runs on the recorder's own writer thread.
#pragma once

#include "HandFrameSnapshot.h"

#include <QObject>
#include <QString>

#include <memory>

namespace orv {

class RecorderWriterThread;

class CsvRecordService : public QObject {
    Q_OBJECT
public:
    explicit CsvRecordService(QObject* parent = nullptr);
    // Stops and waits up to 3 s; a writer still busy after that finishes on its
    // own (the recorder never frees state the writer uses).
    ~CsvRecordService() override;

    // Storage folder (trimmed) used by the next recording.
    void setOutputDir(const QString& dir);
    QString outputDir() const;

    // Coordinate mode of the joint conversion (0 IK, 1 inertial; default 1).
    void setCoordMode(int mode);
    int coordMode() const;

    // GUI thread. A second start while a writer runs is ignored.
    void startRecording();
    void requestStop();
    // requestStop(), then waits up to ms for the writer thread. True when no
    // writer thread runs any more.
    bool stopAndWait(int ms);

    // Hand worker thread: queues a copy while recording (oldest dropped beyond
    // 2048 frames).
    void onWorkerFrame(const HandFrameSnapshot& snap);

    // Any thread.
    bool isRecording() const;     // the writer has its files open and takes frames
    bool isWriterRunning() const; // between startRecording() and recordingFinished
    int rowCount() const;
    qint64 drops() const;

    // GUI thread: results of the last finished recording.
    QString lastSessionDir() const;
    QString lastError() const;    // empty when the last recording succeeded

    // Where slow writer passes are logged; default "perf_log.txt" beside the
    // executable.
    void setPerfLogPath(const QString& path);

signals:
    void recordingStarted(QString sessionDir);
    // ok is false when the folder could not be made or a write failed; what was
    // written before the failure stays in sessionDir.
    void recordingFinished(int rowCount, QString sessionDir, bool ok);
    void statusMessage(QString msg);

private:
    void finishRecording(int rows, const QString& dir, const QString& error);

    std::unique_ptr<RecorderWriterThread> m_writer;
    QString m_outputDir;
    QString m_lastSessionDir;
    QString m_lastError;
    QString m_perfLogPath;
};

} // namespace orv
