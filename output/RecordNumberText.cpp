/*
 * Converts numbers to text and back with std::to_chars and std::from_chars, which ignore the
 * locale. The append functions grow a QByteArray, while the write functions put bytes straight
 * into the caller's buffer and return the new end, without a terminator. The parsers accept a
 * field only when the conversion consumes it to its last character, and they leave *out untouched
 * on failure.
 */
#include "RecordNumberText.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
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

char* writeUInt(char* out, std::uint64_t v)
{
    // The largest value, 18446744073709551615, has exactly 20 digits, so the result needs no error
    // check.
    return std::to_chars(out, out + 20, v).ptr;
}

char* writeInt(char* out, std::int64_t v)
{
    // The longest case is the minimum value: a sign and 19 digits.
    return std::to_chars(out, out + 20, v).ptr;
}

// The caller must provide kMaxFixed6Bytes of room: the largest float has 39 integer digits, which
// with sign, point and six decimals makes 47 bytes.
char* writeFixed6(char* out, float v)
{
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const int biased = int((bits >> 23) & 0xFF);
    const std::uint32_t fraction = bits & 0x7FFFFF;
    if (biased == 0xFF) {   // nan or inf: the general path
        if (fraction != 0) {
            std::memcpy(out, "nan", 3);
            return out + 3;
        }
        const char* text = (bits >> 31) ? "-inf" : "inf";
        const std::size_t n = std::strlen(text);
        std::memcpy(out, text, n);
        return out + n;
    }
    // |v| = m * 2^e exactly; |v| * 10^6 rounded half to even, as printf does.
    const std::uint64_t m = biased == 0 ? fraction : (fraction | 0x800000u);
    // Subnormals lack the implicit leading bit and share the exponent -149; otherwise the bias 127
    // and the 23 fraction bits held in m are taken off. For 1.0 this gives m = 2^23 and e = -23.
    const int e = biased == 0 ? -149 : biased - 150;
    if (e > 19) {   // beyond 64-bit integer arithmetic; rare, never a hand pose
        const auto res = std::to_chars(out, out + kMaxFixed6Bytes, double(v), std::chars_format::fixed, 6);
        return res.ptr;
    }
    std::uint64_t q;
    const std::uint64_t p = m * 1'000'000u;   // < 2^44
    if (e >= 0) {
        q = p << e;   // < 2^63
    } else if (-e >= 64) {
        // Kept apart because shifting a 64-bit value by 64 or more is undefined.
        q = 0;        // below half a unit of the last place
    } else {
        const int s = -e;
        // q is the count of whole millionths and rem the part shifted out. 0.0078125 is 7812.5
        // millionths, an exact tie with q even, so it stays 7812; 0.0234375 is 23437.5, where q is
        // odd and goes up to 23438.
        q = p >> s;
        const std::uint64_t rem = p & ((std::uint64_t(1) << s) - 1);
        const std::uint64_t half = std::uint64_t(1) << (s - 1);
        if (rem > half || (rem == half && (q & 1)))
            ++q;
    }
    // Taken from the sign bit and not from q, so -0.0 and tiny negatives come out as "-0.000000",
    // as printf writes them.
    if (bits >> 31)
        *out++ = '-';
    if (q < 1'000'000u) {   // most pose values: no integer digits to convert
        *out++ = '0';
    } else {
        out = std::to_chars(out, out + 20, q / 1'000'000u).ptr;
    }
    *out++ = '.';
    static constexpr char kPairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                     "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                     "8081828384858687888990919293949596979899";
    std::uint32_t frac = std::uint32_t(q % 1'000'000u);
    // Fills the six decimals from the right, two digits at a time, which also supplies the leading
    // zeros: 7812 puts "12" at 4, "78" at 2 and "00" at 0.
    for (int i = 4; i >= 0; i -= 2) {
        std::memcpy(out + i, kPairs + 2 * (frac % 100), 2);
        frac /= 100;
    }
    return out + 6;
}

bool parseUInt64Field(std::string_view field, std::uint64_t* out)
{
    if (field.empty() || field.front() < '0' || field.front() > '9')
        return false;
    std::uint64_t v = 0;
    const auto res = std::from_chars(field.data(), field.data() + field.size(), v);
    // Values beyond 64 bits fail through ec, trailing characters such as in "12 " through ptr.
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
    // "-inf" passes the first-character check because of its '-', so isfinite has to reject it
    // here; "1e999" fails through ec.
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
