/*
 * Carries the bar's record and open requests to the controller and brings the outcome back to the
 * user. m_recordRequested remembers that a take was asked for and is not yet over, so an abort
 * warns only once, and the last log line supplies the reason quoted in a recording warning.
 */
#include "RecordingRoad.h"

#include "AppController.h"
#include "AppState.h"
#include "CapturePlaybackWidget.h"
#include "UiPrompts.h"

#include <QDir>

namespace orv {

RecordingRoad::RecordingRoad(AppController* controller, CapturePlaybackWidget* bar, QWidget* window,
                             std::function<UiPrompts&()> prompts)
    : m_controller(controller), m_bar(bar), m_window(window), m_prompts(std::move(prompts)), m_opening(window)
{
}

void RecordingRoad::onRecordToggled(bool on)
{
    if (!m_controller)
        return;
    // Only a start needs the folder; switching off goes through even when the setting is empty.
    if (on && m_controller->outputSettings().storageDirectory.isEmpty()) {
        m_prompts().warning(m_window, QStringLiteral("录制"), QStringLiteral("请先在设置中配置存储目录。"));
        m_bar->applyState(m_controller->state());
        return;
    }
    m_recordRequested = on;
    // Emptied before the switch, so that a warning quotes a line logged since this request, not an
    // older one.
    m_lastLogLine.clear();
    m_controller->setTransportRecording(on);
    if (on && !m_controller->outputSettings().record) {
        // Refused at once: the bar must not go on showing a running take.
        m_recordRequested = false;
        m_bar->applyState(m_controller->state());
        m_prompts().warning(m_window, QStringLiteral("录制"),
                        m_lastLogLine.isEmpty() ? QStringLiteral("录制未能开始。")
                                                : QStringLiteral("录制未能开始：%1").arg(m_lastLogLine));
    }
}

void RecordingRoad::onRecordingAborted()
{
    if (!m_controller)
        return;
    // The bar is corrected even when no take was requested; only the warning depends on the
    // request.
    m_bar->applyState(m_controller->state());
    if (!m_recordRequested)
        return;
    m_recordRequested = false;
    m_prompts().warning(m_window, QStringLiteral("录制"),
                        m_lastLogLine.isEmpty() ? QStringLiteral("录制已中止。")
                                                : QStringLiteral("录制已中止：%1").arg(m_lastLogLine));
}

void RecordingRoad::openPlaybackSession()
{
    // Checked before the folder question, so that the user does not pick a folder for an open that
    // start would refuse.
    if (!m_controller || m_controller->isPlaybackOpening())
        return;
    QString start = m_controller->outputSettings().storageDirectory;
    if (start.isEmpty())
        start = QDir::homePath();
    const QString dir = m_prompts().pickDirectory(m_window, QStringLiteral("选择回放会话目录（CSV）"), start);
    if (dir.isEmpty())
        return;
    // A long session is indexed in the background behind a progress dialog;
    // a cancel is no failure to warn about (its text is in the run log).
    m_opening.start(m_controller, dir, [this](bool ok, const QString& error, bool cancelled) {
        if (ok)
            m_controller->setTransportBarVisible(true);
        else if (!cancelled && !error.isEmpty())
            m_prompts().warning(m_window, QStringLiteral("回放"), error);
    });
}

} // namespace orv
