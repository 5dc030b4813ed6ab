// What the status panel shows of one glove's sample stream (silence, CRC
// errors and resyncs per second); a plain value that travels queued from the
// hand worker's thread to the GUI thread.
#pragma once

#include <QMetaType>

#include <cstdint>

namespace orv {

// A stream without a sample for this long counts as stalled.
inline constexpr std::int64_t kStreamStallNs = 1'000'000'000;

struct StreamHealth {
    bool stalled = false;             // no sample for a second while streaming
    std::int32_t crcErrorsPerSec = 0; // packets with a bad CRC, over the last second
    std::int32_t resyncsPerSec = 0;   // times the decoder searched for the next packet

    bool operator==(const StreamHealth&) const = default;
};

// Registers "orv::StreamHealth" for queued signals; safe to call more than once.
void registerStreamHealthMetaType();

} // namespace orv

Q_DECLARE_METATYPE(orv::StreamHealth)
