// Incremental reader of command frames from a byte stream: resynchronises on
// the next AA 55 pair, treats a length of 0xFFF8 or more as a false sync and
// skips frames with a bad CRC or another command. Pure, no Qt; one owner thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv {

class CommandFrameScanner {
public:
    explicit CommandFrameScanner(std::uint16_t expectedCommand);

    void append(std::span<const std::uint8_t> bytes);

    // True with the whole frame (header, payload, CRC) in *outFrame when a
    // frame of the expected command with a good CRC is complete. False means
    // "not yet": more bytes are needed.
    bool next(std::vector<std::uint8_t>* outFrame);

    std::size_t bufferedBytes() const { return m_buffer.size(); }
    // What was thrown away so far, for diagnostics and tests.
    int skippedBadCrc() const { return m_skippedBadCrc; }
    // Bad-CRC frames that carried the expected command: replies that did come,
    // damaged, as opposed to no reply at all.
    int badCrcReplies() const { return m_badCrcReplies; }
    int skippedOtherCommand() const { return m_skippedOtherCommand; }
    int falseSyncs() const { return m_falseSyncs; }

private:
    std::uint16_t m_expected;
    std::vector<std::uint8_t> m_buffer;
    int m_skippedBadCrc = 0;
    int m_badCrcReplies = 0;
    int m_skippedOtherCommand = 0;
    int m_falseSyncs = 0;
};

} // namespace orv
