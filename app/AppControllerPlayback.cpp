// Playback: the forwarders to the playback switch. GUI thread.
#include "AppController.h"

#include "PlaybackSwitch.h"

namespace orv {

// The error and progress arguments serve this one call. beginEnterPlayback instead hands over a
// watch, and cancelPlaybackOpen and isPlaybackOpening refer to an entry in progress.
bool AppController::enterPlayback(const QString& sessionDir, QString* error,
                                  const PlaybackCoordinator::OpenProgress& progress)
{
    return m_playback->enter(sessionDir, error, progress);
}

bool AppController::beginEnterPlayback(const QString& sessionDir, PlaybackOpenWatch watch)
{
    // The watch is taken by value and moved on, so it is spent here.
    return m_playback->beginEnter(sessionDir, std::move(watch));
}

void AppController::cancelPlaybackOpen()
{
    m_playback->cancelEnter();
}

bool AppController::isPlaybackOpening() const
{
    return m_playback->isEntering();
}

void AppController::exitPlayback()
{
    m_playback->exit();
}

// The transport calls return nothing. Their effect comes back through the statusFrame and progress
// signals and the state hook.
void AppController::playbackTogglePlay()
{
    m_playback->togglePlay();
}

void AppController::playbackStepBackward()
{
    m_playback->stepBackward();
}

void AppController::playbackStepForward()
{
    m_playback->stepForward();
}

// The index is passed on unchecked.
void AppController::playbackSeek(int index)
{
    m_playback->seek(index);
}

void AppController::playbackJumpToStart()
{
    m_playback->jumpToStart();
}

void AppController::syncPlaybackState()
{
    m_playback->syncState();
}

} // namespace orv
