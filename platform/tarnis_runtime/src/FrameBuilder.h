// Turns one decoded sample packet into a runtime Frame: calibrates each node's
// couplings, solves its pose with the dipole model, runs the interference
// checks, applies the coil mounting offsets, scales the IMU. Keeps the
// per-node history the fits and checks need. Lives on the runtime's thread.
#pragma once

#include "DipoleSolver.h"
#include "InterferenceChecks.h"
#include "NominalHand.h"
#include "ParamFiles.h"
#include "SampleWire.h"
#include "orvelle_magsensor.h"

namespace orvelle_magsensor::detail {

class FrameBuilder {
public:
    void setParams(const LoadedParams& params, Handedness hand);
    void setOptions(const MagInterfOptions& options) { m_checks.setOptions(options); }
    // Pure magnetic: the fit keeps no IMU attitude (the tilt is the field's alone).
    void setPureMag(bool on) { m_pureMag = on; }
    // The stricter field checks, which also withhold a badly disturbed pose.
    void setStrictChecks(bool on) { m_checks.setStrict(on); }
    // Where each fingertip coil sits off its nominal mount, mm in the coil's
    // own frame; reported positions are moved back by it.
    void setCoilOffsets(const double offsetsMm[5][3]);
    void reset();

    // `out` is overwritten completely.
    void build(const orv::wire::SamplePacket& packet, std::int32_t frameNumber, Frame& out);

    // The last frame's fits and verdicts (for the calibration and for tests).
    const DipoleFit& lastFit(int node) const { return m_fit[node]; }
    const NodeVerdict& lastVerdict(int node) const { return m_verdict[node]; }
    const NominalHand& nominal() const { return m_nominal; }
    const double (&coilOffsets() const)[5][3] { return m_offsetMm; }

private:
    void buildNode(int index, const orv::wire::SamplePacket& packet, const Frame& frame, NodePose& out);

    bool m_pureMag = false;
    LoadedParams m_params;
    // Per node, the calibration's inverses (they only change with the params).
    orv::wire::CalibrationInverse m_inverse[kNodeCount];
    bool m_invertible[kNodeCount] = {};
    NominalHand m_nominal;
    InterferenceChecks m_checks;
    double m_offsetMm[5][3] = {};
    double m_hemisphere[kNodeCount][3] = {};
    DipoleFit m_fit[kNodeCount];
    NodeVerdict m_verdict[kNodeCount];
};

} // namespace orvelle_magsensor::detail
