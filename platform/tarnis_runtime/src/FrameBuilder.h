// Turns one decoded sample packet into a runtime Frame: decoupled positions,
// orientation, interference verdict, IMU scaling. Keeps the previous
// positions for the position-jump check. Lives on the runtime's thread.
#pragma once

#include "ParamFiles.h"
#include "SampleWire.h"
#include "orvelle_magsensor.h"

namespace orvelle_magsensor::detail {

class FrameBuilder {
public:
    // A decoupled position that moves further than this between two samples
    // is not a hand moving (~7 m/s at 120 Hz); it is the field being bent.
    static constexpr double kPositionJumpMm = 60.0;
    static constexpr float kDisturbedConfidence = 0.35f;
    static constexpr float kJumpConfidence = 0.5f;

    void setParams(const LoadedParams& params);
    void setOptions(const MagInterfOptions& options) { m_options = options; }
    void reset();

    // `out` is overwritten completely.
    void build(const orv::wire::SamplePacket& packet, std::int32_t frameNumber, Frame& out);

private:
    void buildNode(int index, const orv::wire::NodeSample& node, NodePose& out);

    LoadedParams m_params;
    MagInterfOptions m_options;
    double m_lastPos[kNodeCount][3] = {};
    bool m_hasLast[kNodeCount] = {};
};

// Z-Y-X Euler angles of a unit quaternion (x, y, z, w), degrees.
void quaternionToEulerDeg(const double q[4], double* roll, double* pitch, double* yaw);

} // namespace orvelle_magsensor::detail
