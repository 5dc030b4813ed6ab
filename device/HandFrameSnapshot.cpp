#include "HandFrameSnapshot.h"

#include "HandId.h"

namespace orv {

void registerHandFrameSnapshotMetaType()
{
    qRegisterMetaType<HandFrameSnapshot>("orv::HandFrameSnapshot");
    qRegisterMetaType<HandFrameSnapshot>("HandFrameSnapshot");
    qRegisterMetaType<HandId>("orv::HandId");
}

} // namespace orv
