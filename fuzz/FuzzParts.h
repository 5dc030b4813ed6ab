// Splitting one fuzz input into several files' worth of bytes, and the join the
// seed generator uses to make such inputs. A part ends at the marker line.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv::fuzz {

inline constexpr std::string_view kPartMarker = "\n=====PART=====\n";

inline std::vector<std::string_view> splitParts(const std::uint8_t* data, std::size_t size, std::size_t maxParts)
{
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < maxParts) {
        const std::size_t at = rest.find(kPartMarker);
        if (at == std::string_view::npos)
            break;
        parts.push_back(rest.substr(0, at));
        rest.remove_prefix(at + kPartMarker.size());
    }
    parts.push_back(rest);
    parts.resize(maxParts);
    return parts;
}

inline std::string joinParts(const std::vector<std::string>& parts)
{
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += kPartMarker;
        out += parts[i];
    }
    return out;
}

} // namespace orv::fuzz
