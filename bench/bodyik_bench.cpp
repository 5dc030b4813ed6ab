// Cost of one body IK step as the controller runs it per headset tick: the
// tracker and both hand payloads built, the solve, the joint table refreshed
// and the motion frame read, over the simulated headset's moving person.
// Prints figures; asserts nothing.
#include "BodyIkService.h"
#include "PicoSimMotion.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace orv;

int main()
{
    constexpr int kSteps = 20000;
    constexpr int kFrames = 900;   // 10 s of headset poses, replayed
    constexpr double kRateHz = 90.0;

    std::vector<std::array<std::array<float, 10>, 30>> poses(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        float records[picosim::kMaxRecords][picosim::kRecordFloats];
        picosim::poseAt(i / kRateHz, records);
        for (int k = 0; k < 30; ++k)
            std::memcpy(poses[i][k].data(), records[k], sizeof(float) * 10);
    }
    float hand[22][7] = {};
    for (int k = 0; k < 22; ++k) {
        hand[k][2] = 0.01f * float(k);
        hand[k][3] = 1.f;
    }

    BodyIkService svc;
    svc.ensureApi();
    float positions[64][3];
    float rotations[64][4];
    std::vector<double> us;
    us.reserve(kSteps);
    double checksum = 0;
    QElapsedTimer timer;
    for (int i = 0; i < kSteps; ++i) {
        float pico[30][10];
        std::memcpy(pico, poses[i % kFrames].data(), sizeof pico);
        timer.start();
        svc.solve(pico, true, hand, true, hand);
        svc.readMotionFrame(positions, rotations);
        us.push_back(double(timer.nsecsElapsed()) / 1000.0);
        checksum += positions[9][0];
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    const double mean = sum / us.size();
    std::printf("body IK step (payloads, solve, joint table, motion frame), %d steps\n", kSteps);
    std::printf("  mean %.2f us   median %.2f us   p99 %.2f us   max %.2f us\n", mean, us[us.size() / 2],
                us[us.size() * 99 / 100], us.back());
    std::printf("  at 90 Hz: %.3f %% of one core   (budget: the 11 ms poll tick, %.4f %% of it per step)\n",
                mean * kRateHz / 1e4, mean / 110.0);
    std::printf("  (checksum %.3f)\n", checksum);
    return 0;
}
