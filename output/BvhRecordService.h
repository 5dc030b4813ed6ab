// BVH recorder: the hand worker threads queue every live frame, a writer thread
// turns the frames that carry a hand skeleton into joint rotations and writes
// left_hand.bvh / right_hand.bvh and session.json into a new session folder.
// The motion rows are streamed to temporary files while recording, so memory
// stays flat however long the take is.
// Lives on the GUI thread; onWorkerFrame() is called on the hand worker threads,
// the file work runs on the recorder's own writer thread.
#pragma once

#include "HandFrameSnapshot.h"

#include <QObject>
#include <QString>

#include <memory>

namespace orv {

class RecorderWriterThread;

class BvhRecordService : public QObject {
    Q_OBJECT
public:
    explicit BvhRecordService(QObject* parent = nullptr);
    // Stops and waits up to 3 s; a writer still busy after that finishes on its
    // own (the recorder never frees state the writer uses).
    ~BvhRecordService() override;

    // Storage folder (trimmed; a leading "~" is the home folder) used by the
    // next recording.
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
    bool isRecording() const;     // the writer has its folder open and takes frames
    bool isWriterRunning() const; // between startRecording() and recordingFinished
    int frameCount() const;       // skeleton frames of both hands
    qint64 drops() const;

    // GUI thread: results of the last finished recording.
    QString lastSessionDir() const;
    QString lastError() const;    // empty when the last recording succeeded

signals:
    void recordingStarted(QString sessionDir);
    // ok is false when nothing usable was recorded or a write failed; sessionDir
    // is then the folder holding whatever was written (may be empty).
    void recordingFinished(int frameCount, QString sessionDir, bool ok);
    void statusMessage(QString msg);

private:
    void finishRecording(int frames, const QString& dir, const QString& error);

    std::unique_ptr<RecorderWriterThread> m_writer;
    QString m_outputDir;
    QString m_lastSessionDir;
    QString m_lastError;
};

} // namespace orv
