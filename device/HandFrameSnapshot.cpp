/*
 * Builds the snapshot for a silent glove, with identity sensor rotations and zero confidence, and
 * registers the types with Qt.
 */
#include "HandFrameSnapshot.h"

#include "HandId.h"

namespace orv {

HandFrameSnapshot staleSnapshot(const HandFrameSnapshot& last, std::int64_t timestampNs)
{
    HandFrameSnapshot s;
    s.hand = last.hand;
    s.frameIndex = last.frameIndex;
    s.timestampNs = timestampNs;
    // Kept: a silent glove is not an empty battery.
    s.batteryPercent = last.batteryPercent;
    for (int i = 0; i < 6; ++i) {
        s.sensorQuat[i][0] = 1.f;
        s.magConfidence[i] = 0.f;
    }
    return s;
}

// Both spellings are registered because Qt looks up queued signal arguments by name.
void registerHandFrameSnapshotMetaType()
{
    qRegisterMetaType<HandFrameSnapshot>("orv::HandFrameSnapshot");
    qRegisterMetaType<HandFrameSnapshot>("HandFrameSnapshot");
    qRegisterMetaType<HandId>("orv::HandId");
}

} // namespace orv
