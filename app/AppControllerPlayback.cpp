// Playback hand-over: switching the frame path between live gloves and a
// recorded CSV session, the played frames and the transport operations.
// GUI thread.
#include "AppController.h"

#include "HandVizSink.h"

namespace orv {

bool AppController::enterPlayback(const QString& sessionDir, QString* error,
                                  const PlaybackCoordinator::OpenProgress& progress)
{
    // Also a take still opening its files: it would record the live frames
    // that keep reaching the recorders during playback.
    if (m_state.recording || m_outputSettings.record)
        setTransportRecording(false);
    // From here on live frames only reach the recorders.
    m_playbackActive.store(true);
    if (m_state.running)
        log(QStringLiteral("进入回放：串口保持连接，暂停 live 画面与 UDP"));
    m_player.stop();
    syncPlaybackState();
    if (!m_player.openSession(sessionDir, error, progress)) {
        m_playbackActive.store(false);
        return false;
    }
    resetFrameSlots();
    if (HandVizSink* sink = m_sink.load())
        sink->resetHands();
    m_state.playbackPath = sessionDir;
    syncPlaybackState();
    if (m_player.isOpen()) {
        m_player.play();
        syncPlaybackState();
    }
    return true;
}

void AppController::exitPlayback()
{
    if (!m_state.playbackOpen && !m_player.isOpen())
        return;
    m_player.closeSession();
    m_state.playbackOpen = false;
    m_state.playbackPlaying = false;
    m_state.playbackAtEnd = false;
    m_state.playbackPath.clear();
    m_state.playbackIndex = -1;
    m_state.playbackCount = 0;
    m_state.playbackCurrentMs = 0;
    m_state.playbackTotalMs = 0;
    resetFrameSlots();
    m_output.resetStreams();
    if (m_state.running) {
        if (HandVizSink* sink = m_sink.load())
            sink->resetHands();
        log(QStringLiteral("已退出回放，恢复 live 画面与 UDP"));
    } else {
        log(QStringLiteral("已退出回放模式（画面保持最后一帧）"));
    }
    m_playbackActive.store(false);
    emitState();
}

void AppController::playbackTogglePlay()
{
    if (!m_player.isOpen())
        return;
    if (m_player.isPlaying())
        m_player.pause();
    else
        m_player.play();
    syncPlaybackState();
}

void AppController::playbackStepBackward()
{
    m_player.stepBackward();
    syncPlaybackState();
}

void AppController::playbackStepForward()
{
    m_player.stepForward();
    syncPlaybackState();
}

void AppController::playbackSeek(int index)
{
    m_player.seek(index);
    syncPlaybackState();
}

void AppController::playbackJumpToStart()
{
    m_player.seekToStart();
    syncPlaybackState();
}

void AppController::onPlaybackPosition()
{
    m_state.playbackIndex = m_player.currentIndex();
    m_state.playbackCount = m_player.frameCount();
    m_state.playbackCurrentMs = m_player.currentMs();
    m_state.playbackTotalMs = m_player.totalMs();
    emit playbackProgress(m_state.playbackIndex, m_state.playbackCount, m_state.playbackCurrentMs,
                          m_state.playbackTotalMs);
}

void AppController::syncPlaybackState()
{
    const bool open = m_player.isOpen();
    m_state.playbackOpen = open;
    m_state.playbackPlaying = m_player.isPlaying();
    m_state.playbackAtEnd = open && m_player.isAtEnd();
    m_state.playbackIndex = m_player.currentIndex();
    m_state.playbackCount = m_player.frameCount();
    m_state.playbackCurrentMs = m_player.currentMs();
    m_state.playbackTotalMs = m_player.totalMs();
    if (!open) {
        m_state.playbackPath.clear();
        m_state.playbackAtEnd = false;
        m_state.playbackIndex = -1;
        m_state.playbackCount = 0;
        m_state.playbackCurrentMs = 0;
        m_state.playbackTotalMs = 0;
        if (!m_state.running)
            m_state.framesSeen = false;
    }
    emitState();
}

void AppController::writePlayedFrame(const HandFrameSnapshot& snap)
{
    const int hand = handFromInt(snap.hand);
    {
        // The gate is set, so a live writer that still holds the lock is
        // finishing its last write; wait for it rather than write alongside.
        std::lock_guard lock(m_slotWriterMutex[hand]);
        m_frameSlots[hand].write(snap);
    }
    if (HandVizSink* sink = m_sink.load())
        sink->onHandFrame(snap);
}

void AppController::onPlaybackFrame(const HandFrameSnapshot& left, const HandFrameSnapshot& right,
                                    std::uint8_t flags)
{
    if (!m_state.framesSeen) {
        m_state.framesSeen = true;
        emitState();
    }
    const bool hasLeft = flags == 1 || flags == 3;
    const bool hasRight = flags == 2 || flags == 3;
    if (hasLeft)
        emit statusFrame(left);
    if (hasRight)
        emit statusFrame(right);
    if (!m_sink.load())
        return;
    if (hasLeft)
        writePlayedFrame(left);
    if (hasRight)
        writePlayedFrame(right);
}

} // namespace orv
