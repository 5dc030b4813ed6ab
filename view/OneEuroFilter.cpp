/*
 * Smooths noisy values with a low-pass filter whose cutoff rises with the speed of the signal, so
 * slow jitter is damped while fast motion lags less. The caller owns the state and passes it to
 * every call for the same signal. smoothQuaternion runs four such channels and renormalises the
 * result.
 */
#include "OneEuroFilter.h"

#include "Angles.h"

#include <cmath>

namespace orv {

namespace {

// Blend weight of the new sample for cutoff f in hertz and step T in seconds. At 18 Hz and T =
// 1/60 it is about 0.65; at 2.5 Hz about 0.21, which smooths more.
float alpha(float f, float T)
{
    const float tau = 1.f / (2.f * math::kPiF * std::max(f, 1e-6f));
    return 1.f / (1.f + tau / T);
}

} // namespace

OneEuroPreset oneEuroPreset(const QString& level)
{
    if (level == QLatin1String("medium"))
        return {10.f, 0.08f, 12.f};
    if (level == QLatin1String("strong"))
        return {5.f, 0.04f, 12.f};
    if (level == QLatin1String("very_strong"))
        return {2.5f, 0.02f, 12.f};
    return {18.f, 0.16f, 12.f};
}

QString normalizeFilterLevel(const QString& level)
{
    if (level == QLatin1String("weak") || level == QLatin1String("medium") || level == QLatin1String("strong")
        || level == QLatin1String("very_strong"))
        return level;
    return QStringLiteral("none");
}

float OneEuroFilter::step(OneEuroState& s, const OneEuroPreset& p, float x, float dt)
{
    const float T = std::max(dt, 1e-6f);
    const float ad = alpha(p.dCutoff, T);
    // The slope is measured from the last filtered output, not the last raw sample, so s.prev must
    // not be updated before this line.
    const float d = ad * (x - s.prev) / T + (1.f - ad) * s.prevDeriv;
    s.prevDeriv = d;
    // With the medium preset and a slope of 25 per second, the cutoff becomes 10 + 0.08 * 25 = 12
    // Hz.
    const float cutoff = p.minCutoff + p.beta * std::fabs(d);
    const float a = alpha(cutoff, T);
    const float out = a * x + (1.f - a) * s.prev;
    s.prev = out;
    return out;
}

float OneEuroFilter::filter(OneEuroState& s, const OneEuroPreset& p, float x, float dt)
{
    if (!s.initialised) {
        s.initialised = true;
        s.prev = x;
        s.prevDeriv = 0.f;
        return x;
    }
    return step(s, p, x, dt);
}

void OneEuroFilter::smoothQuaternion(const QString& level, QuatSmoothState& s, float q[4], float dt)
{
    if (level == QLatin1String("none") || dt <= 0.f)
        return;
    if (!s.initialised) {
        for (int k = 0; k < 4; ++k) {
            // Marks the channels initialised because step is called on them directly, bypassing
            // filter.
            s.ch[k] = {true, q[k], 0.f};
            s.prev[k] = q[k];
        }
        s.initialised = true;
        return;
    }
    // q and -q are the same rotation. A negative dot product means the sign flipped between
    // samples, and filtering across that would drag the components through zero.
    const float d = q[0] * s.prev[0] + q[1] * s.prev[1] + q[2] * s.prev[2] + q[3] * s.prev[3];
    if (d < 0.f)
        for (int k = 0; k < 4; ++k)
            q[k] = -q[k];
    const OneEuroPreset p = oneEuroPreset(level);
    float n2 = 0.f;
    for (int k = 0; k < 4; ++k) {
        q[k] = step(s.ch[k], p, q[k], dt);
        n2 += q[k] * q[k];
    }
    const float n = std::sqrt(n2);
    // Channels that cancel out have no direction to normalise, so the identity is returned.
    if (n <= 1e-12f) {
        q[0] = 1.f;
        q[1] = q[2] = q[3] = 0.f;
    } else {
        for (int k = 0; k < 4; ++k)
            q[k] /= n;
    }
    for (int k = 0; k < 4; ++k)
        s.prev[k] = q[k];
}

} // namespace orv
