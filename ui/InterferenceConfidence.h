// How a sensor's magnetic confidence (0..1 as the frame carries it) is shown:
// one whole percentage for the status panel and the developer dialog alike,
// and the 0..3 bars of the status panel. Pure functions; any thread.
#pragma once

namespace orv {

// Confidence times 100 plus 0.5, truncated, in single precision like the
// frame carries it: 0.994 is 99, 0.995 is 100. Values outside 0..1 are shown
// as computed; a non-finite value gives 0 (callers show "---" for it).
int confidencePercent(float confidence);
// 0 below 30 %, 1 up to 70 %, 2 up to and including 85 %, else 3.
int interferenceLevel(float confidence);

} // namespace orv
