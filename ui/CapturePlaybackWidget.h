// The recording and playback bar under the 3D view: status line, session
// open/leave buttons, frame counter and time, transport buttons and timeline.
// It mirrors the transport part of the controller's state and never calls the
// controller: every user action leaves as a signal. GUI thread.
#pragma once

#include <QElapsedTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace orv {

struct AppState;

// "mm:ss.zzz"; minutes are not wrapped at the hour (75 minutes read 75).
QString formatPlaybackTime(qint64 ms);

class CapturePlaybackWidget : public QWidget {
    Q_OBJECT
public:
    explicit CapturePlaybackWidget(QWidget* parent = nullptr);

    void applyState(const AppState& state);
    void setRecordProgress(bool recording, int frames);
    void setPlaybackProgress(int index, int count, qint64 currentMs, qint64 totalMs);

    // Read by tests and screenshots.
    QString statusText() const;
    QString frameText() const;
    QString timeText() const;

signals:
    void recordToggled(bool recording);
    void playbackSourceRequested();
    void exitPlaybackRequested();
    void playPauseRequested();
    void stepBackwardRequested();
    void stepForwardRequested();
    void jumpToStartRequested();
    void seekRequested(int index);

public slots:
    void toggleRecord();
    void togglePlayPause();
    void stepBackward();
    void stepForward();
    void jumpToStart();
    void onTimelineChanged(int value);

private:
    void refreshControls();
    void refreshLabels();
    void refreshRecordingLabels();
    static QString formatTime(qint64 ms) { return formatPlaybackTime(ms); }
    int shownFrame() const;

    bool m_recording = false;
    bool m_recordingConfirmed = false;
    bool m_playing = false;
    bool m_playbackOpen = false;
    bool m_playbackAtEnd = false;
    bool m_playbackLoaded = false;
    int m_playbackIndex = -1;
    int m_playbackCount = 0;
    qint64 m_playbackCurrentMs = 0;
    qint64 m_playbackTotalMs = 0;
    int m_recordedFrames = 0;
    QTimer* m_refreshTimer = nullptr;
    QElapsedTimer m_pressClock;
    QElapsedTimer m_recordClock;

    QLabel* m_status = nullptr;
    QLabel* m_frame = nullptr;
    QLabel* m_time = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_exit = nullptr;
    QPushButton* m_jump = nullptr;
    QPushButton* m_back = nullptr;
    QPushButton* m_play = nullptr;
    QPushButton* m_record = nullptr;
    QPushButton* m_forward = nullptr;
    QSlider* m_slider = nullptr;
};

} // namespace orv
