// Number text of the recording files, written and read without the locale:
// a comma-decimal locale must not change a single byte of a session.
// Free functions without state; safe on any thread.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <string_view>

namespace orv {

// Appends v as printf "%.*f" would in the C locale ("nan" for NaN).
void appendFixed(QByteArray& out, double v, int decimals);
void appendInt(QByteArray& out, std::int64_t v);

// Writes float v at out as appendFixed(out, double(v), 6) would and returns
// the end; at most kMaxFixed6Bytes are written. The recorder's hot path:
// exact integer rounding instead of a general formatter per number.
inline constexpr int kMaxFixed6Bytes = 48;
char* writeFixed6(char* out, float v);
char* writeUInt(char* out, std::uint64_t v);   // at most 20 bytes
char* writeInt(char* out, std::int64_t v);     // at most 20 bytes
void appendUInt(QByteArray& out, std::uint64_t v);

// Whole-field parsers: no blanks, no trailing characters.
// A non-empty run of decimal digits.
bool parseUInt64Field(std::string_view field, std::uint64_t* out);
// Optional '-' then decimal digits, within int32.
bool parseInt32Field(std::string_view field, std::int32_t* out);
// A finite decimal floating-point number (optional sign, digits, point,
// exponent). "nan" is not accepted here; callers decide what it means.
bool parseDoubleField(std::string_view field, double* out);
// "nan" in any letter case.
bool isNanField(std::string_view field);

} // namespace orv
