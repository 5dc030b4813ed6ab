// Test helpers for the sensor runtime: a simulated glove's parameter files in
// a temporary folder and sample packets made with the same per-board values.
#pragma once

#include "DipoleModel.h"
#include "ParamBlob.h"
#include "QuatMath.h"
#include "SampleWire.h"
#include "orvelle_magsensor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnis_test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kBoardSerial[3] = {0x0040002Au, 0x3133510Bu, 0x30383538u};

inline void uidFor(int channel, std::uint32_t out[3])
{
    out[0] = 0x1000u + static_cast<std::uint32_t>(channel);
    out[1] = kBoardSerial[1] ^ 0x5A5Au;
    out[2] = 0xC0FFEE00u + static_cast<std::uint32_t>(channel);
}

inline orv::wire::RxParams rxFor(int channel)
{
    std::uint32_t uid[3];
    uidFor(channel, uid);
    return orv::wire::rxParamsFor(uid, channel);
}

inline orv::wire::TxParams txFor() { return orv::wire::txParamsFor(kBoardSerial); }

class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        m_path = fs::temp_directory_path()
            / ("orv_tarnis_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string write(const std::string& name, const Bytes& bytes) const
    {
        const fs::path p = m_path / name;
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }
    std::string path(const std::string& name) const { return (m_path / name).string(); }
    const fs::path& root() const { return m_path; }

private:
    fs::path m_path;
};

// The glove's parameter files for channels 0..5.
struct GloveFiles {
    std::string tx;
    std::string rx[6];

    explicit GloveFiles(const TempDir& dir)
    {
        tx = dir.write("TX_board.param", orv::wire::makeTxBlob(txFor()));
        for (int c = 0; c < 6; ++c)
            rx[c] = dir.write("RX_" + std::to_string(c) + ".param", orv::wire::makeRxBlob(rxFor(c)));
    }

    std::vector<std::string> all() const { return {tx, rx[0], rx[1], rx[2], rx[3], rx[4], rx[5]}; }
};

// Ground truth of one simulated sample, in the runtime's units.
struct Truth {
    double posMm[6][3];
    double quat[6][4]; // x, y, z, w
};

// Fingertips on the -x side of the source, the forearm on the +x side, as on
// a right glove.
inline Truth truthFor(std::uint32_t seq)
{
    Truth t{};
    for (int i = 0; i < 6; ++i) {
        const double phase = 0.05 * seq + i;
        t.posMm[i][0] = (i < 5 ? -1.0 : 1.0) * (90.0 + 8.0 * i) + 15.0 * std::sin(phase);
        t.posMm[i][1] = -60.0 + 10.0 * std::cos(phase);
        t.posMm[i][2] = -20.0 + 0.37 * i;
        const double half = 0.5 * (0.3 * i + 0.01 * seq);
        t.quat[i][0] = 0.0;
        t.quat[i][1] = 0.0;
        t.quat[i][2] = std::sin(half);
        t.quat[i][3] = std::cos(half);
    }
    return t;
}

inline constexpr std::uint8_t kAllNodeFlags = orv::wire::kNodePosePresent | orv::wire::kNodeImuPresent;

// Row-major rotation of a unit quaternion x, y, z, w.
inline void rotationOf(const double q[4], double r[3][3])
{
    const double wxyz[4] = {q[3], q[0], q[1], q[2]};
    orv::math::matrixFromQuat(wxyz, r);
}

// The couplings node `channel` of this glove measures at that pose (source
// frame, mm; rotation x, y, z, w), plus `distortion` added to the ideal ones.
inline void setNodePose(orv::wire::NodeSample& n, int channel, const double posMm[3], const double quat[4],
                        const double distortion[3][3] = nullptr)
{
    double r[3][3], ideal[3][3], measured[3][3];
    rotationOf(quat, r);
    orv::wire::idealCoupling(posMm, r, ideal);
    if (distortion)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                ideal[i][j] += distortion[i][j];
    orv::wire::applyCalibration(txFor(), rxFor(channel), ideal, measured);
    orv::wire::packCoupling(measured, n);
}

// The source's attitude in packetFor: 90 degrees about z.
inline constexpr double kSourceQuat[4] = {0, 0, 0.70710678118654752, 0.70710678118654752};

// Gravity as the node's accelerometer feels it (g, node frame) for a node
// rotation (x, y, z, w) in the source frame.
inline void gravityFor(const double nodeQuat[4], double out[3])
{
    double rs[3][3], rn[3][3];
    rotationOf(kSourceQuat, rs);
    rotationOf(nodeQuat, rn);
    // world z in the node frame: (Rs Rn)^T e_z
    for (int k = 0; k < 3; ++k)
        out[k] = rs[2][0] * rn[0][k] + rs[2][1] * rn[1][k] + rs[2][2] * rn[2][k];
}

// A packet whose node poses follow truthFor(seq), measured with this glove's
// parameters the way the glove sends them; the accelerometers feel gravity.
inline orv::wire::SamplePacket packetFor(std::uint32_t seq, std::uint32_t deviceTimeUs)
{
    const Truth t = truthFor(seq);
    orv::wire::SamplePacket p;
    p.sequence = seq;
    p.deviceTimeUs = deviceTimeUs;
    for (int i = 0; i < 6; ++i) {
        orv::wire::NodeSample& n = p.node[i];
        setNodePose(n, i, t.posMm[i], t.quat[i]);
        double g[3];
        gravityFor(t.quat[i], g);
        for (int k = 0; k < 3; ++k)
            n.acc[k] = static_cast<std::int16_t>(std::lround(g[k] * orv::wire::kAccLsbPerG));
        n.gyro[0] = static_cast<std::int16_t>(-16 * i);
        n.gyro[1] = 800;
        n.gyro[2] = -32768;
        n.flags = kAllNodeFlags;
    }
    p.sourceAcc[2] = 2048;
    p.sourceGyro[1] = 32;
    p.sourceQuat[0] = 0;
    p.sourceQuat[1] = 0;
    p.sourceQuat[2] = 23170; // kSourceQuat, scaled
    p.sourceQuat[3] = 23170;
    p.sourceFlags = orv::wire::kSourceImuValid | orv::wire::kSourceAttitudeValid;
    p.batteryPercent = 77;
    return p;
}

inline constexpr std::uint32_t kSampleUs = 8333; // 120 Hz

inline Bytes streamOf(std::uint32_t firstSeq, int count, std::uint32_t firstTimeUs = 5'000'000)
{
    Bytes out;
    for (int k = 0; k < count; ++k) {
        const std::uint32_t seq = firstSeq + static_cast<std::uint32_t>(k);
        const Bytes one = orv::wire::encodeSample(packetFor(seq, firstTimeUs + static_cast<std::uint32_t>(k) * kSampleUs));
        out.insert(out.end(), one.begin(), one.end());
    }
    return out;
}

inline bool initRuntime(orvelle_magsensor::Runtime& rt, const std::vector<std::string>& paths)
{
    std::vector<std::string> info, errors;
    return rt.initialize(paths, 120.0, orvelle_magsensor::Handedness::Right, &info, &errors);
}

} // namespace tarnis_test
