// Where every line of one session file starts, cut exactly as the session
// reader reads lines (pieces of at most kMaxPieceBytes; a longer line comes
// in several), so that the reader can jump to row N with one fseek.
// Built once when a session opens, on the opening thread or a helper thread;
// read-only afterwards (GUI thread).
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace orv {

class CsvLineIndex {
public:
    // The reader's line buffer is 8192 bytes: at most 8191 bytes per read.
    static constexpr std::int64_t kMaxPieceBytes = 8191;

    // Called for every piece in file order, newline included, cut at the first
    // NUL as the reader's string copy would.
    using PieceVisitor = std::function<void(std::string_view piece)>;

    // Scans the file at path from byte offset start to its end. bytesDone
    // (when given) counts the bytes scanned so far; cancel (when given) is
    // checked between chunks. False when the file cannot be read or the scan
    // was cancelled; the index is then empty.
    bool build(const QString& path, std::int64_t start, const PieceVisitor& visit,
               std::atomic<std::int64_t>* bytesDone, const std::atomic<bool>* cancel);
    void clear();

    int pieceCount() const { return m_offsets.empty() ? 0 : int(m_offsets.size() - 1); }
    // Start of piece i; pieceOffset(pieceCount()) is the end of the file.
    std::int64_t pieceOffset(int i) const { return m_offsets[std::size_t(i)]; }

private:
    std::vector<std::int64_t> m_offsets;
};

} // namespace orv
