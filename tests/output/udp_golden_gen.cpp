// Writes the five datagram kinds, built from the shared fixture, as files into
// the folder given on the command line, for decode_datagrams.py to check with
// its own decoder. Prints nothing on success; exit code 1 on any failure.
#include "OutputFrame.h"
#include "UdpDatagrams.h"
#include "udp_datagram_fixture.h"

#include <array>
#include <cstdio>
#include <string>

using namespace orv;

namespace {

bool writeFile(const std::string& path, const std::uint8_t* data, std::size_t n)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = std::fwrite(data, 1, n, f) == n;
    // The close comes first in the condition so the file is closed even after a short write. Its
    // result counts too, because buffered data may only reach the disk at that point.
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 1;
    }
    // The folder must already exist, since opening a file for writing does not create directories.
    const std::string dir = argv[1];
    struct Item { const char* name; int mode; int hand; bool paced; };
    // Each name spells out its row's mode, hand (0 is left) and sending kind, so change them
    // together.
    const Item items[] = {
        {"mode0_left_direct.bin", 0, 0, false},
        {"mode4_right_direct.bin", 4, 1, false},
        {"mode1_left_paced.bin", 1, 0, true},
        {"mode1_right_direct.bin", 1, 1, false},
        {"mode3_left_direct.bin", 3, 0, false},
        {"mode3_right_paced.bin", 3, 1, true},
    };
    std::array<std::uint8_t, kMaxDatagramBytes> buf{};
    for (const Item& it : items) {
        const HandFrameSnapshot snap = testfix::datagramSnapshot(it.hand);
        OutputFrame frame;
        if (it.mode == 1)
            frame = makeRootRelativeFrame(snap, kCoordModeInertial);
        else if (it.mode == 3)
            frame = toForearmRelativeFrame(snap, kCoordModeInertial);
        else
            frame = makeOutputFrame(snap);
        const std::size_t n = encodeHandDatagram(it.mode, frame, it.paced, buf);
        // The size is tested first, so a refused frame leaves no empty file. Only n bytes are
        // written, which keeps leftovers of a longer datagram out. Files from earlier rows remain
        // after a failure.
        if (n == 0 || !writeFile(dir + "/" + it.name, buf.data(), n)) {
            std::fprintf(stderr, "failed: %s\n", it.name);
            return 1;
        }
    }
    // The body has its own encoder and stays outside the table, because the hand encoder returns 0
    // for mode 2.
    const std::size_t n = encodeBodyDatagram(testfix::datagramBody(), buf);
    if (n == 0 || !writeFile(dir + "/mode2_body.bin", buf.data(), n)) {
        std::fprintf(stderr, "failed: mode2_body.bin\n");
        return 1;
    }
    return 0;
}
