// What the main window does when the bar asks to record or to open a take:
// the storage-folder check, the recording switch on the controller and the
// bar put back to the controller's state when a start is refused or a take
// ends by itself (both said in a warning), and the playback folder question
// with the open's progress dialog.
// GUI thread.
#pragma once

#include "PlaybackOpenProgress.h"

#include <QString>

#include <functional>

class QWidget;

namespace orv {

class AppController;
class CapturePlaybackWidget;
class UiPrompts;

class RecordingRoad {
public:
    RecordingRoad(AppController* controller, CapturePlaybackWidget* bar, QWidget* window,
                  std::function<UiPrompts&()> prompts);

    void onRecordToggled(bool on);
    // The output coordinator dropped the recording request without a stop.
    void onRecordingAborted();
    void openPlaybackSession();
    // The run log's newest line, quoted when a start fails.
    void noteLogLine(const QString& line) { m_lastLogLine = line; }

private:
    AppController* m_controller;
    CapturePlaybackWidget* m_bar;
    QWidget* m_window;
    std::function<UiPrompts&()> m_prompts;
    bool m_recordRequested = false;
    QString m_lastLogLine;
    PlaybackOpenProgress m_opening;
};

} // namespace orv
