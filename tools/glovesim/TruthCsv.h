// The simulated glove's ground truth as CSV, one row per sample sent: the
// frame number since stream-on (joins the program's recorded "frame" column),
// the glove's sample counter, the true node poses and the 21 true joints.
// Main thread of the simulator.
#pragma once

#include "HandMotion.h"

#include <cstdio>
#include <string>

namespace orv::glovesim {

class TruthCsvWriter {
public:
    TruthCsvWriter() = default;
    ~TruthCsvWriter();
    TruthCsvWriter(const TruthCsvWriter&) = delete;
    TruthCsvWriter& operator=(const TruthCsvWriter&) = delete;

    // Writes the header; false with a reason when the file cannot be written.
    bool open(const std::string& path, std::string* error);
    // Node poses: source frame, hardware axes (what the runtime reports), metres,
    // rotation w, x, y, z. Joints: wrist frame of the glove's own side, metres.
    void write(std::uint32_t frame, const SampleTruth& truth);
    static std::string header();
    static std::string row(std::uint32_t frame, const SampleTruth& truth);

private:
    std::FILE* m_file = nullptr;
};

} // namespace orv::glovesim
