// Splits what the host writes to the glove into ASCII command lines and command
// frames. Keeps partial input across calls and resynchronises on garbage.
// Pure C++, owned by the engine's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::glovesim {

struct HostMessage {
    enum class Kind { Ascii, Frame, BadCrcFrame };
    Kind kind = Kind::Ascii;
    std::string text;                  // Ascii: the line without its terminator
    std::uint16_t command = 0;         // frames
    std::vector<std::uint8_t> payload; // frames
};

class HostByteParser {
public:
    // Longest request payload taken for a real frame; longer lengths are false syncs.
    static constexpr std::size_t kMaxRequestPayload = 1024;
    static constexpr std::size_t kMaxLine = 128;

    void push(std::span<const std::uint8_t> bytes, std::vector<HostMessage>& out);
    // Forgets an incomplete line or frame (the host went quiet in the middle of one).
    void dropPartial();
    bool hasPartial() const { return !m_pending.empty(); }
    std::uint64_t skippedBytes() const { return m_skipped; }

private:
    // Looks at the front of `buf`; returns bytes consumed, 0 to wait for more.
    std::size_t step(std::span<const std::uint8_t> buf, std::vector<HostMessage>& out);

    std::vector<std::uint8_t> m_pending;
    std::uint64_t m_skipped = 0;
};

} // namespace orv::glovesim
