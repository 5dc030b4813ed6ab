// The progress dialog of opening a playback session: the controller opens the
// session in the background, and the dialog (window-modal, named
// "playbackOpenProgress") appears only when the open takes longer than a
// moment, so a short session does not flash it. Its cancel button cancels
// the open, which then ends as a failed one and the program stays live.
// GUI thread.
#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QProgressDialog;
class QWidget;

namespace orv {

class AppController;

class PlaybackOpenProgress {
public:
    // Shown only after this long.
    static constexpr int kShowAfterMs = 300;

    explicit PlaybackOpenProgress(QWidget* window);
    ~PlaybackOpenProgress();   // a running open is cancelled; done is not called then

    // done(ok, error, cancelled) runs once when the open ends; cancelled when
    // the user pressed cancel. False (done never runs) while an open runs.
    using Done = std::function<void(bool ok, const QString& error, bool cancelled)>;
    bool start(AppController* controller, const QString& sessionDir, Done done);

private:
    QProgressDialog* dialog();
    void finish(bool ok, const QString& error);

    QWidget* m_window;
    QPointer<QProgressDialog> m_dialog;
    AppController* m_controller = nullptr;
    Done m_done;
    bool m_cancelled = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);   // the controller's calls check it
};

} // namespace orv
