// BVH recorder: the hand worker threads queue every live frame, a writer thread
// turns the frames that carry a hand skeleton into joint rotations and writes
// left_hand.bvh / right_hand.bvh and session.json into a new session folder.
// The motion rows are streamed to temporary files while recording, so memory
// stays flat however long the take is, and a take cut short by a crash is
// finished the next time its storage folder is set (at the next start) or
// the folder is opened in the player.
// Lives on the GUI thread; onWorkerFrame() is called on the hand worker threads,
// the file work runs on the recorder's own writer thread.
#pragma once

#include "RecorderService.h"

namespace orv {

class BvhRecordService : public RecorderService {
    Q_OBJECT
public:
    explicit BvhRecordService(QObject* parent = nullptr);

    // GUI thread. A second start while a writer runs is ignored. A storage
    // folder beginning with "~" lies in the home folder.
    void startRecording();

    // Any thread: skeleton frames of both hands recorded so far (or by the
    // last take). lastSessionDir() is empty after a failed take.
    int frameCount() const { return writtenCount(); }

protected:
    // Finishes the takes a killed program left in the folder, beside the GUI
    // thread; each one is reported as a status message.
    void outputDirChanged(const QString& dir) override;
};

} // namespace orv
