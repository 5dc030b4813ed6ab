// Feeds the sensor runtime the byte stream of the in-process simulated glove
// engine, with the parameter files made from the blobs that glove serves, and
// compares the frames with the simulator's ground truth.
#include "GloveSimEngine.h"
#include "orvelle_magsensor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using orvelle_magsensor::Frame;
using orvelle_magsensor::Runtime;

namespace {

std::string writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

void runAgainstSim(bool rightHand)
{
    const fs::path dir = fs::temp_directory_path() / ("orv_tarnis_sim_" + std::to_string(::getpid()) + (rightHand ? "r" : "l"));
    fs::create_directories(dir);

    orv::glovesim::GloveSimConfig config;
    config.rightHand = rightHand;
    orv::glovesim::GloveSimEngine glove(config, 0);
    std::vector<std::string> paths{writeFile(dir / "TX.param", glove.txBlob())};
    for (int c = 0; c < 6; ++c)
        paths.push_back(writeFile(dir / ("RX" + std::to_string(c) + ".param"), glove.rxBlob(c)));

    Runtime rt;
    std::vector<std::string> info, errors;
    ASSERT_TRUE(rt.initialize(paths, 120.0, rightHand ? orvelle_magsensor::Handedness::Right
                                                      : orvelle_magsensor::Handedness::Left,
                              &info, &errors))
        << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(7u, info.size());

    std::vector<Frame> frames;
    std::size_t checked = 0;
    for (int step = 1; step <= 10; ++step) {
        glove.advanceTo(step * 50'000'000ll); // 50 ms of samples per read
        const std::vector<std::uint8_t> bytes = glove.takeAll();
        ASSERT_GE(rt.processBytes(bytes.data(), bytes.size(), frames), 0);
        for (const Frame& f : frames) {
            const auto truth = glove.truthFor(static_cast<std::uint32_t>(f.sequence));
            ASSERT_TRUE(truth.has_value());
            for (int n = 0; n < 6; ++n) {
                SCOPED_TRACE(n);
                const auto& pose = truth->nodeInSourceHw[n];
                ASSERT_EQ(1, f.nodes[n].valid);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(pose.p[k] * 1000.0, f.nodes[n].position[k], 0.05);
                // Same rotation up to the sign of the quaternion.
                const double dot = pose.q[0] * f.nodes[n].quaternion[3] + pose.q[1] * f.nodes[n].quaternion[0]
                    + pose.q[2] * f.nodes[n].quaternion[1] + pose.q[3] * f.nodes[n].quaternion[2];
                EXPECT_GT(std::abs(dot), 0.9999);
                EXPECT_EQ(1, f.imu[n].valid);
            }
            EXPECT_EQ(1, f.sourceAttitudeValid);
            EXPECT_GT(f.batteryPercent, 0.0f);
            ++checked;
        }
    }
    EXPECT_GE(checked, 50u);
    EXPECT_EQ(0u, rt.crcErrorCount());
    std::error_code ec;
    fs::remove_all(dir, ec);
}

} // namespace

TEST(TarnisRuntimeSim, rightGlove_framesFollowGroundTruth) { runAgainstSim(true); }
TEST(TarnisRuntimeSim, leftGlove_framesFollowGroundTruth) { runAgainstSim(false); }
