// Event-loop waits for tests on the thread that owns the application: queued
// signals and timers run while the test waits. The guard times are hang
// guards, never timing checks.
#pragma once

#include <functional>

namespace orv::testsupport {

// Long enough for a loaded machine or a sanitizer build, short of ctest's limit.
inline constexpr int kHangGuardMs = 10000;

// Runs the event loop until done() or guardMs pass; false on time-out.
bool waitUntil(const std::function<bool()>& done, int guardMs = kHangGuardMs);

// Runs the event loop for about ms.
void spinFor(int ms);

} // namespace orv::testsupport
