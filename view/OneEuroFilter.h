// One Euro low-pass filter with the view's presets per FilterLevel text, and
// the quaternion smoothing built on it. Pure functions; rendering thread.
#pragma once

#include <QString>

namespace orv {

struct OneEuroState {
    bool initialised = false;
    float prev = 0.f;
    float prevDeriv = 0.f;
};

struct OneEuroPreset {
    float minCutoff;
    float beta;
    float dCutoff;
};

// "weak", "medium", "strong", "very_strong"; any other text the weak preset.
OneEuroPreset oneEuroPreset(const QString& level);

struct QuatSmoothState {
    bool initialised = false;
    OneEuroState ch[4];
    float prev[4] = {1.f, 0.f, 0.f, 0.f};
};

class OneEuroFilter {
public:
    // dt in seconds; the state must be initialised.
    static float step(OneEuroState& s, const OneEuroPreset& p, float x, float dt);
    // Initialises an uninitialised state (returning x) and steps otherwise.
    static float filter(OneEuroState& s, const OneEuroPreset& p, float x, float dt);
    // Hemisphere-continuous smoothing of a w, x, y, z quaternion in place.
    static void smoothQuaternion(const QString& level, QuatSmoothState& s, float q[4], float dt);
};

// "weak", "medium", "strong", "very_strong" stay; everything else is "none".
QString normalizeFilterLevel(const QString& level);

} // namespace orv
