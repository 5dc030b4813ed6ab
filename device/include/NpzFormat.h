// Byte builders of the take archive: NumPy NPY 1.0 arrays packed into a stored
// (uncompressed) ZIP, i.e. the .npz form numpy.load reads. Pure functions over
// bytes, no Qt, no state; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

using ByteVector = std::vector<std::uint8_t>;

// One archive member while the archive is built.
struct NpzEntry {
    std::string name;                    // member file name, e.g. "seq.npy"
    ByteVector data;                     // the member's NPY bytes
    std::uint32_t localHeaderOffset = 0; // where its local header starts (set by appendLocalEntry)
    std::uint32_t crc32 = 0;             // CRC-32 of data (set by appendLocalEntry)
};

// The ZIP format's CRC-32 (the one zlib computes: reflected 0xEDB88320,
// all-ones start, final inversion). Not the glove link's variant.
std::uint32_t zipCrc32(std::span<const std::uint8_t> bytes);

// "()", "(120,)", "(120, 5, 3)".
std::string npyShapeText(std::span<const std::size_t> shape);
// Complete NPY 1.0 bytes: magic, version, header (padded so the data starts on a
// 16-byte boundary), then the raw element bytes.
ByteVector buildNpy(std::string_view descr, std::span<const std::size_t> shape,
                    std::span<const std::uint8_t> data);
NpzEntry makeNpzEntry(std::string name, std::string_view descr, std::span<const std::size_t> shape,
                      std::span<const std::uint8_t> elements);
// Exactly length bytes: the first bytes of text, zeros after them.
ByteVector fixedBytes(std::span<const std::uint8_t> text, std::size_t length);

// Notes the entry's offset and CRC, then appends its local header, name and data.
void appendLocalEntry(ByteVector& archive, NpzEntry& entry);
void appendCentralHeader(ByteVector& archive, const NpzEntry& entry);
void appendEndOfCentralDirectory(ByteVector& archive, std::uint16_t entryCount,
                                 std::uint32_t centralSize, std::uint32_t centralOffset);
// The whole archive: local entries in order, central directory, end record.
ByteVector buildStoredZip(std::vector<NpzEntry>& entries);

} // namespace orv
