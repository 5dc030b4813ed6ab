// Turns the compiler's __DATE__ ("Dec  6 2026") and __TIME__ ("22:30:05") into
// "2026-12-06 22:30:05", the form every version text of the program uses.
// Expand it in the library's own source so the time is that file's compile
// time. Pure constexpr, any thread.
#pragma once

#include <array>

namespace orv::buildstamp {

// 19 characters and a terminating zero.
using Stamp = std::array<char, 20>;

constexpr Stamp isoStamp(const char* date, const char* time)
{
    constexpr const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
    int month = 0;
    for (int m = 0; m < 12; ++m) {
        if (date[0] == kMonths[3 * m] && date[1] == kMonths[3 * m + 1] && date[2] == kMonths[3 * m + 2])
            month = m + 1;
    }
    Stamp s{};
    s[0] = date[7];
    s[1] = date[8];
    s[2] = date[9];
    s[3] = date[10];
    s[4] = '-';
    s[5] = char('0' + month / 10);
    s[6] = char('0' + month % 10);
    s[7] = '-';
    s[8] = date[4] == ' ' ? '0' : date[4];
    s[9] = date[5];
    s[10] = ' ';
    for (int i = 0; i < 8; ++i)
        s[std::size_t(11 + i)] = time[i];
    s[19] = '\0';
    return s;
}

static_assert(isoStamp("Dec  6 2026", "22:30:05")[8] == '0');
static_assert(isoStamp("Feb 16 2025", "01:02:03")[6] == '2');

} // namespace orv::buildstamp
