// One hand IK instance behind an ov_ik_handle: the hand geometry of a
// calibration text and the per-finger solve from fingertip coil targets.
// Lives on the thread of its hand worker; not safe for concurrent use.
#pragma once

#include "HandModel.h"

#include <array>
#include <string>
#include <string_view>

struct IkInput;
struct IkStepOutput;

namespace orv::handik {

namespace hm = orv::handmodel;

struct FingerGoal; // what one finger's solve aims at

class HandIkSolver {
public:
    // False with a reason when the text does not give a usable geometry.
    bool load(std::string_view calibrationText, bool isRight, std::string* error);

    int step(const IkInput& input, IkStepOutput* output);

    bool hasSkeleton() const { return m_hasSkeleton; }
    void skeleton(float positions[21][3], float rotations[21][4]) const;

    // Measured targets of an input in the model's source frame; false per finger when invalid.
    void targets(const IkInput& input, hm::Pose out[hm::kFingers], bool valid[hm::kFingers]) const;
    bool forearm(const IkInput& input, hm::Pose* out) const;
    // The model's coil pose of a finger (last solve) in the model's source frame.
    hm::Pose modelCoilInSource(int finger) const;
    hm::Pose sourceToWrist(const hm::Pose& inSource) const;

    void setPinchEnabled(bool on) { m_pinchEnabled = on; }
    void setFingerDisturbed(int finger, bool disturbed) { m_disturbed[finger] = disturbed; }
    void setHeadingTrimDeg(double degrees);
    double headingTrimDeg() const { return m_headingTrimDeg; }

    const hm::HandGeometry& geometry() const { return m_geometry; }
    const hm::FingerAngles& angles(int finger) const { return m_angles[finger]; }

    // Finger solve from *angles, within the joint limits: angles that bring the
    // finger's coil to the target position (wrist frame); the pose overload also
    // uses the target's rotation to pick the right one of the two bends that
    // reach a position. Returns the remaining distance (m).
    static double solveFinger(const hm::FingerGeometry& finger, int index, const double target[3],
                              hm::FingerAngles* angles, int* iterations);
    // With a prior, a damped step: the angles stay near the prior where the
    // target leaves them free (noise, a position two bends reach).
    static double solveFinger(const hm::FingerGeometry& finger, int index, const hm::Pose& target,
                              hm::FingerAngles* angles, int* iterations, const hm::FingerAngles* prior = nullptr);
    // The finger's usual remaining coil distance (m), a running mean.
    double usualResidual(int finger) const { return m_usualResidual[finger]; }

private:
    static double solve(const FingerGoal& goal, int index, hm::FingerAngles* angles, int* iterations);
    hm::Pose sourceInWrist(bool isRight) const;
    bool inputTarget(const IkInput& input, int finger, hm::Pose* out) const;
    // After the solve: draws the thumb and index tips together; true when it did.
    bool pinchTips(std::array<hm::Pose, hm::kFingers>& wristTargets, const bool valid[hm::kFingers],
                   int iterations[hm::kFingers]);

    hm::HandGeometry m_geometry;   // right-hand model; source and forearm poses as written
    bool m_isRight = true;
    bool m_lastIsRight = true;
    double m_headingTrimDeg = 0;
    bool m_pinchEnabled = false;
    std::array<bool, hm::kFingers> m_disturbed{};
    std::array<hm::FingerAngles, hm::kFingers> m_angles{};
    std::array<bool, hm::kFingers> m_solvedOnce{};
    std::array<double, hm::kFingers> m_usualResidual{};
    std::array<hm::FingerChain, hm::kFingers> m_chains{};
    bool m_hasSkeleton = false;
};

} // namespace orv::handik
