// Runs the calibration library on the solver thread: the live basic solve that
// consumes each take as it is stored, the pinch refinement of the current
// profile, and a solve of already recorded takes. Each solve reports progress
// and ends with exactly one finished(). Lives on the CalibSolveThread;
// notifyTake, requestCancel and noteSolveQueued are safe from any thread.
#pragma once

#include "CoilShiftText.h"
#include "hand_calib.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace orv {

class CalibSolveWorker : public QObject {
    Q_OBJECT
public:
    CalibSolveWorker() = default;
    ~CalibSolveWorker() override = default;

    // Called by whoever queues a solve, just before queuing it, so that a cancel
    // requested before the solve starts still ends it.
    void noteSolveQueued();

signals:
    void progress(QString line);
    void finished(bool ok, QString message, bool toml_written);

public slots:
    void run(int hand_int, QString open_static, QString fist_static, QString repeated_fist, QString thumb_motion,
             QString out_profile_path, double open_prefix_s, double fist_prefix_s, double repeated_prefix_s,
             double thumb_prefix_s, QString pinch_index = QString(), QString pinch_middle = QString(),
             QString pinch_ring = QString(), QString pinch_pinky = QString(), double pinch_prefix_s = 0.0);
    void runLive(int hand_int, QString out_profile_path);
    void runPinch(int hand_int, QString profile_path, QString pinch_index, QString pinch_middle, QString pinch_ring,
                  QString pinch_pinky, double pinch_prefix_s);
    void notifyTake(QString gesture, QString abs_npz_path);
    // The shift the sensor runtime took off the coils at the end of the
    // flat-hand take of the live solve under way (any thread; before that
    // take is handed over). The later takes are read as shifted by it.
    void setCoilShift(const CoilShift& shift);
    void requestCancel();

private:
    using LibCall = std::function<int()>;

    void beginSolve();
    bool cancelled() const;
    // The library call inside a guard: a thrown exception becomes 3 with its text.
    static int guarded(const LibCall& call, QString* guardText);
    // 4 without calling when a cancel is already requested.
    int checkedCall(const LibCall& call, QString* guardText);
    // checkedCall for the two parallel stages: a failure's library text is
    // read at once on the stage's thread into errorText.
    int stageCall(const LibCall& call, QString* errorText);
    hand_calib_handle createCalibContext(const char* side);
    void publishHandle(hand_calib_handle handle);
    void releaseHandle();
    void failAndRelease(const QString& message);
    QString formatStageError(const QString& stageTitle, int code, const QString& guardText) const;
    // Publishes a new library context; false (the solve ended) when there is
    // none or a cancel came first.
    bool adoptContext(hand_calib_handle h);
    // True for code 0; otherwise ends the solve with the stage's error.
    bool stageSucceeded(const QString& stageTitle, int code, const QString& guardText);
    // The pinch stage over the four pinch takes (index, middle, ring, pinky).
    bool feedPinchStage(hand_calib_handle h, const QString (&pinches)[4], double prefixS);
    bool waitForTake(int index, QByteArray* path);
    bool saveCalibResult(const QString& profilePath, QString* error, bool keepHeadingTrim);
    static QByteArray readBackup(const QString& path);
    static void restoreProfileBackup(const QString& path, const QByteArray& bytes);
    void endSolve(const QString& profilePath, const QByteArray& backup, bool keepHeadingTrim,
                  const QString& successText);

    std::atomic<hand_calib_handle> m_calibHandle{0};
    std::mutex m_handleMutex;            // publish/withdraw against hand_calib_cancel
    std::atomic<int> m_queued{0};        // solves queued so far
    std::atomic<int> m_started{0};       // solves started so far
    std::atomic<int> m_cancelUpTo{0};    // solves up to this number are cancelled
    int m_current = 0;                   // number of the running solve (solver thread)
    std::mutex m_takeMutex;
    std::condition_variable m_takeArrived;
    QByteArray m_liveTakePaths[4];
    std::optional<CoilShift> m_liveCoilShift; // under m_takeMutex
};

} // namespace orv
