// The logged-in user's bone lengths and heading trim: the baselines read from
// the profile (or the factory seed), the edits, applying them (profile write,
// IK rebuild on a streaming hand, rollback when the rebuild is refused), the
// factory restore, and the heading trim with its debounced profile save.
//
// Thread: GUI thread; IK rebuilds are bounded blocking calls into the hand
// workers.
#pragma once

#include "CalibrationText.h"

#include <QObject>
#include <QString>

#include <functional>

class QTimer;

namespace orv {

class SessionManager;

class BoneTrimEditor : public QObject {
    Q_OBJECT
public:
    static constexpr int kHeadingSaveDelayMs = 400;
    using LogSink = std::function<void(const QString& line)>;

    // The sessions are asked for the streaming worker of a hand; both must
    // outlive the editor.
    BoneTrimEditor(SessionManager& sessions, LogSink log, QObject* parent = nullptr);
    ~BoneTrimEditor() override;

    // The user whose profile is edited; empty: nobody logged in. A trim save
    // still pending for the previous user is written first.
    void setUser(const QString& name);
    QString user() const { return m_user; }

    // Reads both hands' baselines (the user's profile, else the factory
    // seed); edits start from them.
    void loadBaselines();
    bool baselineBoneLengths(int hand, BoneLengths* out) const;
    BoneLengths editedBoneLengths(int hand) const;
    void setEditedBoneLengths(int hand, const BoneLengths& lengths);
    bool applyBoneLengths(int hand, QString* error = nullptr);
    bool restoreDefaultCalibration(int hand, QString* error = nullptr);

    double headingTrimDeg(int hand) const;
    // Made finite and clamped, sent to the streaming worker, saved after a
    // quiet time.
    void setHeadingTrimDeg(int hand, double deg);
    bool saveHeadingTrim(int hand, QString* error = nullptr);
    // Writes a pending trim save now.
    void flushHeadingSave(int hand);
    void flushHeadingSaves();
    // Drops a pending trim save (the caller writes the trim itself).
    void cancelHeadingSave(int hand);

private:
    struct HandCalib {
        BoneLengths baseline;
        bool baselineLoaded = false;
        BoneLengths edited;
        AlongBoneMinimums minimums;
        double headingTrimDeg = 0.0;
        QTimer* headingSaveTimer = nullptr;
    };

    void onHeadingSaveTimer(int hand);
    bool rebuildIk(int side);
    void log(const QString& line) const { m_log(line); }

    SessionManager& m_sessions;
    LogSink m_log;
    QString m_user;
    HandCalib m_calib[2];
};

} // namespace orv
