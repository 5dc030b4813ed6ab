// Small locale-independent text helpers for the runtime's info and error
// lines. Pure functions; any thread.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

namespace orvelle_magsensor::detail {

inline std::string fixedText(double value, int decimals)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
}

// Three words, each as 8 upper-case hex digits: the glove's serial text.
inline std::string serialText(const std::uint32_t words[3])
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(24);
    for (int w = 0; w < 3; ++w)
        for (int shift = 28; shift >= 0; shift -= 4)
            out.push_back(kHex[(words[w] >> shift) & 0xFu]);
    return out;
}

} // namespace orvelle_magsensor::detail
