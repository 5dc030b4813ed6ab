/*
 * Moves the program from the live gloves to a recorded session and back. Both ways in, the
 * blocking enter and the background beginEnter, run prepareEnter before the open and completeEnter
 * after a successful one; a failed open lowers the hub's playback gate again. While a session
 * plays, the player's signals do the work: its frames go to the hub, and its position and session
 * changes are copied into the shared state record. exit closes the session, resets the streams and
 * only then lets live frames through.
 */
#include "PlaybackSwitch.h"

#include "FrameHub.h"
#include "HandVizSink.h"
#include "OutputCoordinator.h"
#include "PlaybackCoordinator.h"

#include <utility>

namespace orv {

PlaybackSwitch::PlaybackSwitch(const Services& services, Hooks hooks, QObject* parent)
    : QObject(parent), m_s(services), m_hooks(std::move(hooks)), m_player(std::make_unique<PlaybackCoordinator>())
{
    connect(m_player.get(), &PlaybackCoordinator::frameReady, this,
            [this](const HandFrameSnapshot& left, const HandFrameSnapshot& right, std::uint8_t flags) {
                onFrame(left, right, flags);
            });
    connect(m_player.get(), &PlaybackCoordinator::sessionChanged, this, [this](bool) { syncState(); });
    connect(m_player.get(), &PlaybackCoordinator::playbackFinished, this, [this] { syncState(); });
    // Position changes take the short path through onPosition, which emits progress but not a full
    // state change.
    connect(m_player.get(), &PlaybackCoordinator::positionChanged, this,
            [this](int, int, qint64, qint64) { onPosition(); });
    connect(m_player.get(), &PlaybackCoordinator::openProgress, this, [this](qint64 done, qint64 total) {
        // A copy: a progress dialog may run the events that end the open (and
        // clear the watch) while it is told.
        const auto progress = m_watch.progress;
        if (progress)
            progress(done, total);
    });
    connect(m_player.get(), &PlaybackCoordinator::openFinished, this,
            [this](bool ok, const QString& error) { onOpenFinished(ok, error); });
}

PlaybackSwitch::~PlaybackSwitch()
{
    // The player reports its close while it is destroyed; take that report
    // here, while the switch is whole, and hear nothing more from it.
    m_player->closeSession();
    disconnect(m_player.get(), nullptr, this, nullptr);
}

void PlaybackSwitch::prepareEnter()
{
    // Also a take still opening its files: it would record the live frames
    // that keep reaching the recorders during playback.
    m_hooks.stopRecording();
    // From here on live frames only reach the recorders.
    m_s.hub.setPlaybackActive(true);
    if (m_s.state.running)
        log(QStringLiteral("进入回放：串口保持连接，暂停 live 画面与 UDP"));
    m_player->stop();
    syncState();
}

void PlaybackSwitch::completeEnter(const QString& sessionDir)
{
    m_s.hub.resetSlots();
    if (HandVizSink* sink = m_s.hub.sink())
        sink->resetHands();
    // Set before syncState, which keeps the path only while the player is open and clears it
    // otherwise.
    m_s.state.playbackPath = sessionDir;
    syncState();
    if (m_player->isOpen()) {
        m_player->play();
        // A second sync, because the one above ran before play and could not yet show the playing
        // flag.
        syncState();
    }
}

bool PlaybackSwitch::enter(const QString& sessionDir, QString* error,
                           const PlaybackCoordinator::OpenProgress& openProgress)
{
    // An open still running in the background ends first (as cancelled).
    if (m_player->isOpening())
        m_player->closeSession();
    prepareEnter();
    if (!m_player->openSession(sessionDir, error, openProgress)) {
        // prepareEnter raised the gate before the open was tried, so a failure has to lower it
        // here.
        m_s.hub.setPlaybackActive(false);
        return false;
    }
    completeEnter(sessionDir);
    return true;
}

bool PlaybackSwitch::beginEnter(const QString& sessionDir, PlaybackOpenWatch watch)
{
    // Checked before the watch and the directory are overwritten: the running open still needs
    // both when it ends.
    if (m_player->isOpening())
        return false;
    prepareEnter();
    // Watch and directory are stored before the open begins, since the progress and finish
    // handlers read them from these fields.
    m_watch = std::move(watch);
    m_enteringDir = sessionDir;
    m_player->beginOpenSession(sessionDir);
    // The session shown until now is closed while the new one opens.
    syncState();
    return true;
}

void PlaybackSwitch::cancelEnter()
{
    m_player->cancelOpen();
}

void PlaybackSwitch::onOpenFinished(bool ok, const QString& error)
{
    // Taken out of the field before anything is called, so a finished callback that begins another
    // open can store its own watch without losing it here.
    const PlaybackOpenWatch watch = std::exchange(m_watch, {});
    if (ok)
        completeEnter(m_enteringDir);
    else
        m_s.hub.setPlaybackActive(false);
    m_enteringDir.clear();
    if (watch.finished)
        watch.finished(ok, error);
}

void PlaybackSwitch::exit()
{
    // Either sign of an open session is enough to go on; with neither, a repeated exit resets
    // nothing and logs nothing.
    if (!m_s.state.playbackOpen && !m_player->isOpen())
        return;
    m_player->closeSession();
    m_s.state.playbackOpen = false;
    m_s.state.playbackPlaying = false;
    m_s.state.playbackAtEnd = false;
    m_s.state.playbackPath.clear();
    m_s.state.playbackIndex = -1;
    m_s.state.playbackCount = 0;
    m_s.state.playbackCurrentMs = 0;
    m_s.state.playbackTotalMs = 0;
    m_s.hub.resetSlots();
    m_s.output.resetStreams();
    // With gloves running, the hands are reset for the live frames that follow. Without them
    // nothing would replace the picture, so the last frame stays.
    if (m_s.state.running) {
        if (HandVizSink* sink = m_s.hub.sink())
            sink->resetHands();
        log(QStringLiteral("已退出回放，恢复 live 画面与 UDP"));
    } else {
        log(QStringLiteral("已退出回放模式（画面保持最后一帧）"));
    }
    // Lowered last, after the slots and output streams were reset, so live frames do not pass the
    // gate ahead of that reset.
    m_s.hub.setPlaybackActive(false);
    emitState();
}

void PlaybackSwitch::togglePlay()
{
    if (!m_player->isOpen())
        return;
    if (m_player->isPlaying())
        m_player->pause();
    else
        m_player->play();
    syncState();
}

void PlaybackSwitch::stepBackward()
{
    m_player->stepBackward();
    syncState();
}

void PlaybackSwitch::stepForward()
{
    m_player->stepForward();
    syncState();
}

void PlaybackSwitch::seek(int index)
{
    m_player->seek(index);
    syncState();
}

void PlaybackSwitch::jumpToStart()
{
    m_player->seekToStart();
    syncState();
}

void PlaybackSwitch::onPosition()
{
    m_s.state.playbackIndex = m_player->currentIndex();
    m_s.state.playbackCount = m_player->frameCount();
    m_s.state.playbackCurrentMs = m_player->currentMs();
    m_s.state.playbackTotalMs = m_player->totalMs();
    emit progress(m_s.state.playbackIndex, m_s.state.playbackCount, m_s.state.playbackCurrentMs,
                          m_s.state.playbackTotalMs);
}

void PlaybackSwitch::syncState()
{
    const bool open = m_player->isOpen();
    m_s.state.playbackOpen = open;
    m_s.state.playbackPlaying = m_player->isPlaying();
    m_s.state.playbackAtEnd = open && m_player->isAtEnd();
    m_s.state.playbackIndex = m_player->currentIndex();
    m_s.state.playbackCount = m_player->frameCount();
    m_s.state.playbackCurrentMs = m_player->currentMs();
    m_s.state.playbackTotalMs = m_player->totalMs();
    // A closed player gets fixed values whatever it still returns: index -1 for no frame, the rest
    // zero.
    if (!open) {
        m_s.state.playbackPath.clear();
        m_s.state.playbackAtEnd = false;
        m_s.state.playbackIndex = -1;
        m_s.state.playbackCount = 0;
        m_s.state.playbackCurrentMs = 0;
        m_s.state.playbackTotalMs = 0;
        // framesSeen is shared with the live session, so it is kept while that runs. Cleared, it
        // lets onFrame announce the first frame of the next playback.
        if (!m_s.state.running)
            m_s.state.framesSeen = false;
    }
    emitState();
}

void PlaybackSwitch::onFrame(const HandFrameSnapshot& left, const HandFrameSnapshot& right, std::uint8_t flags)
{
    // The state is emitted for the first frame only, not at the frame rate.
    if (!m_s.state.framesSeen) {
        m_s.state.framesSeen = true;
        emitState();
    }
    // 1 means left, 2 right and 3 both; with flags 2 only the right snapshot is passed on, and
    // with 0 neither is.
    const bool hasLeft = flags == 1 || flags == 3;
    const bool hasRight = flags == 2 || flags == 3;
    if (hasLeft)
        emit statusFrame(left);
    if (hasRight)
        emit statusFrame(right);
    // Without a view the status signals above have still gone out, but no played frame is written
    // to the hub.
    if (!m_s.hub.sink())
        return;
    if (hasLeft)
        m_s.hub.writePlayedFrame(left);
    if (hasRight)
        m_s.hub.writePlayedFrame(right);
}

} // namespace orv
