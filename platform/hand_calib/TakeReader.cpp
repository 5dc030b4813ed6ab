/*
 * Turns a take archive into a Take in stages, each relying on the checks of the one before. The
 * file is read whole into memory, the ZIP directory at its end is walked, and each member's
 * checksum and NPY header are verified. The resulting map holds views into the byte buffer, not
 * copies, so the buffer must outlive it. The expected arrays are then matched by name, type, shape
 * and length, and only after that are the samples copied into the Take, which owns its data. An
 * unreadable or malformed archive gives TakeError::File; a well-formed one with the wrong hand or
 * gesture, or without samples, gives TakeError::Data.
 */
#include "TakeReader.h"

#include "Crc32.h"
#include "WireBytes.h"

#include <cstring>
#include <fstream>
#include <map>

namespace orv::handcalib {
namespace {

// 512 MiB, tested before the buffer is allocated so that a huge file cannot claim the memory.
constexpr std::size_t kMaxArchiveBytes = 512u << 20;

using wire::readU16;
using wire::readU32;

// A view of one array: data points into the archive's bytes and is valid only as long as they are.
// An empty shape is a scalar.
struct Npy {
    std::string descr;
    std::vector<std::size_t> shape;
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

// Always false, so a bool function can report and return in one statement. A null error drops the
// text.
bool fail(std::string* error, const std::string& text)
{
    if (error)
        *error = text;
    return false;
}

// "'key': value" inside the header dictionary.
std::string headerField(const std::string& header, const std::string& key)
{
    const std::string tag = "'" + key + "':";
    const std::size_t at = header.find(tag);
    if (at == std::string::npos)
        return {};
    std::size_t p = at + tag.size();
    while (p < header.size() && header[p] == ' ')
        ++p;
    if (p >= header.size())
        return {};
    // A quoted value is returned without its quotes.
    if (header[p] == '\'') {
        const std::size_t end = header.find('\'', p + 1);
        return end == std::string::npos ? std::string() : header.substr(p + 1, end - p - 1);
    }
    // A tuple is taken up to its closing parenthesis, since its commas would otherwise end it
    // early: "(120, 5, 3)" comes back whole.
    if (header[p] == '(') {
        const std::size_t end = header.find(')', p);
        return end == std::string::npos ? std::string() : header.substr(p, end - p + 1);
    }
    const std::size_t end = header.find_first_of(",}", p);
    return end == std::string::npos ? std::string() : header.substr(p, end - p);
}

// Reads a Python tuple: "(120, 5, 3)" gives {120, 5, 3}, "(120,)" gives {120} and "()" gives an
// empty shape, which is valid.
bool parseShape(const std::string& text, std::vector<std::size_t>* shape)
{
    if (text.size() < 2 || text.front() != '(' || text.back() != ')')
        return false;
    shape->clear();
    std::size_t p = 1;
    while (p < text.size() - 1) {
        while (p < text.size() - 1 && (text[p] == ' ' || text[p] == ','))
            ++p;
        if (p >= text.size() - 1)
            break;
        std::size_t v = 0;
        int digits = 0;
        while (p < text.size() - 1 && text[p] >= '0' && text[p] <= '9') {
            v = v * 10 + std::size_t(text[p] - '0');
            // At most nine digits, so a dimension stays below 1e9 and v cannot overflow.
            if (++digits > 9)
                return false;
            ++p;
        }
        // A character that is neither digit, space nor comma ends the parse here; without this the
        // loop would never advance.
        if (digits == 0)
            return false;
        shape->push_back(v);
    }
    return shape->size() <= 4;
}

bool parseNpy(const std::uint8_t* p, std::size_t n, Npy* out, std::string* error)
{
    static const std::uint8_t kMagic[6] = {0x93, 'N', 'U', 'M', 'P', 'Y'};
    // Ten bytes are the fixed start: six of magic, two of version and two of header length. They
    // must be present before any is read.
    if (n < 10 || std::memcmp(p, kMagic, 6) != 0)
        return fail(error, "NPY 头无效");
    // Major version 1 is the one with a two-byte header length, which the next read depends on.
    if (p[6] != 1)
        return fail(error, "NPY 版本不受支持");
    const std::size_t headerLen = readU16(p + 8);
    if (10 + headerLen > n)
        return fail(error, "NPY 头越界");
    const std::string header(reinterpret_cast<const char*>(p + 10), headerLen);
    out->descr = headerField(header, "descr");
    // The samples are later copied as one block with the last index running fastest, so column
    // order would scramble them.
    if (headerField(header, "fortran_order") != "False")
        return fail(error, "NPY 不支持 fortran_order");
    if (!parseShape(headerField(header, "shape"), &out->shape))
        return fail(error, "NPY 形状无效");
    out->data = p + 10 + headerLen;
    out->size = n - 10 - headerLen;
    return true;
}

std::size_t itemSize(const std::string& descr)
{
    if (descr == "<i8" || descr == "<f8")
        return 8;
    if (descr == "<i4")
        return 4;
    if (descr == "<i2")
        return 2;
    if (descr == "|u1")
        return 1;
    // Fixed-length byte strings carry their length in the type: "|S32" gives 32.
    if (descr.size() > 2 && descr[0] == '|' && descr[1] == 'S')
        return std::size_t(std::atoi(descr.c_str() + 2));
    return 0;
}

// The member with the expected type and shape (count 0 in the shape = any, taken from the data).
bool member(const std::map<std::string, Npy>& members, const std::string& name, const std::string& descr,
            const std::vector<std::size_t>& shape, const Npy** out, std::string* error)
{
    const auto it = members.find(name);
    if (it == members.end())
        return fail(error, "缺少 " + name);
    const Npy& npy = it->second;
    // Both are compared exactly, which is why parseTake takes the sample count from the timestamps
    // first and puts it into the shapes it asks for.
    if (npy.descr != descr || npy.shape != shape)
        return fail(error, name + " 类型或形状不符");
    // Starting at 1 makes an empty shape one element, so a scalar "|S32" must hold exactly 32
    // bytes.
    std::size_t elements = 1;
    for (std::size_t d : shape)
        elements *= d;
    if (elements * itemSize(descr) != npy.size)
        return fail(error, name + " 数据长度不符");
    *out = &npy;
    return true;
}

// NumPy pads short strings with zero bytes; a text that fills the whole field has no terminator at
// all.
std::string fixedText(const Npy& npy)
{
    std::string s(reinterpret_cast<const char*>(npy.data), npy.size);
    const std::size_t zero = s.find('\0');
    return zero == std::string::npos ? s : s.substr(0, zero);
}

// Every entry has to be a stored, intact NPY array, even one parseTake never asks for; a single
// bad entry fails the archive. When a name occurs twice, the later entry wins.
bool readMembers(const std::vector<std::uint8_t>& bytes, std::map<std::string, Npy>* members, std::string* error)
{
    const std::size_t n = bytes.size();
    if (n < 22)
        return fail(error, "文件过短");
    // End of central directory: no comments are written, but search the tail anyway.
    std::size_t eocd = std::string::npos;
    // The record is 22 bytes plus a comment of up to 0xFFFF. Starting 22 bytes from the end keeps
    // its fixed fields inside the file.
    for (std::size_t back = 22; back <= n && back <= 22 + 0xFFFF; ++back) {
        const std::size_t at = n - back;
        if (readU32(&bytes[at]) == 0x06054b50u) {
            eocd = at;
            break;
        }
    }
    if (eocd == std::string::npos)
        return fail(error, "缺少 ZIP 目录");
    const std::size_t entries = readU16(&bytes[eocd + 10]);
    const std::size_t dirSize = readU32(&bytes[eocd + 12]);
    const std::size_t dirOffset = readU32(&bytes[eocd + 16]);
    // The offset is tested first so that the unsigned subtraction cannot wrap. The directory must
    // end at or before the end record.
    if (dirOffset > eocd || dirSize > eocd - dirOffset)
        return fail(error, "ZIP 目录越界");
    std::size_t p = dirOffset;
    for (std::size_t e = 0; e < entries; ++e) {
        // 46 bytes are the fixed part of an entry, followed by name, extra field and comment,
        // whose lengths are checked below before the name is read.
        if (p + 46 > dirOffset + dirSize || readU32(&bytes[p]) != 0x02014b50u)
            return fail(error, "ZIP 目录项损坏");
        const std::uint16_t method = readU16(&bytes[p + 10]);
        const std::uint32_t crc = readU32(&bytes[p + 16]);
        const std::size_t packed = readU32(&bytes[p + 20]);
        const std::size_t size = readU32(&bytes[p + 24]);
        const std::size_t nameLen = readU16(&bytes[p + 28]);
        const std::size_t extraLen = readU16(&bytes[p + 30]);
        const std::size_t commentLen = readU16(&bytes[p + 32]);
        const std::size_t local = readU32(&bytes[p + 42]);
        if (p + 46 + nameLen + extraLen + commentLen > dirOffset + dirSize)
            return fail(error, "ZIP 目录项越界");
        const std::string name(reinterpret_cast<const char*>(&bytes[p + 46]), nameLen);
        p += 46 + nameLen + extraLen + commentLen;
        // Method 0 means stored. The data can then be used in place, with no unpacking.
        if (method != 0 || packed != size)
            return fail(error, name + " 不是未压缩成员");
        // The local header's fixed 30 bytes must lie before the directory; the order of the tests
        // again prevents a wrap.
        if (local > dirOffset || dirOffset - local < 30 || readU32(&bytes[local]) != 0x04034b50u)
            return fail(error, name + " 本地头损坏");
        // The local header's extra field may differ in length from the directory's, so the data
        // start comes from the local lengths: a name of 8 and an extra of 20 put it 58 bytes after
        // the header.
        const std::size_t localName = readU16(&bytes[local + 26]);
        const std::size_t localExtra = readU16(&bytes[local + 28]);
        const std::size_t dataAt = local + 30 + localName + localExtra;
        if (dataAt > dirOffset || size > dirOffset - dataAt)
            return fail(error, name + " 数据越界");
        if ((wire::frameCrc32(&bytes[dataAt], size, 0xFFFFFFFFu) ^ 0xFFFFFFFFu) != crc)
            return fail(error, name + " 校验失败");
        Npy npy;
        std::string why;
        if (!parseNpy(&bytes[dataAt], size, &npy, &why))
            return fail(error, name + ": " + why);
        (*members)[name] = npy;
    }
    return true;
}

} // namespace

TakeError parseTake(const std::vector<std::uint8_t>& bytes, const std::string& side, const std::string& gesture,
                    Take* out, std::string* error)
{
    std::map<std::string, Npy> members;
    std::string why;
    if (!readMembers(bytes, &members, &why)) {
        fail(error, "标定数据损坏：" + why);
        return TakeError::File;
    }
    const Npy *schema, *hand, *name, *mono, *pos, *quat;
    if (!member(members, "schema_version.npy", "<i8", {}, &schema, &why)
        || !member(members, "hand.npy", "|S32", {}, &hand, &why)
        || !member(members, "gesture.npy", "|S32", {}, &name, &why)) {
        fail(error, "标定数据损坏：" + why);
        return TakeError::File;
    }
    const auto monoIt = members.find("monotonic_ns.npy");
    // A missing or not one-dimensional timestamp array gives 0 here and is then refused by the
    // member check below. With n = 120 the positions must hold 120 * 5 * 3 * 8 = 14400 bytes.
    const std::size_t n = monoIt != members.end() && monoIt->second.shape.size() == 1 ? monoIt->second.shape[0] : 0;
    if (!member(members, "monotonic_ns.npy", "<i8", {n}, &mono, &why)
        || !member(members, "coil_pos_mm.npy", "<f8", {n, 5, 3}, &pos, &why)
        || !member(members, "coil_quat_xyzw.npy", "<f8", {n, 5, 4}, &quat, &why)) {
        fail(error, "标定数据损坏：" + why);
        return TakeError::File;
    }
    std::int64_t version = 0;
    // An array may start at any byte offset in the archive, so values are copied out instead of
    // read through a cast pointer.
    std::memcpy(&version, schema->data, 8);
    if (version != 2) {
        fail(error, "标定数据版本不受支持");
        return TakeError::File;
    }
    // These two are set before the checks below, so after a Data error out already holds the
    // archive's hand and gesture while its samples are unchanged.
    out->hand = fixedText(*hand);
    out->gesture = fixedText(*name);
    if (out->hand != side) {
        fail(error, "标定数据属于另一只手：" + out->hand);
        return TakeError::Data;
    }
    if (out->gesture != gesture) {
        fail(error, "标定数据动作不符：应为 " + gesture + "，实为 " + out->gesture);
        return TakeError::Data;
    }
    if (n == 0) {
        fail(error, "标定数据没有样本：" + gesture);
        return TakeError::Data;
    }
    out->count = n;
    out->monotonicNs.resize(n);
    // member() has matched the byte lengths to n, so these copies stay inside the archive's bytes.
    std::memcpy(out->monotonicNs.data(), mono->data, n * 8);
    out->coilPosMm.resize(n * 15);
    std::memcpy(out->coilPosMm.data(), pos->data, n * 15 * 8);
    out->coilQuatXyzw.resize(n * 20);
    std::memcpy(out->coilQuatXyzw.data(), quat->data, n * 20 * 8);
    return TakeError::None;
}

TakeError readTake(const std::string& path, const std::string& side, const std::string& gesture, Take* out,
                   std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail(error, "无法打开标定数据：" + path);
        return TakeError::File;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    // tellg gives -1 on failure, so the sign is tested before the cast to an unsigned size.
    if (size < 0 || std::size_t(size) > kMaxArchiveBytes) {
        fail(error, "标定数据大小异常：" + path);
        return TakeError::File;
    }
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    // A read that comes up short, as when the file shrank after it was measured, fails here
    // instead of leaving zeros in the buffer's tail.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) {
        fail(error, "读取标定数据失败：" + path);
        return TakeError::File;
    }
    return parseTake(bytes, side, gesture, out, error);
}

} // namespace orv::handcalib
