// The text of a 96-bit board or node serial (three 32-bit words): what the
// parameter cache, the raw dumps and the about dialog show. Pure, any thread.
#pragma once

#include <QString>

#include <cstdint>

namespace orv {

// Three words in order, each 8 upper-case hex digits: 24 characters.
QString formatSerialHex(std::uint32_t word0, std::uint32_t word1, std::uint32_t word2);
QString formatSerialHex(const std::uint32_t (&words)[3]);
bool isZeroSerial(const std::uint32_t (&words)[3]);

} // namespace orv
