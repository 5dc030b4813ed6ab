// Command line of orvelle-pico-sim. Pure parsing; main thread.
#pragma once

#include <string>

namespace orv::picosim {

struct Options {
    std::string host = "127.0.0.1";
    int port = 16000;
    double rateHz = 90.0;
    int records = 32;          // 30 (2294 bytes) or 32 with the controllers (2446 bytes)
    bool badCrc = false;       // every datagram with a wrong CRC
    bool wrongSize = false;    // every datagram one byte too long
    double seconds = 0;        // stop after this long; 0 = until SIGINT/SIGTERM
};

// False with a message in error on bad input; help set for --help.
bool parseOptions(int argc, char** argv, Options& out, std::string& error, bool& help);
const char* usageText();

} // namespace orv::picosim
