// The runtime's magnetic interference checks on one node's pose fit, frame by
// frame: each switch of MagInterfOptions drives one check; the checks that
// trip give the node's verdict and its confidence, and with the strict limits
// they may withhold the pose. Keeps per-node history
// (previous pose, residual run, recent failures). Lives on the runtime's thread.
#pragma once

#include "DipoleSolver.h"
#include "orvelle_magsensor.h"

#include <cstdint>
#include <limits>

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
    // The field is so far from a dipole's that the pose is not reported.
    bool withheld = false;
    float confidence = 0;        // 0 for a node without a pose or a withheld one
};

// Where each check trips. The strict set (the anti-magnetic switch) trips
// earlier and withholds a pose whose field is far from a dipole's; the
// standard one only flags.
struct CheckLimits {
    // Fit residual (as position error, mm): where the confidence starts to
    // fall, where the node is flagged, and where a persistent run begins.
    double residualFloorMm;
    double staticResidualMm;
    double persistentResidualMm;
    int persistentFrames;
    double attitudeImuDeg;       // gravity in the accelerometer against the fitted attitude
    double positionJumpMm;       // in one frame
    double attitudeGyroDeg;      // fitted turn in one frame against the gyroscope's
    double fieldMagnitudeMismatch;
    // Beyond these the pose is withheld (infinite: never).
    double withholdResidualMm;
    double withholdAttitudeImuDeg;
};

class InterferenceChecks {
public:
    // 30 mm in one frame is ~3.6 m/s at 120 Hz: no hand moves a coil that fast.
    // A clean field's residual stays under ~0.5 mm at 1 mm of noise.
    static constexpr double kNever = std::numeric_limits<double>::infinity();
    static constexpr CheckLimits kStandard{1.0, 3.0, 1.6, 15, 12.0, 30.0, 8.0, 0.08, kNever, kNever};
    static constexpr CheckLimits kStrict{0.6, 1.5, 0.9, 15, 6.0, 20.0, 5.0, 0.04, 2.0, 10.0};
    static constexpr int kFailureHoldFrames = 12;
    static constexpr float kTrippedConfidence = 0.5f;

    void setOptions(const MagInterfOptions& options) { m_options = options; }
    void setStrict(bool strict) { m_limits = strict ? &kStrict : &kStandard; }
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
    const CheckLimits* m_limits = &kStandard;
    NodeHistory m_history[kNodeCount];
};

} // namespace orvelle_magsensor::detail
