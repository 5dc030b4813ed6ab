// The gesture steps of a guided calibration: the basic table (flat hand, fist,
// repeated fist, thumb) and the pinch table (thumb to each finger), with the
// texts, times and guide pictures of each row, and the countdown and capacity
// rules built on them. Constant data; any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <span>

namespace orv {

struct CalibStep {
    std::int32_t id;          // phase id of the take's samples
    const char* name;         // gesture name: take file base name and solver key
    const char* title;        // Chinese title
    double captureSeconds;
    double prepSeconds;
    const char* media;        // guide picture in the guide folder
    const char* instruction;  // "要做：…" line feed "不要：…"
};

std::span<const CalibStep> basicCalibSteps();
std::span<const CalibStep> pinchCalibSteps();
// Every row of both tables, basic first (eight rows).
std::span<const CalibStep> allCalibSteps();
// Index of the gesture in allCalibSteps, -1 when none.
int calibStepIndex(const QString& gesture);

// The instruction shown while the countdown before "repeated_fist" runs.
QString repeatedFistHoldInstruction();

enum class PrepForm { StartsIn, Remaining };
QString prepText(const CalibStep& row, int seconds, PrepForm form);
QString captureText(const CalibStep& row, int secondsLeft);

// Rounding of the countdowns: to the nearest integer, halves away from zero.
int roundSeconds(double seconds);
// Samples a take's buffer holds: ceil(captureSeconds * 150) + 64.
std::uint64_t captureCapacity(double captureSeconds);
// Fewest valid samples a take needs: 180 up to 2.5 s of recording, else 210.
std::uint64_t minimumSamples(double captureSeconds);

} // namespace orv
