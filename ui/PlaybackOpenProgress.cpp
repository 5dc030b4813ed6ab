/*
 * Runs one background open at a time and shows how far it is. start hands the controller two
 * callbacks: progress moves the bar, and finished closes it and passes the result to the caller. A
 * stored m_done marks an open as running, and m_alive lets callbacks that outlast this object do
 * nothing.
 */
#include "PlaybackOpenProgress.h"

#include "AppController.h"
#include "AppStyleSheet.h"
#include "PlaybackOpenWatch.h"

#include <QProgressDialog>
#include <QPushButton>

#include <algorithm>
#include <utility>

namespace orv {

namespace {
constexpr int kSteps = 1000;
}

PlaybackOpenProgress::PlaybackOpenProgress(QWidget* window) : m_window(window) {}

PlaybackOpenProgress::~PlaybackOpenProgress()
{
    // Dropped first, so that a report arriving during the cancel below finds it expired and does
    // not run done.
    m_alive.reset();
    if (m_controller && m_done)
        m_controller->cancelPlaybackOpen();
    delete m_dialog;   // its handlers point here
}

QProgressDialog* PlaybackOpenProgress::dialog()
{
    if (m_dialog)
        return m_dialog;
    auto* d = new QProgressDialog(m_window);
    d->setObjectName(QStringLiteral("playbackOpenProgress"));
    d->setWindowTitle(QStringLiteral("回放"));
    d->setLabelText(QStringLiteral("正在打开回放会话…"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), d);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    d->setCancelButton(cancel);
    d->setRange(0, kSteps);
    d->setMinimumDuration(kShowAfterMs);
    d->setWindowModality(Qt::WindowModal);
    d->setAutoReset(false);   // the end is the controller's report, not the last byte
    d->setMinimumWidth(420);
    d->setStyleSheet(appStyleSheet());
    // The cancel button and Esc both lead here; m_cancelled lets only the first call reach the
    // controller. m_done stays set, since the open ends only with the finished report.
    auto cancelOpen = [this] {
        if (!m_done || m_cancelled)
            return;
        m_cancelled = true;
        m_controller->cancelPlaybackOpen();
    };
    QObject::connect(d, &QProgressDialog::canceled, d, cancelOpen);
    QObject::connect(d, &QDialog::rejected, d, cancelOpen);   // Esc
    d->reset();   // it would show itself after the minimum duration otherwise
    m_dialog = d;
    return d;
}

bool PlaybackOpenProgress::start(AppController* controller, const QString& sessionDir, Done done)
{
    if (!controller || m_done || controller->isPlaybackOpening())
        return false;
    QProgressDialog* d = dialog();
    m_controller = controller;
    m_done = std::move(done);
    m_cancelled = false;
    d->reset();
    d->setValue(0);   // starts the minimum-duration clock
    const std::weak_ptr<int> alive = m_alive;
    PlaybackOpenWatch watch;
    watch.progress = [this, alive](qint64 doneBytes, qint64 total) {
        if (alive.expired() || !m_dialog || m_cancelled)
            return;
        // 5 MB of 20 MB gives step 250; a total of 0 stays at step 0, and bytes beyond the total
        // count as the total.
        const int value = total > 0 ? int(std::min(doneBytes, total) * kSteps / total) : 0;
        // The last step would count as finished; the dialog closes on the controller's report.
        m_dialog->setValue(std::min(value, kSteps - 1));
    };
    watch.finished = [this, alive](bool ok, const QString& error) {
        if (!alive.expired())
            finish(ok, error);
    };
    if (!controller->beginEnterPlayback(sessionDir, std::move(watch))) {
        // Cleared so that the next start is not turned away as if an open were still running.
        m_done = nullptr;
        d->reset();
        return false;
    }
    return true;
}

void PlaybackOpenProgress::finish(bool ok, const QString& error)
{
    if (m_dialog) {
        m_dialog->reset();
        m_dialog->hide();
    }
    // Taken out before the call, so that done may start another open from inside; the cancel flag
    // is copied and cleared for the same reason.
    const Done done = std::exchange(m_done, nullptr);
    const bool cancelled = m_cancelled;
    m_cancelled = false;
    if (done)
        done(ok, error, cancelled);
}

} // namespace orv
