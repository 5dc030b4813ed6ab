// The damping loop of the finger fits (Levenberg-Marquardt): the plain fit and
// the bundle differ in what they linearise and how they solve a damped step,
// not in how the damping grows, shrinks and stops. Pure C++, any thread.
#pragma once

#include <algorithm>
#include <atomic>

namespace orv::handcalib {

// Up to iterations rounds from cost: linearise() builds the normal equations
// at the current point; propose(lambda, &next) solves the step damped by
// lambda and returns false when the system is singular, else the cost of the
// candidate in next; accept() makes the candidate the current point. A round
// tries up to eight dampings; the fit ends when none lowers the cost, or after
// a step that gained less than stopGain. False when cancelled.
template <class Linearise, class Propose, class Accept>
bool dampedDescent(int iterations, double cost, double stopGain, const std::atomic<bool>& cancel,
                   Linearise&& linearise, Propose&& propose, Accept&& accept)
{
    double lambda = 1e-3;
    for (int it = 0; it < iterations; ++it) {
        if (cancel.load(std::memory_order_relaxed))
            return false;
        linearise();
        bool improved = false;
        for (int tries = 0; tries < 8 && !improved; ++tries) {
            double next = 0;
            if (!propose(lambda, &next)) {
                lambda *= 10;
                continue;
            }
            if (next < cost) {
                improved = true;
                const double gain = cost - next;
                cost = next;
                accept();
                lambda = std::max(1e-9, lambda * 0.3);
                if (gain < stopGain)
                    it = iterations;
            } else {
                lambda *= 10;
            }
        }
        if (!improved)
            break;
    }
    return true;
}

} // namespace orv::handcalib
