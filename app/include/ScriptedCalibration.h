// The calibrations of an unattended run (ORV_AUTO_CALIB, e.g. "basic,pinch"):
// every hand whose stream runs goes through the same guided steps as the
// calibration tab, left hand first, and its profile is saved as there. Each
// gesture the guide asks for is written, as the step's name, to the hand's cue
// FIFO (ORV_AUTO_CUE_LEFT / ORV_AUTO_CUE_RIGHT), which a simulated glove reads
// and plays; without a FIFO the person wearing the glove follows the guide.
// GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVector>

namespace orv {

class AppController;

struct ScriptedCalibrationPlan {
    bool basic = false;
    bool pinch = false;
    QString cueFifo[2];   // left, right; empty: none

    bool active() const { return basic || pinch; }
};

class ScriptedCalibration : public QObject {
    Q_OBJECT
public:
    // "basic", "pinch" or both, comma separated; false with a reason for
    // anything else. Empty text: no calibration.
    static bool parseKinds(const QString& text, ScriptedCalibrationPlan* plan, QString* error);
    // ORV_AUTO_CALIB and the two cue FIFOs.
    static bool readPlan(ScriptedCalibrationPlan* plan, QString* error);
    // What a person watching the guide does: the step's own gesture, the held
    // fist while the repeated fists count down, and free motion between steps.
    static QString cueFor(const QString& stepName, const QString& statusLine, bool active);

    ScriptedCalibration(AppController& controller, const ScriptedCalibrationPlan& plan, QObject* parent = nullptr);
    ~ScriptedCalibration() override;

    // Calibrates every running hand in turn; finished follows once.
    void start();

signals:
    void finished(bool ok, QString message);

private:
    struct Job {
        int hand;
        bool pinch;
    };
    void runNext();
    void onGuide(const QString& step, const QString& status, bool active);
    void onCalibFinished(int hand, bool ok, const QString& message);
    void cue(int hand, const QString& line);
    void finish(bool ok, const QString& message);

    AppController& m_controller;
    ScriptedCalibrationPlan m_plan;
    QVector<Job> m_jobs;
    int m_current = -1;
    int m_fd[2] = {-1, -1};
    QString m_lastCue[2];
    bool m_done = false;
};

} // namespace orv
