// Command line of orvelle-glove-sim: hand, link path, serial, rate, log file and
// the fault switches, parsed into a glove configuration. Pure C++, main thread.
#pragma once

#include "SimConfig.h"

#include <string>
#include <vector>

namespace orv::glovesim {

struct SimOptions {
    GloveSimConfig config;
    std::string linkPath;
    std::string logPath;
    std::string truthPath;
    std::string gestureFifo;   // control FIFO for calibration gestures; empty: none
    bool help = false;
};

// args without the program name. False with a reason on an unknown flag, a
// missing or malformed value, or a missing --hand/--link.
bool parseSimOptions(const std::vector<std::string>& args, SimOptions* out, std::string* error);

std::string simUsage();

} // namespace orv::glovesim
