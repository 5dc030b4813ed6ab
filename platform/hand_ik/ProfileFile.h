// The binary calibration profile file ("OVP1"): magic, u32 text length, u32
// CRC-32 of the text (zlib's CRC-32), the UTF-8 text. Reads check every field;
// writes go to a temporary file in the same folder that is synced and renamed
// over the old one. Free functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orv::handik {

inline constexpr std::size_t kProfileHeaderSize = 12;
inline constexpr std::size_t kProfileMaxText = 16u << 20;

// The standard CRC-32 (reflected 0xEDB88320, register 0xFFFFFFFF, final XOR).
std::uint32_t textCrc32(std::string_view text);

// The bytes of a profile file holding text.
std::string encodeProfile(std::string_view text);
// 0 and the text, or a negative OV_IK_ERR_* code.
int decodeProfile(std::string_view fileBytes, std::string* text);

// Whole file into bytes; 0 or OV_IK_ERR_OPEN.
int readFileBytes(const char* path, std::string* bytes);
int readProfile(const char* path, std::string* text);
// 0 when written and renamed into place; the old file stays on any failure.
int writeProfile(const char* path, std::string_view text);

} // namespace orv::handik
