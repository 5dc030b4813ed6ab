// Switches the frame path between the live gloves and a recorded CSV session:
// the playback gate (live frames then only reach the recorders), the player
// with its transport operations, the played frames into the frame slots and
// the view, and the playback fields of the state record.
//
// Thread: GUI thread (the player plays there).
#pragma once

#include "AppState.h"
#include "HandFrameSnapshot.h"
#include "PlaybackCoordinator.h"
#include "PlaybackOpenWatch.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace orv {

class FrameHub;
class OutputCoordinator;

class PlaybackSwitch : public QObject {
    Q_OBJECT
public:
    struct Services {
        FrameHub& hub;
        OutputCoordinator& output;
        AppState& state;   // the controller's state record; edits its playback fields
    };
    struct Hooks {
        std::function<void()> emitState;
        std::function<void(const QString& line)> log;
        // Ends a recording (or one still starting): it would record the live
        // frames that keep reaching the recorders during playback.
        std::function<void()> stopRecording;
    };

    PlaybackSwitch(const Services& services, Hooks hooks, QObject* parent = nullptr);
    ~PlaybackSwitch() override;

    PlaybackCoordinator& player() { return *m_player; }

    // openProgress (optional) follows the indexing of a long session and may cancel it.
    bool enter(const QString& sessionDir, QString* error = nullptr,
               const PlaybackCoordinator::OpenProgress& openProgress = {});
    // enter with the session indexed on a thread of its own; the watch hears
    // the progress and the end. False (nothing changes) while an open runs.
    bool beginEnter(const QString& sessionDir, PlaybackOpenWatch watch);
    // The running open ends as a failed one ("已取消打开回放会话…"): back to live.
    void cancelEnter();
    bool isEntering() const { return m_player->isOpening(); }
    void exit();
    void togglePlay();
    void stepBackward();
    void stepForward();
    void seek(int index);
    void jumpToStart();
    // Copies the player's position and flags into the state record and emits it.
    void syncState();

signals:
    void statusFrame(orv::HandFrameSnapshot snap);
    void progress(int index, int count, qint64 currentMs, qint64 totalMs);

private:
    void onFrame(const HandFrameSnapshot& left, const HandFrameSnapshot& right, std::uint8_t flags);
    void onPosition();
    void prepareEnter();
    void completeEnter(const QString& sessionDir);
    void onOpenFinished(bool ok, const QString& error);
    void emitState() { m_hooks.emitState(); }
    void log(const QString& line) { m_hooks.log(line); }

    Services m_s;
    Hooks m_hooks;
    std::unique_ptr<PlaybackCoordinator> m_player;
    PlaybackOpenWatch m_watch;
    QString m_enteringDir;
};

} // namespace orv
