// HandWorker: the fingertip coil shift of the user's profile, given to the
// sensor runtime when a session starts, and the runtime's current shift for
// the calibration to keep (worker thread).
#include "CoilShiftText.h"
#include "DataPaths.h"
#include "HandWorker.h"
#include "ProfileStore.h"

#include <QFileInfo>

namespace orv {

void HandWorker::applyProfileCoilShift(HandId hand)
{
    if (!m_runtime)
        return;
    const QString path = profilePath(hand, userName());
    QString text;
    CoilShift shift;
    // No profile, or one without a shift: the coils stay where the runtime puts them.
    if (!QFileInfo::exists(path) || !loadProfileText(path, &text) || !readCoilShift(text, &shift))
        return;
    m_runtime->setCoilOffsets(shift.mm);
    emit statusMessage(QStringLiteral("[%1] 已按用户标定设置指尖线圈偏移").arg(sideTag()));
}

std::optional<CoilShift> HandWorker::coilShift() const
{
    if (!m_runtime)
        return std::nullopt;
    CoilShift shift;
    m_runtime->coilOffsets(shift.mm);
    return shift;
}

} // namespace orv
