#include "RecordNumberText.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace orv {

void appendFixed(QByteArray& out, double v, int decimals)
{
    if (std::isnan(v)) {
        out.append("nan");
        return;
    }
    char buf[400];   // enough for any double in fixed notation
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    if (res.ec != std::errc()) {
        out.append(std::signbit(v) ? "-inf" : "inf");
        return;
    }
    out.append(buf, int(res.ptr - buf));
}

void appendInt(QByteArray& out, std::int64_t v)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, int(res.ptr - buf));
}

void appendUInt(QByteArray& out, std::uint64_t v)
{
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, int(res.ptr - buf));
}

bool parseUInt64Field(std::string_view field, std::uint64_t* out)
{
    if (field.empty() || field.front() < '0' || field.front() > '9')
        return false;
    std::uint64_t v = 0;
    const auto res = std::from_chars(field.data(), field.data() + field.size(), v);
    if (res.ec != std::errc() || res.ptr != field.data() + field.size())
        return false;
    *out = v;
    return true;
}

bool parseInt32Field(std::string_view field, std::int32_t* out)
{
    if (field.empty())
        return false;
    const std::size_t digits = field.front() == '-' ? 1 : 0;
    if (field.size() <= digits || field[digits] < '0' || field[digits] > '9')
        return false;
    std::int32_t v = 0;
    const auto res = std::from_chars(field.data(), field.data() + field.size(), v);
    if (res.ec != std::errc() || res.ptr != field.data() + field.size())
        return false;
    *out = v;
    return true;
}

bool parseDoubleField(std::string_view field, double* out)
{
    if (field.empty())
        return false;
    const char* first = field.data();
    const char* last = first + field.size();
    // from_chars takes no leading '+'; accept it as printf-style text may carry one.
    if (*first == '+')
        ++first;
    if (first == last)
        return false;
    // Only decimal digits or a point may start the number (no "inf", no "0x").
    if (!((*first >= '0' && *first <= '9') || *first == '.' || *first == '-'))
        return false;
    double v = 0;
    const auto res = std::from_chars(first, last, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != last || !std::isfinite(v))
        return false;
    *out = v;
    return true;
}

bool isNanField(std::string_view field)
{
    if (field.size() != 3)
        return false;
    auto lower = [](char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    return lower(field[0]) == 'n' && lower(field[1]) == 'a' && lower(field[2]) == 'n';
}

} // namespace orv
