// What the CSV and the BVH recorder share: storage folder and coordinate mode,
// the frame queue fed by the hand workers, the writer thread started per take,
// stop requests and the start/end reports with their status texts. Each
// recorder adds only its writer body and its counter's name.
// Lives on the GUI thread; onWorkerFrame() is called on the hand worker
// threads, the writer body runs on the recorder's own writer thread.
#pragma once

#include "HandFrameSnapshot.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace orv {

class RecorderWriterThread;
struct RecorderShared;

// What a writer body reports at the end of a take.
struct RecorderTake {
    int count = 0;         // rows or frames written
    QString dir;           // folder holding what was written, may be empty
    QString error;         // empty on success
};

class RecorderService : public QObject {
    Q_OBJECT
public:
    // Stops and waits up to 3 s; a writer still busy after that finishes on its
    // own (the recorder never frees state the writer uses).
    ~RecorderService() override;

    // Storage folder (trimmed) used by the next recording; a new folder is
    // handed to outputDirChanged().
    void setOutputDir(const QString& dir);
    QString outputDir() const;

    // Coordinate mode of the joint conversion (0 IK, 1 inertial; default 1).
    void setCoordMode(int mode);
    int coordMode() const;

    void requestStop();
    // requestStop(), then waits up to ms for the writer thread. True when no
    // writer thread runs any more.
    bool stopAndWait(int ms);

    // Hand worker thread: queues a copy while recording (oldest dropped beyond
    // 2048 frames).
    void onWorkerFrame(const HandFrameSnapshot& snap);

    // Any thread.
    bool isRecording() const;     // the writer has its output open and takes frames
    bool isWriterRunning() const; // between the start and the end report
    qint64 drops() const;

    // GUI thread: results of the last finished recording.
    QString lastSessionDir() const;
    QString lastError() const;    // empty when the last recording succeeded

signals:
    void recordingStarted(QString sessionDir);
    // ok is false when the take failed or is incomplete (folder not made,
    // write error, nothing usable); what was written stays in sessionDir.
    void recordingFinished(int count, QString sessionDir, bool ok);
    void statusMessage(QString msg);

protected:
    struct Texts {
        QString kind;          // "CSV", "BVH"
        QString countName;     // "rows", "frames"
        QString noFolder;      // refusal when no storage folder is set
        bool keepDirOnFailure; // lastSessionDir names a failed take's folder
    };
    // The writer body calls opened(sessionDir) once its output is open.
    using OpenedFn = std::function<void(const QString&)>;
    using WriterBody = std::function<RecorderTake(RecorderShared&, const OpenedFn& opened)>;

    RecorderService(Texts texts, QObject* parent);

    // GUI thread. Ignored while a writer runs; refused with the no-folder text
    // when no storage folder is set; otherwise resets queue and counters and
    // runs body on a new writer thread.
    void startWriter(WriterBody body);
    int writtenCount() const;

    // GUI thread: the storage folder changed to dir (also the first one).
    virtual void outputDirChanged(const QString& dir) { Q_UNUSED(dir); }
    // Runs job on a thread of its own; each line it returns is emitted as
    // statusMessage on the GUI thread (none once the service is gone). The
    // destructor waits for it as for the writer.
    void runBeside(std::function<QStringList()> job);

private:
    void finishRecording(const RecorderTake& r);

    const Texts m_texts;
    std::unique_ptr<RecorderWriterThread> m_writer;
    std::vector<QPointer<QThread>> m_besides;
    QString m_outputDir;
    QString m_lastSessionDir;
    QString m_lastError;
};

} // namespace orv
