// Reads a CSV session folder back: session.json, an index of where each row
// starts in the three files, then one row at a time from the three files in
// step, from the start or from any row.
// A plain object over three C stdio handles; used on the GUI thread by the
// playback coordinator. The line parsers are pure and tested on their own.
#pragma once

#include "CsvLineIndex.h"
#include "CsvPlaybackRow.h"

#include <QString>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>

namespace orv {

class CsvSessionReader {
public:
    CsvSessionReader() = default;
    ~CsvSessionReader();
    CsvSessionReader(const CsvSessionReader&) = delete;
    CsvSessionReader& operator=(const CsvSessionReader&) = delete;

    // Told the bytes indexed so far and in all; returns false to cancel the open.
    using OpenProgress = std::function<bool(std::int64_t done, std::int64_t total)>;

    // Opens and indexes the folder. On failure (or cancel) the reader is
    // closed and *error holds the user-facing text.
    bool open(const QString& folder, QString* error, const OpenProgress& progress = {});
    void close();
    // The error text of an open that was cancelled.
    static QString cancelledText(const QString& folder);
    // Back to before the first row. False when the position file cannot be reopened.
    bool rewind();
    // The next row of the three files; false at the end or on a bad position line.
    bool readRow(CsvPlaybackRow* row);
    // Reads row index (0-based, counting every line as the sequential reads
    // do) without reading the rows before it; then readRow() goes on from
    // there. False where reading in sequence would have failed on the way.
    bool seekRow(int index, CsvPlaybackRow* row);

    bool isOpen() const { return m_opened; }
    QString sessionDir() const { return m_sessionDir; }
    QString formatVersion() const { return m_formatVersion; }
    int nominalHz() const { return m_nominalHz; }
    std::uint8_t handMode() const { return m_handMode; }
    int rowCount() const { return m_rowCount; }
    int currentRow() const { return m_currentRow; }
    std::int64_t firstMs() const { return m_firstMs; }
    std::int64_t lastMs() const { return m_lastMs; }
    bool hasOrientation() const { return m_orient != nullptr; }
    bool hasTips() const { return m_tips != nullptr; }

    // Line parsers (the line already trimmed). The orientation and tips
    // parsers check that the line belongs to row's timestamp and sequence.
    static bool parsePositionLine(std::string_view line, CsvPlaybackRow* row);
    static bool parseOrientationLine(std::string_view line, CsvPlaybackRow* row);
    static bool parseTipsLine(std::string_view line, CsvPlaybackRow* row);

private:
    enum class IndexResult { Done, Failed, Cancelled };
    IndexResult buildIndex(const OpenProgress& progress);
    void readSessionJson();
    bool openFiles();
    void closeFiles();

    bool m_opened = false;
    QString m_sessionDir;
    QString m_formatVersion;
    int m_nominalHz = 120;
    std::uint8_t m_handMode = 0;
    bool m_bvhKind = false;
    std::FILE* m_pos = nullptr;
    std::FILE* m_orient = nullptr;
    std::FILE* m_tips = nullptr;
    int m_rowCount = 0;
    int m_validRows = 0;   // leading lines that read as whole rows
    CsvLineIndex m_posIndex;
    CsvLineIndex m_orientIndex;
    CsvLineIndex m_tipsIndex;
    int m_currentRow = -1;
    std::int64_t m_firstMs = 0;
    std::int64_t m_lastMs = 0;
};

} // namespace orv
