// Guided calibration of one hand for the logged-in user: checks, gesture
// steps, takes and the solve. This version carries the interface, the
// refusals and a safe cancel; the gesture steps and the solver come later, so
// a start on a streaming hand is refused for now. GUI thread only.
#pragma once

#include "HandId.h"

#include <QObject>
#include <QString>

#include <functional>

namespace orv {

class HandWorker;

class CalibSessionController : public QObject {
    Q_OBJECT
public:
    explicit CalibSessionController(QObject* parent = nullptr);
    ~CalibSessionController() override;

    // Hooks set by the application controller right after construction; an
    // empty hook counts as no answer.
    std::function<HandWorker*(HandId)> workerForHand;   // the hand's worker while it streams
    std::function<bool(HandId)> isHandRunning;
    std::function<void(bool)> setCalibrating;           // mirrored into AppState::calibrating
    std::function<void()> notifyProfileChanged;         // reload the bone-length baselines

    // Any non-zero hand is the right hand.
    bool startBasicCalibration(int hand, const QString& userName, QString* error = nullptr);
    bool startPinchCalibration(int hand, const QString& userName, QString* error = nullptr);
    // Nothing happens when no calibration is active.
    void cancel();

    bool isActive() const { return m_active; }

signals:
    void calibProgress(QString line);
    void calibFinished(orv::HandId hand, bool ok, QString message, bool user_cancelled);
    void calibRecordStatus(QString line);
    void calibGuideChanged(QString gesture_name, QString title_cn, QString instruction_cn, QString media_path,
                           QString status_line, bool active, bool user_cancelled);
    void logMessage(QString line);

private:
    bool commonChecks(HandId hand, const QString& userName, QString* error) const;
    bool beginSteps(HandId hand, QString* error);
    void setActive(bool on);
    void finishLater(const QString& message, bool cancelled);
    void emitGuideStatus(const QString& statusLine, bool userCancelled);

    bool m_active = false;
    HandId m_hand = Right;
    QString m_userName;
    bool m_liveSolve = false;
    bool m_pinchMode = false;
    bool m_userCancelled = false;
    bool m_endQueued = false;
};

} // namespace orv
