/*
 * Each update turns the stored readings into displayed tens, derives the low state from those and
 * decides whether the overlay shows. Displayed values carry over between updates, so calling it
 * again can matter. A dismissal lasts until no running hand is low.
 */
#include "BatteryWarning.h"

#include "HandId.h"

#include <algorithm>
#include <cmath>

namespace orv {

// With 50 shown, 59 stays 50 and 60 becomes 60; with nothing shown, 44 gives 40 and 45 gives 50.
int quantizeBatteryPercent(int percent, int shown)
{
    const int v = std::clamp(percent, 0, 100);
    if (shown >= 0 && v > shown - 10 && v < shown + 10)
        return shown;
    return std::min(100, ((v + 5) / 10) * 10);
}

void BatteryWarning::setReading(int hand, float percent)
{
    const int slot = handFromInt(hand);
    m_percent[slot] = percent;
    m_seen[slot] = true;
}

void BatteryWarning::forgetReadings()
{
    for (int h = 0; h < 2; ++h) {
        m_percent[h] = 0.0f;
        m_seen[h] = false;
    }
}

BatteryWarning::Display BatteryWarning::update(bool leftRunning, bool rightRunning)
{
    const bool running[2] = {leftRunning, rightRunning};
    bool valid[2] = {false, false};
    for (int h = 0; h < 2; ++h) {
        const float p = m_percent[h];
        const int rounded = std::isfinite(p) ? std::clamp(static_cast<int>(std::lround(p)), 0, 100) : 0;
        // A glove that reports 0 % has told us nothing.
        valid[h] = running[h] && m_seen[h] && rounded > 0;
        m_shown[h] = valid[h] ? quantizeBatteryPercent(rounded, m_shown[h]) : -1;
    }
    if (valid[0] || valid[1])
        m_everShown = true;

    Display d;
    d.leftValid = valid[0];
    d.left = valid[0] ? m_shown[0] : 0;
    d.rightValid = valid[1];
    d.right = valid[1] ? m_shown[1] : 0;
    d.barVisible = m_everShown;

    // Judged on the displayed value: a reading of 21 with 30 shown is not yet low.
    const bool lowL = valid[0] && m_shown[0] <= 20;
    const bool lowR = valid[1] && m_shown[1] <= 20;
    m_low = lowL && lowR ? 3 : lowL ? 1 : lowR ? 2 : 0;
    if (m_low == 0)
        m_dismissed = 0;
    d.lowState = m_low;
    // Dismissing left (1) still lets right (2) or both (3) appear; dismissing both silences either
    // single hand.
    d.overlayVisible = m_low != 0 && (m_dismissed == 0 || (m_dismissed != m_low && m_dismissed != 3));
    d.overlayPercent = m_low == 1 ? d.left : m_low == 2 ? d.right : std::min(d.left, d.right);
    return d;
}

void BatteryWarning::dismiss()
{
    if (m_low != 0)
        m_dismissed = m_low;
}

} // namespace orv
