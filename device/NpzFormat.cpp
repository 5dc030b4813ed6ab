/*
 * Builds NumPy .npy payloads in memory and packs them uncompressed into a ZIP archive, the layout
 * of an .npz file. makeNpzEntry puts a .npy header before raw element bytes, and buildStoredZip
 * then writes local entries, central directory and end record in that order. The entries carry
 * state between the passes: writing a local entry records its offset and CRC, which its central
 * header needs. Sizes and offsets are 32-bit and counts 16-bit, so an archive must stay below the
 * ZIP64 limits.
 */
#include "NpzFormat.h"

#include "Crc32.h"
#include "WireBytes.h"

namespace orv {

namespace {

using wire::appendU16;
using wire::appendU32;

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndOfCentralSignature = 0x06054b50;
constexpr std::uint16_t kZipVersion = 20; // 2.0: stored members, no ZIP64
constexpr std::size_t kNpyPreambleSize = 10; // magic 6, version 2, header length 2

void appendBytes(ByteVector& out, std::span<const std::uint8_t> bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void appendText(ByteVector& out, std::string_view text)
{
    out.insert(out.end(), text.begin(), text.end());
}

} // namespace

std::uint32_t zipCrc32(std::span<const std::uint8_t> bytes)
{
    // The link's table-driven CRC with an all-ones start and a final inversion.
    return wire::frameCrc32(bytes, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

// Writes the shape as a Python tuple: no dimensions give (), {3} gives (3,) and {2, 3} gives (2,
// 3). The comma after a single dimension is what makes it a tuple; (3) would be read as a plain
// integer.
std::string npyShapeText(std::span<const std::size_t> shape)
{
    std::string s = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0)
            s += ", ";
        s += std::to_string(shape[i]);
    }
    if (shape.size() == 1)
        s += ',';
    s += ')';
    return s;
}

// descr goes between the quotes unchanged, so it must be a simple type string such as <f4. The
// caller must supply data bytes that agree with descr and shape.
ByteVector buildNpy(std::string_view descr, std::span<const std::size_t> shape,
                    std::span<const std::uint8_t> data)
{
    std::string header = "{'descr': '";
    header += descr;
    header += "', 'fortran_order': False, 'shape': ";
    header += npyShapeText(shape);
    header += ", }";
    // Pad so that preamble + header (with its line feed) fills whole 16-byte blocks.
    while ((header.size() - 5) % 16 != 0)
        header += ' ';
    // With descr <f4 and shape (3,) the text is 57 characters; 12 spaces bring it to 69, the line
    // feed makes 70, and the 10 preamble bytes complete 80, five blocks.
    header += '\n';

    ByteVector out;
    out.reserve(kNpyPreambleSize + header.size() + data.size());
    out.push_back(0x93);
    appendText(out, "NUMPY");
    out.push_back(1); // major
    out.push_back(0); // minor
    // Version 1.0 has a two-byte length field, which counts the padding and line feed too, so the
    // header must stay under 65536 bytes.
    appendU16(out, static_cast<std::uint16_t>(header.size()));
    appendText(out, header);
    appendBytes(out, data);
    return out;
}

NpzEntry makeNpzEntry(std::string name, std::string_view descr, std::span<const std::size_t> shape,
                      std::span<const std::uint8_t> elements)
{
    NpzEntry e;
    e.name = std::move(name);
    e.data = buildNpy(descr, shape, elements);
    return e; // offset and CRC are noted when the entry goes into the archive
}

// Fits text to a fixed-width field: length 4 turns ab into a, b, 0, 0, while abcdef becomes abcd
// with no terminating zero.
ByteVector fixedBytes(std::span<const std::uint8_t> text, std::size_t length)
{
    ByteVector out(length, 0);
    const std::size_t n = text.size() < length ? text.size() : length;
    for (std::size_t i = 0; i < n; ++i)
        out[i] = text[i];
    return out;
}

void appendLocalEntry(ByteVector& archive, NpzEntry& entry)
{
    // Taken before anything is appended, because the central directory must point at this header's
    // signature.
    entry.localHeaderOffset = static_cast<std::uint32_t>(archive.size());
    entry.crc32 = zipCrc32(entry.data);
    const auto size = static_cast<std::uint32_t>(entry.data.size());
    appendU32(archive, kLocalHeaderSignature);
    appendU16(archive, kZipVersion); // version needed to extract
    appendU16(archive, 0);           // flags
    appendU16(archive, 0);           // method: stored
    appendU16(archive, 0);           // modification time
    appendU16(archive, 0);           // modification date
    appendU32(archive, entry.crc32);
    appendU32(archive, size);        // compressed
    appendU32(archive, size);        // uncompressed
    appendU16(archive, static_cast<std::uint16_t>(entry.name.size()));
    appendU16(archive, 0);           // extra field length
    appendText(archive, entry.name);
    appendBytes(archive, entry.data);
}

void appendCentralHeader(ByteVector& archive, const NpzEntry& entry)
{
    const auto size = static_cast<std::uint32_t>(entry.data.size());
    appendU32(archive, kCentralHeaderSignature);
    appendU16(archive, kZipVersion); // version made by
    appendU16(archive, kZipVersion); // version needed to extract
    appendU16(archive, 0);           // flags
    appendU16(archive, 0);           // method: stored
    appendU16(archive, 0);           // modification time
    appendU16(archive, 0);           // modification date
    appendU32(archive, entry.crc32);
    appendU32(archive, size);
    appendU32(archive, size);
    appendU16(archive, static_cast<std::uint16_t>(entry.name.size()));
    appendU16(archive, 0);           // extra field length
    appendU16(archive, 0);           // comment length
    appendU16(archive, 0);           // disk number start
    appendU16(archive, 0);           // internal attributes
    appendU32(archive, 0);           // external attributes
    appendU32(archive, entry.localHeaderOffset);
    appendText(archive, entry.name);
}

void appendEndOfCentralDirectory(ByteVector& archive, std::uint16_t entryCount,
                                 std::uint32_t centralSize, std::uint32_t centralOffset)
{
    appendU32(archive, kEndOfCentralSignature);
    appendU16(archive, 0); // this disk
    appendU16(archive, 0); // disk with the central directory
    appendU16(archive, entryCount);
    appendU16(archive, entryCount);
    appendU32(archive, centralSize);
    appendU32(archive, centralOffset);
    appendU16(archive, 0); // comment length
}

ByteVector buildStoredZip(std::vector<NpzEntry>& entries)
{
    // 22 bytes for the end record, then per entry 30 for the local header, 46 for the central one
    // and the name twice. One entry a.npy with 80 data bytes gives 22 + 30 + 46 + 10 + 80 = 188.
    std::size_t total = 22;
    for (const NpzEntry& e : entries)
        total += 30 + 46 + 2 * e.name.size() + e.data.size();
    ByteVector archive;
    archive.reserve(total);
    for (NpzEntry& e : entries)
        appendLocalEntry(archive, e);
    // Must be read after the last local entry and before the first central header. In the 188-byte
    // example it is 30 + 5 + 80 = 115, and the central size is 46 + 5 = 51.
    const auto centralOffset = static_cast<std::uint32_t>(archive.size());
    for (const NpzEntry& e : entries)
        appendCentralHeader(archive, e);
    const auto centralSize = static_cast<std::uint32_t>(archive.size() - centralOffset);
    appendEndOfCentralDirectory(archive, static_cast<std::uint16_t>(entries.size()), centralSize,
                                centralOffset);
    return archive;
}

} // namespace orv
