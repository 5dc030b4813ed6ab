// The finger fits' damping loop on a one-parameter quadratic whose step and
// cost are counted: convergence, cancel, singular steps, the gain stop and the
// round limit. Header only; no glove, no threads.
#include "DampedDescent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

using orv::handcalib::dampedDescent;

namespace {

// What one run leaves behind. The counts and dampings are gathered inside the callbacks, so a test
// can check how the loop proceeded as well as where x ended.
struct Outcome {
    bool result = false;
    double x = 0;
    int linearised = 0;
    int accepted = 0;
    std::vector<double> lambdas;
};

// Minimises (x - 3)^2 from x = 0 with Gauss-Newton steps damped by (1 + lambda).
Outcome fit(int iterations, double stopGain, bool cancelled, bool singular)
{
    Outcome r;
    std::atomic<bool> cancel{cancelled};
    // Shared by the callbacks: linearising sets g and h, a try turns them into candidate, and only
    // acceptance moves r.x, so a refused try leaves x alone.
    double g = 0, h = 0, candidate = 0;
    auto cost = [](double x) { return (x - 3) * (x - 3); };
    r.result = dampedDescent(
        iterations, cost(r.x), stopGain, cancel,
        [&] {
            ++r.linearised;
            g = 2 * (r.x - 3);
            h = 2;
        },
        [&](double lambda, double* next) {
            r.lambdas.push_back(lambda);
            if (singular)
                return false;
            // From x = 0, g is -6 and h is 2, so lambda 1e-3 gives 6 / 2.002, about 2.997, and the
            // cost falls from 9 to about 9e-6.
            candidate = r.x - g / (h * (1 + lambda));
            *next = cost(candidate);
            return true;
        },
        [&] {
            ++r.accepted;
            r.x = candidate;
        });
    return r;
}

} // namespace

TEST(DampedDescent, tableOfRuns_convergeStopOrGiveUpAsTheLoopSays)
{
    struct Case {
        const char* name;
        int iterations;
        double stopGain;
        bool cancelled, singular;
        bool result;
        int linearised;   // -1: not checked
        int accepted;     // -1: not checked
    };
    // Only the cancelled run returns false; running out of singular tries still returns true, with
    // x unmoved. In the small-gain row the first drop, about 9, is already below 1e3.
    const Case cases[] = {
        {"converges", 60, 1e-20, false, false, true, -1, -1},
        {"cancelled before the first round", 60, 0, true, false, false, 0, 0},
        {"every step singular: one round of eight tries", 60, 0, false, true, true, 1, 0},
        {"a small gain ends the fit", 60, 1e3, false, false, true, 1, 1},
        {"round limit", 2, 0, false, false, true, 2, 2},
    };
    for (const Case& c : cases) {
        const Outcome r = fit(c.iterations, c.stopGain, c.cancelled, c.singular);
        EXPECT_EQ(r.result, c.result) << c.name;
        if (c.linearised >= 0) {
            EXPECT_EQ(r.linearised, c.linearised) << c.name;
        }
        if (c.accepted >= 0) {
            EXPECT_EQ(r.accepted, c.accepted) << c.name;
        }
    }
    EXPECT_NEAR(fit(60, 1e-20, false, false).x, 3.0, 1e-6);
}

TEST(DampedDescent, dampingGrowsTenfoldOnFailureAndShrinksOnSuccess)
{
    const Outcome singular = fit(60, 0, false, true);
    // One round's tries climb from 1e-3 to 1e4.
    ASSERT_EQ(singular.lambdas.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_DOUBLE_EQ(singular.lambdas[i], 1e-3 * std::pow(10.0, double(i)));

    // Each step lowers the cost, so a round needs one try and the dampings read 1e-3, 3e-4, 9e-5.
    const Outcome good = fit(3, 0, false, false);
    ASSERT_GE(good.lambdas.size(), 3u);
    EXPECT_DOUBLE_EQ(good.lambdas[0], 1e-3);
    EXPECT_DOUBLE_EQ(good.lambdas[1], 1e-3 * 0.3);
    EXPECT_DOUBLE_EQ(good.lambdas[2], 1e-3 * 0.3 * 0.3);
}
