/*
 * Walks the arguments once from left to right and writes each accepted value straight into the
 * caller's Options, so a repeated option takes its last value and one not given keeps its default.
 * The first bad argument ends the walk with a message; options before it have already been stored.
 */
#include "PicoSimOptions.h"

#include <cstdlib>
#include <cstring>

namespace orv::picosim {

namespace {

// Accepts the text only if strtod consumes all of it: "90" passes, "90x" and an empty string fail.
bool number(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end && end != text && *end == '\0';
}

} // namespace

const char* usageText()
{
    return "usage: orvelle-pico-sim [--host ADDR] [--port N] [--rate HZ] [--records 30|32]\n"
           "                        [--bad-crc] [--wrong-size] [--seconds S]\n"
           "Sends the headset's pose datagrams of a standing person moving head and arms.\n";
}

bool parseOptions(int argc, char** argv, Options& out, std::string& error, bool& help)
{
    help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the argument after the option. The index moves on only when it parses, so the loop
        // then skips the value.
        auto value = [&](double& v) {
            if (i + 1 >= argc || !number(argv[i + 1], v)) {
                error = "missing or bad value for " + arg;
                return false;
            }
            ++i;
            return true;
        };
        double v = 0;
        // Returns at once, so arguments after --help are not checked.
        if (arg == "--help" || arg == "-h") {
            help = true;
            return true;
        } else if (arg == "--host") {
            if (i + 1 >= argc) {
                error = "missing value for --host";
                return false;
            }
            out.host = argv[++i];
        } else if (arg == "--port") {
            // A failed check here replaces any message value() has set with the one for this
            // option.
            if (!value(v) || v < 1 || v > 65535) {
                error = "port must be 1..65535";
                return false;
            }
            out.port = int(v);
        } else if (arg == "--rate") {
            if (!value(v) || v <= 0 || v > 1000) {
                error = "rate must be above 0 and at most 1000 Hz";
                return false;
            }
            out.rateHz = v;
        } else if (arg == "--records") {
            if (!value(v) || (v != 30 && v != 32)) {
                error = "records must be 30 or 32";
                return false;
            }
            out.records = int(v);
        } else if (arg == "--bad-crc") {
            out.badCrc = true;
        } else if (arg == "--wrong-size") {
            out.wrongSize = true;
        } else if (arg == "--seconds") {
            if (!value(v) || v < 0) {
                error = "seconds must be 0 or more";
                return false;
            }
            out.seconds = v;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

} // namespace orv::picosim
