// What the window's battery display shows: the per-hand readings taken from
// status frames, the quantised chip values with their hysteresis, the low
// state and the state the user dismissed. Pure state, no widgets; the main
// window feeds it and paints from it. GUI thread.
#pragma once

#include <cstdint>

namespace orv {

// Nearest ten (halves up) of the clamped percentage, unless a value is shown
// (shown >= 0) and the new one lies less than 10 away from it.
int quantizeBatteryPercent(int percent, int shown);

class BatteryWarning {
public:
    struct Display {
        bool leftValid = false;
        int left = 0;           // 0 when not valid
        bool rightValid = false;
        int right = 0;
        bool barVisible = false;
        bool overlayVisible = false;
        std::uint8_t lowState = 0;   // 0 none, 1 left, 2 right, 3 both
        int overlayPercent = 0;
    };

    void setReading(int hand, float percent);
    // A state without a running session: both readings are forgotten.
    void forgetReadings();
    // One refresh: running[h] says whether hand h has a worker.
    Display update(bool leftRunning, bool rightRunning);
    // The user closed the warning showing now.
    void dismiss();
    std::uint8_t lowState() const { return m_low; }

private:
    float m_percent[2] = {0.0f, 0.0f};
    bool m_seen[2] = {false, false};
    int m_shown[2] = {-1, -1};
    std::uint8_t m_low = 0;
    std::uint8_t m_dismissed = 0;
    bool m_everShown = false;
};

} // namespace orv
