/*
 * Normalises the view's options as they are stored. Unknown style or light names fall back to a
 * default, and numbers are forced into range.
 */
#include "ViewSettings.h"

#include "DataPaths.h"

#include <algorithm>
#include <cmath>

namespace orv {

bool ViewSettings::apply(const QString& pageIn, bool axes, bool grid, bool trajectory, const QString& rawStyleIn,
                         const QString& trajectoryFilterIn, const QString& handStyleIn, double stretch,
                         const QString& lightIn, bool realCoil)
{
    page = pageIn;
    rawStyle = rawStyleIn == QLatin1String("sensor") ? QStringLiteral("sensor") : QStringLiteral("trackball");
    showAxes = axes;
    showGrid = grid;
    showTrajectory = trajectory;
    showRealCoilPosition = realCoil;
    light = lightIn == QLatin1String("flat") ? QStringLiteral("flat") : QStringLiteral("lit");
    // The comparison is also false for NaN, which gives 0; 1.7 gives 1.
    stretchStrength = stretch > 0.0 ? float(std::min(stretch, 1.0)) : 0.f;
    handStyle = normalizeVizStyle(handStyleIn);
    // Compared as raw text, before it is overwritten, so another spelling counts as a change.
    if (trajectoryFilterIn != trajectoryFilter) {
        trajectoryFilter = trajectoryFilterIn;
        return true;
    }
    return false;
}

void ViewSettings::setCapsuleThickness(int finger, float scale)
{
    if (finger < 0 || finger > 4)
        return;
    // The negated test catches NaN as well as zero and negatives.
    if (!(scale > 0.f) || !std::isfinite(scale))
        scale = 1.f;
    capsuleScale[finger] = std::clamp(scale, 0.7f, 1.3f);
}

} // namespace orv
