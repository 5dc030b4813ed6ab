/*
 * Turns the exact node poses of a SampleTruth into coupling readings with measurement errors: a
 * metal object that comes and goes, noise and lost samples. The constructor fixes the point the
 * object approaches, metalAt() moves it over time, and measure() adds the effects node by node.
 * Noise and dropouts share one generator and a countdown per node, so a result depends on the
 * calls before it.
 */
#include "MeasurementModel.h"

#include "DipoleModel.h"

#include <cmath>
#include <numbers>

namespace orv::glovesim {
namespace {

namespace hm = orv::handmodel;

// Position noise of a dipole fit per unit of relative field noise and distance:
// sigma_element = kNoisePerMm * noiseMm / r * |C| / 3 gives about noiseMm
// of position noise (3D RMS) at any distance.
constexpr double kNoisePerMm = 1.0;

} // namespace

// The offset of 1 or 2 gives the two hands different random streams from the same seed.
MeasurementModel::MeasurementModel(const SignalOptions& options, bool rightHand)
    : m_options(options), m_rng(options.seed * 0x9E3779B97F4A7C15ull + (rightHand ? 1 : 2))
{
    // The object comes up under the palm, between the index and middle fingertips.
    const hm::HandGeometry g = hm::defaultGeometry();
    const hm::Pose wristToSource = hm::inverse(g.sourceInWrist);
    double mid[3] = {};
    for (int f = 1; f <= 2; ++f) {
        hm::Pose p = hm::compose(wristToSource, hm::forwardFinger(g.finger[f], hm::openHandAngles(f)).coil);
        // Mirrored before the axis map, in the order truthAt() uses, so the point can be compared
        // with nodeInSourceHw.
        if (!rightHand)
            p = hm::mirror(p);
        const hm::Pose hw = hm::modelToHardware(p);
        // Half of metres to millimetres, which averages the two fingers: 0.08 m and 0.10 m add 40
        // and 50 to give 90 mm.
        for (int k = 0; k < 3; ++k)
            mid[k] += hw.p[k] * 500.0;
    }
    std::copy(mid, mid + 3, m_metalBaseMm);
}

bool MeasurementModel::metalAt(double t, double outMm[3]) const
{
    if (m_options.metalMm < 0)
        return false;
    // The palm faces -Z in the hardware axes.
    const double approach = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * t / kMetalPeriodSec);
    // Widest at t = 0, at metalMm + kMetalFarMm, and down to metalMm half a period later.
    const double gap = m_options.metalMm + kMetalFarMm * (1 - approach);
    outMm[0] = m_metalBaseMm[0];
    outMm[1] = m_metalBaseMm[1];
    outMm[2] = m_metalBaseMm[2] - gap;
    return true;
}

void MeasurementModel::idealFor(const Pose& node, double out[3][3])
{
    const double mm[3] = {node.p[0] * 1000.0, node.p[1] * 1000.0, node.p[2] * 1000.0};
    double r[3][3];
    hm::matrixFromQuat(node.q, r);
    wire::idealCoupling(mm, r, out);
}

void MeasurementModel::measure(const SampleTruth& truth, double t, const wire::TxParams& tx,
                               const wire::RxParams rx[6], wire::SamplePacket* packet)
{
    double metal[3];
    const bool haveMetal = metalAt(t, metal);
    for (int n = 0; n < 6; ++n) {
        wire::NodeSample& node = packet->node[n];
        const Pose& pose = truth.nodeInSourceHw[n];
        double c[3][3];
        idealFor(pose, c);
        const double p[3] = {pose.p[0] * 1000.0, pose.p[1] * 1000.0, pose.p[2] * 1000.0};

        if (haveMetal) {
            // The TX field magnetises the object; its own dipole field reaches the coil.
            double atMetal[3][3], fromMetal[3][3], rel[3], rot[3][3];
            wire::dipoleTensor(metal, atMetal);
            for (int k = 0; k < 3; ++k)
                rel[k] = p[k] - metal[k];
            wire::dipoleTensor(rel, fromMetal);
            double field[3][3];
            wire::matMul(fromMetal, atMetal, field);
            hm::matrixFromQuat(pose.q, rot);
            const double scale = kMetalVolumeMm3 / wire::kFieldConstantMm3;
            // The transpose of rot turns the field from source axes into the coil's own.
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    c[i][j] += scale * (rot[0][i] * field[0][j] + rot[1][i] * field[1][j] + rot[2][i] * field[2][j]);
        }

        if (m_options.noiseMm > 0) {
            const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            double norm2 = 0;
            for (auto& row : c)
                for (double v : row)
                    norm2 += v * v;
            // |C| / 3 is the RMS of the nine elements: 1 mm of noise at 100 mm with |C| = 0.3
            // gives 0.001. The floor of 1 mm keeps a node at the origin from dividing by zero.
            const double sigma = kNoisePerMm * m_options.noiseMm / std::max(r, 1.0) * std::sqrt(norm2) / 3;
            for (auto& row : c)
                for (double& v : row)
                    v += sigma * m_normal(m_rng);
        }

        double s[3][3];
        wire::applyCalibration(tx, rx[n], c, s);
        wire::packCoupling(s, node);

        if (m_options.dropoutRate > 0) {
            // No draw is made while a dropout runs; a draw of 0.5 for the length loses 7 samples,
            // this one included.
            if (m_dropLeft[n] == 0 && m_uniform(m_rng) < m_options.dropoutRate)
                m_dropLeft[n] = 1 + static_cast<int>(m_uniform(m_rng) * 12);   // up to 0.1 s at 120 Hz
            if (m_dropLeft[n] > 0) {
                --m_dropLeft[n];
                // Replaces the IMU readings too, so they must be written before measure(), or the
                // lost node would get them back.
                node = wire::NodeSample{};
            }
        }
    }
}

} // namespace orv::glovesim
