/*
 * Reads a file once in large blocks, cuts it into pieces that end at a newline or at
 * kMaxPieceBytes, and keeps their file offsets for later seeks. build() drops the previous index
 * first, and a failure or a noticed cancel leaves it empty, so no partial index survives. Progress
 * and cancel are atomics, which lets parallel builds share them.
 */
#include "CsvLineIndex.h"

#include "RegularFile.h"


#include <cstdio>
#include <cstring>
#include <memory>

namespace orv {

namespace {

// 4 MiB. Cancel is checked once per refill, so this size also decides how soon a cancel is
// noticed.
constexpr std::size_t kChunkBytes = std::size_t(4) << 20;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

void CsvLineIndex::clear()
{
    // clear() alone would keep the vector's capacity.
    m_offsets.clear();
    m_offsets.shrink_to_fit();
}

bool CsvLineIndex::build(const QString& path, std::int64_t start, const PieceVisitor& visit,
                         std::atomic<std::int64_t>* bytesDone, const std::atomic<bool>* cancel)
{
    clear();
    std::unique_ptr<std::FILE, FileCloser> file(openRegularFile(path));
    if (!file || std::fseek(file.get(), long(start), SEEK_SET) != 0)
        return false;
    std::setvbuf(file.get(), nullptr, _IONBF, 0);

    std::vector<char> buf(kChunkBytes);
    std::size_t begin = 0;   // first unconsumed byte in buf
    std::size_t end = 0;     // one past the last valid byte in buf
    std::int64_t offset = start;   // file offset of buf[begin]
    bool eof = false;
    // The start goes in first, so there is one more offset than pieces: "ab\nc" read from 0 gives
    // 0, 3, 4.
    m_offsets.push_back(offset);
    while (true) {
        // A whole piece must be in the buffer unless the file ends first.
        if (!eof && end - begin < std::size_t(kMaxPieceBytes)) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                clear();
                return false;
            }
            // The unconsumed tail moves to the front, so a line split between two reads becomes
            // contiguous.
            std::memmove(buf.data(), buf.data() + begin, end - begin);
            end -= begin;
            begin = 0;
            const std::size_t n = std::fread(buf.data() + end, 1, buf.size() - end, file.get());
            if (n == 0) {
                if (std::ferror(file.get())) {
                    clear();
                    return false;
                }
                eof = true;
            }
            end += n;
            if (bytesDone)
                bytesDone->fetch_add(std::int64_t(n), std::memory_order_relaxed);
            continue;
        }
        if (begin == end)
            break;
        const std::size_t limit = std::min(end - begin, std::size_t(kMaxPieceBytes));
        const char* p = buf.data() + begin;
        const void* nl = std::memchr(p, '\n', limit);
        const std::size_t len = nl ? std::size_t(static_cast<const char*>(nl) - p) + 1 : limit;
        if (visit) {
            // The visitor sees the text only up to a NUL, while the offset still advances by the
            // whole piece.
            const void* nul = std::memchr(p, '\0', len);
            visit(std::string_view(p, nul ? std::size_t(static_cast<const char*>(nul) - p) : len));
        }
        begin += len;
        offset += std::int64_t(len);
        m_offsets.push_back(offset);
    }
    return true;
}

} // namespace orv
