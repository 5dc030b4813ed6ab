// The runtime's magnetic interference checks on one node's pose fit, frame by
// frame: each switch of MagInterfOptions drives one check; the checks that
// trip give the node's verdict and its confidence. Keeps per-node history
// (previous pose, residual run, recent failures). Lives on the runtime's thread.
#pragma once

#include "DipoleSolver.h"
#include "orvelle_magsensor.h"

#include <cstdint>

namespace orvelle_magsensor::detail {

// One bit per check, in the order of MagInterfOptions.
enum InterfCheck : std::uint8_t {
    kCheckAttitudeVsImu = 1 << 0,
    kCheckStaticResidual = 1 << 1,
    kCheckPersistentResidual = 1 << 2,
    kCheckPositionJump = 1 << 3,
    kCheckSolveFailure = 1 << 4,
    kCheckAttitudeVsGyro = 1 << 5,
    kCheckFieldMagnitude = 1 << 6,
};

struct NodeObservation {
    const DipoleFit* fit = nullptr;   // null: no coupling this frame
    bool imuValid = false;
    double accG[3] = {};
    double gyroDps[3] = {};
    bool sourceAttitudeValid = false;
    double sourceQuaternion[4] = {0, 0, 0, 1}; // x, y, z, w
    std::uint32_t deviceTimeUs = 0;
};

struct NodeVerdict {
    std::uint8_t tripped = 0;    // InterfCheck bits of the enabled checks that tripped
    bool interference = false;
    float confidence = 0;        // 0 for a node without a pose
};

class InterferenceChecks {
public:
    // Fit residual (as position error, mm) that moderate noise stays under,
    // and the one a clean field does not reach.
    static constexpr double kResidualFloorMm = 1.0;
    static constexpr double kStaticResidualMm = 3.0;
    static constexpr double kPersistentResidualMm = 1.6;
    static constexpr int kPersistentFrames = 15;
    // Gravity seen by the node's accelerometer against the fitted attitude.
    static constexpr double kAttitudeImuDeg = 12.0;
    // ~3.6 m/s at 120 Hz: no hand moves a coil that fast.
    static constexpr double kPositionJumpMm = 30.0;
    static constexpr int kFailureHoldFrames = 12;
    // Fitted turn in one frame against the gyroscope's.
    static constexpr double kAttitudeGyroDeg = 8.0;
    static constexpr double kFieldMagnitudeMismatch = 0.08;
    static constexpr float kTrippedConfidence = 0.5f;

    void setOptions(const MagInterfOptions& options) { m_options = options; }
    void reset();

    NodeVerdict judge(int node, const NodeObservation& obs);

private:
    struct NodeHistory {
        bool hasPose = false;
        double positionMm[3] = {};
        double worldQuat[4] = {0, 0, 0, 1};
        bool hasWorld = false;
        std::uint32_t timeUs = 0;
        int highResidualRun = 0;
        int sinceFailure = 1 << 20;
    };

    MagInterfOptions m_options;
    NodeHistory m_history[kNodeCount];
};

} // namespace orvelle_magsensor::detail
