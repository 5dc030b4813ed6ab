// Glove link replies: the command-frame scanner over a stream cut at arbitrary
// points, then the decoder of the command it was waiting for (version reply,
// TX header, TX chunk, RX parameter reply).
#include "CommandFrame.h"
#include "CommandFrameScanner.h"
#include "ParamDownload.h"
#include "VersionReply.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace {

constexpr std::uint16_t kCommands[] = {orv::kCmdVersionReply, orv::kCmdTxParamHeader, orv::kCmdTxParamChunk,
                                       orv::kCmdRxParamBase, orv::kCmdRxParamBase + 5};

void decodeFrame(std::uint16_t command, std::span<const std::uint8_t> frame)
{
    if (command == orv::kCmdVersionReply) {
        orv::VersionReply reply{};
        orv::decodeVersionReply(orv::CommandFrame::payload(frame), &reply);
    } else if (command == orv::kCmdTxParamHeader) {
        orv::TxParamHeader header;
        if (orv::decodeTxParamHeader(frame, &header))
            (void)orv::txAcceptedMax(header);
    } else if (command >= orv::kCmdRxParamBase) {
        orv::RxParamReply reply;
        if (orv::decodeRxParamReply(frame, &reply)) {
            // The data must lie inside the frame.
            volatile std::uint8_t sum = 0;
            for (std::uint8_t b : reply.data)
                sum = static_cast<std::uint8_t>(sum + b);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint16_t command = kCommands[data[0] % std::size(kCommands)];
    const std::size_t step = 1 + data[1] % 64;   // how the serial reads cut the stream
    std::span<const std::uint8_t> rest(data + 2, size - 2);

    // The pure decoders also take the whole input: the version decoder as a
    // payload, the download decoders as a frame (they check its size themselves).
    if (command == orv::kCmdVersionReply) {
        orv::VersionReply reply{};
        orv::decodeVersionReply(rest, &reply);
    } else {
        decodeFrame(command, rest);
    }

    orv::CommandFrameScanner scanner(command);
    std::vector<std::uint8_t> frame;
    while (!rest.empty()) {
        const std::size_t n = std::min(step, rest.size());
        scanner.append(rest.first(n));
        rest = rest.subspan(n);
        while (scanner.next(&frame)) {
            if (frame.size() < orv::CommandFrame::kOverhead
                || frame.size() != orv::CommandFrame::payloadLength(frame) + orv::CommandFrame::kOverhead
                || orv::CommandFrame::command(frame) != command)
                __builtin_trap();   // the scanner handed out a frame it should have skipped
            decodeFrame(command, frame);
        }
    }
    return 0;
}
