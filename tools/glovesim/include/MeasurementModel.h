// The simulated glove's magnetic measurements: the couplings a real tracker
// would read for the true node poses (dipole model plus the glove's own
// calibration), with seeded noise, a metal object's secondary field and node
// dropouts. Stateful (noise and dropout streams); the engine's thread.
#pragma once

#include "HandMotion.h"
#include "ParamBlob.h"
#include "SampleWire.h"
#include "SimConfig.h"

#include <random>

namespace orv::glovesim {

class MeasurementModel {
public:
    // Polarisability volume (mm^3) of the metal object: about a fist-sized
    // steel part.
    static constexpr double kMetalVolumeMm3 = 8.0e3;
    static constexpr double kMetalFarMm = 150.0;    // how far it backs off between approaches
    static constexpr double kMetalPeriodSec = 8.0;

    MeasurementModel(const SignalOptions& options, bool rightHand);

    // Overwrites the couplings and presence flags of `packet` (t: seconds since power-on).
    void measure(const SampleTruth& truth, double t, const wire::TxParams& tx, const wire::RxParams rx[6],
                 wire::SamplePacket* packet);

    // The metal object's centre, source frame, hardware axes, mm; false without one.
    bool metalAt(double t, double outMm[3]) const;

    // Noise-free, undisturbed couplings of one node pose (hardware axes).
    static void idealFor(const Pose& nodeInSourceHw, double out[3][3]);

private:
    SignalOptions m_options;
    double m_metalBaseMm[3] = {};
    std::mt19937_64 m_rng;
    std::normal_distribution<double> m_normal{0.0, 1.0};
    std::uniform_real_distribution<double> m_uniform{0.0, 1.0};
    int m_dropLeft[6] = {};
};

} // namespace orv::glovesim
