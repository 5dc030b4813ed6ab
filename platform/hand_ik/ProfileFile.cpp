// Reading and atomic writing of the "OVP1" calibration profile file.
#include "ProfileFile.h"

#include "Crc32.h"
#include "WireBytes.h"
#include "hand_ik.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orv::handik {

namespace {

// Turns calibration text into a 12-byte header plus body and back, and moves those bytes to and
// from disk. Reading collects the whole file under a size cap, then checks magic, length and CRC
// in that order before handing out any text. Writing encodes in memory, fills a temporary file and
// renames it over the target. No state is kept between calls; results are OV_IK_* codes.
constexpr char kMagic[4] = {'O', 'V', 'P', '1'};

std::uint32_t u32At(std::string_view bytes, std::size_t at)
{
    return wire::readU32(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
}

bool writeAll(int fd, const char* data, std::size_t size)
{
    // write may take only part of the data, so the loop advances past what was accepted; a call
    // interrupted by a signal is repeated.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::uint32_t textCrc32(std::string_view text)
{
    // The link's CRC without its seed and final XOR is zlib's CRC-32.
    return orv::wire::frameCrc32(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0xFFFFFFFFu)
        ^ 0xFFFFFFFFu;
}

std::string encodeProfile(std::string_view text)
{
    std::string out(kMagic, sizeof kMagic);
    wire::appendU32(out, static_cast<std::uint32_t>(text.size()));
    wire::appendU32(out, textCrc32(text));
    out.append(text);
    return out;
}

int decodeProfile(std::string_view bytes, std::string* text)
{
    // Fewer than 4 bytes counts as bad magic; 4 to 11 bytes with the right magic is a length
    // error.
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return OV_IK_ERR_MAGIC;
    if (bytes.size() < kProfileHeaderSize)
        return OV_IK_ERR_LENGTH;
    const std::uint32_t length = u32At(bytes, 4);
    // The size check above keeps the subtraction from wrapping. A 17-byte file must state length
    // 5; trailing bytes are refused, and 12 bytes with length 0 pass this check.
    if (length > kProfileMaxText || length != bytes.size() - kProfileHeaderSize)
        return OV_IK_ERR_LENGTH;
    const std::string_view body = bytes.substr(kProfileHeaderSize);
    if (textCrc32(body) != u32At(bytes, 8))
        return OV_IK_ERR_CRC;
    // A null text makes this a check only; on failure the caller's string is left untouched.
    if (text)
        text->assign(body);
    return OV_IK_OK;
}

int readFileBytes(const char* path, std::string* bytes)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return OV_IK_ERR_OPEN;
    bytes->clear();
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Tested before appending, so bytes never exceeds the largest valid file; n < 0 comes
        // first because the cast would turn -1 into a huge size.
        if (n < 0 || bytes->size() + static_cast<std::size_t>(n) > kProfileMaxText + kProfileHeaderSize) {
            ::close(fd);
            return n < 0 ? OV_IK_ERR_OPEN : OV_IK_ERR_LENGTH;
        }
        if (n == 0)
            break;
        bytes->append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return OV_IK_OK;
}

int readProfile(const char* path, std::string* text)
{
    std::string bytes;
    const int rc = readFileBytes(path, &bytes);
    if (rc != OV_IK_OK)
        return rc;
    return decodeProfile(bytes, text);
}

int writeProfile(const char* path, std::string_view text)
{
    if (text.size() > kProfileMaxText)
        return OV_IK_ERR_ARGUMENT;
    const std::string target(path);
    const std::size_t slash = target.rfind('/');
    // "p.bin" gives ".", "/p.bin" gives "/", "/a/p.bin" gives "/a".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    std::string temp = target + ".tmp-XXXXXX";
    // Replaces the X's in temp itself, so the rename and unlink below use the real name.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return OV_IK_ERR_OPEN;
    const std::string bytes = encodeProfile(text);
    // Synced before the rename, or a crash could leave the new name on incomplete data.
    const bool ok = writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!ok || !closed || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return OV_IK_ERR_OPEN;
    }
    // The rename itself is durable only once the folder is synced.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that can't be opened or synced doesn't fail the call: the new file is already in
    // place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return OV_IK_OK;
}

} // namespace orv::handik
