#include "InterferenceConfidence.h"

#include <algorithm>
#include <cmath>

namespace orv {

int confidencePercent(float confidence)
{
    const float p = confidence * 100.0f + 0.5f;
    if (!std::isfinite(p))
        return 0;
    // The clamp only keeps the conversion defined; no real confidence is near it.
    return static_cast<int>(std::clamp(p, -100000.0f, 100000.0f));
}

int interferenceLevel(float confidence)
{
    const float p = confidence * 100.0f;
    if (!(p >= 30.0f))
        return 0;
    if (p > 85.0f)
        return 3;
    if (p >= 70.0f)
        return 2;
    return 1;
}

} // namespace orv
