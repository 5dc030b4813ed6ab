/*
 * Opens a recorded CSV session and plays back its rows, in sequence or by index. open() validates
 * the folder, reads the manifest, skips the header lines and indexes the data lines; readRow()
 * then reads one line from each file and seekRow() jumps there through the indexes. The position
 * file is mandatory and defines the rows. Orientation and tips are optional side files, whose
 * lines count only if their timestamp and sequence number match the position line, so that file
 * must be parsed first.
 */
#include "CsvSessionReader.h"

#include "ErrorText.h"
#include "OutputFrame.h"
#include "RecordNumberText.h"
#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace orv {

namespace {

// The extra byte holds the NUL that fgets() appends, so one call reads at most kMaxPieceBytes, as
// the index does.
constexpr int kLineBytes = int(CsvLineIndex::kMaxPieceBytes) + 1;   // the index cuts lines the same way
// 4 leading fields plus 2 hands x 20 joints x 3 coordinates.
constexpr std::size_t kPositionFields = 124;
// Timestamp and sequence number plus 2 hands x 20 joints x 4 quaternion parts.
constexpr std::size_t kOrientationFields = 162;
// 2 leading fields plus 2 hands x 6 tips x 7 values; the 5-tip form gives 2 + 70 = 72.
constexpr std::size_t kTipsFields6 = 86;
constexpr std::size_t kTipsFields5 = 72;

// Reads one line (at most kLineBytes - 1 bytes; a longer one comes in pieces).
bool readLine(std::FILE* f, std::string* out)
{
    char buf[kLineBytes];
    if (!f || !std::fgets(buf, sizeof buf, f))
        return false;
    // Stops at the first NUL, which matches what CsvLineIndex passes to its visitor.
    out->assign(buf);
    return true;
}

std::string_view trimmed(std::string_view s)
{
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The views point into line and are valid only as long as its text. Empty fields are kept, and an
// empty line yields one empty field, so it fails every field count check here.
void splitFields(std::string_view line, std::vector<std::string_view>* out)
{
    out->clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        if (comma == std::string_view::npos) {
            out->push_back(line.substr(start));
            return;
        }
        out->push_back(line.substr(start, comma - start));
        start = comma + 1;
    }
}

// "nan" in any case reads as 0; anything else must be a decimal number.
bool parseNumber(std::string_view field, float* out)
{
    if (isNanField(field)) {
        *out = 0.f;
        return true;
    }
    double v = 0;
    if (!parseDoubleField(field, &v))
        return false;
    *out = float(v);
    return true;
}

// Needs at least two fields, which callers ensure by checking the count first, and a row already
// filled by parsePositionLine().
bool sameRow(const std::vector<std::string_view>& f, const CsvPlaybackRow& row)
{
    std::uint64_t ts = 0, seq = 0;
    return parseUInt64Field(f[0], &ts) && parseUInt64Field(f[1], &seq) && ts == row.timestampNs
        && seq == row.outputSeq;
}

std::FILE* openForRead(const QString& path)
{
    return openRegularFile(path);
}

// session.json is a few hundred bytes; anything far beyond is not one.
constexpr qint64 kMaxManifestBytes = 1 << 20;

// Reused by the line parsers so that a row does not allocate a new vector. The contents are
// overwritten by the next parse on the same thread.
thread_local std::vector<std::string_view> t_fields;

// The recorder's own number form ("-12.345678"): always a valid number, so
// the full parser is only asked about anything else.
bool isPlainDecimal(std::string_view f)
{
    // For "-12.345678" the integer digits start at 1, the point is at 3 and six decimals reach the
    // end, so it passes. "5." and "1e3" do not, and go to parseNumber() instead.
    std::size_t i = !f.empty() && f[0] == '-' ? 1 : 0;
    const std::size_t intStart = i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9')
        ++i;
    if (i == intStart || i >= f.size() || f[i] != '.' || i - intStart > 15)
        return false;
    const std::size_t fracStart = ++i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9')
        ++i;
    return i == f.size() && i > fracStart && i - fracStart <= 15;
}

// True exactly when parsePositionLine() would accept the line; *ts is its timestamp.
bool positionLineValid(std::string_view line, std::vector<std::string_view>* fields, std::uint64_t* ts)
{
    // Kept in step with parsePositionLine(): a line accepted here but refused there would be
    // counted as seekable and then fail in readRow().
    splitFields(line, fields);
    const auto& f = *fields;
    std::uint64_t u = 0;
    std::int32_t i32 = 0;
    if (f.size() != kPositionFields || !parseUInt64Field(f[0], ts) || !parseUInt64Field(f[1], &u)
        || !parseInt32Field(f[2], &i32) || !parseUInt64Field(f[3], &u))
        return false;
    float v = 0;
    for (std::size_t i = 4; i < kPositionFields; ++i) {
        if (!isPlainDecimal(f[i]) && !parseNumber(f[i], &v))
            return false;
    }
    return true;
}

// Places f at piece `index` of its index, or at the end of the file when the
// file has fewer pieces (its reads then fail as they would have in sequence).
bool positionAt(std::FILE* f, const CsvLineIndex& index, int piece)
{
    // A missing side file is no reason to fail a seek.
    if (!f)
        return true;
    if (piece < index.pieceCount())
        return std::fseek(f, long(index.pieceOffset(piece)), SEEK_SET) == 0;
    return std::fseek(f, 0, SEEK_END) == 0;
}

std::int64_t fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

} // namespace

CsvSessionReader::~CsvSessionReader()
{
    close();
}

// On false the row may be partly filled, because values are stored as they are parsed.
bool CsvSessionReader::parsePositionLine(std::string_view line, CsvPlaybackRow* row)
{
    auto& f = t_fields;
    splitFields(line, &f);
    if (f.size() != kPositionFields)
        return false;
    std::uint64_t flags = 0;
    if (!parseUInt64Field(f[0], &row->timestampNs) || !parseUInt64Field(f[1], &row->outputSeq)
        || !parseInt32Field(f[2], &row->frameIndex) || !parseUInt64Field(f[3], &flags))
        return false;
    // Only the low byte is kept: 259 becomes 3.
    row->flags = std::uint8_t(flags & 0xFF);
    std::size_t i = 4;
    for (CsvPlaybackJoints& hand : row->joints) {
        for (auto& p : hand.pos) {
            for (float& v : p) {
                if (!parseNumber(f[i++], &v))
                    return false;
            }
        }
    }
    return true;
}

// The row must already hold the timestamp and sequence number of its position line. An empty line
// is a valid way to ask for the fallback values.
bool CsvSessionReader::parseOrientationLine(std::string_view line, CsvPlaybackRow* row)
{
    auto& f = t_fields;
    splitFields(line, &f);
    bool ok = f.size() == kOrientationFields && sameRow(f, *row);
    std::size_t i = 2;
    for (CsvPlaybackJoints& hand : row->joints) {
        for (auto& q : hand.quat) {
            for (float& v : q) {
                // Once ok is false, i stops advancing and no field is read, so a short line is not
                // read past its end.
                if (ok && !parseNumber(f[i++], &v))
                    ok = false;
            }
        }
    }
    if (!ok) {
        for (CsvPlaybackJoints& hand : row->joints)
            fillIdentityQuats(&hand.pos[0][0]);
    }
    return ok;
}

bool CsvSessionReader::parseTipsLine(std::string_view line, CsvPlaybackRow* row)
{
    auto& f = t_fields;
    splitFields(line, &f);
    bool ok = (f.size() == kTipsFields6 || f.size() == kTipsFields5) && sameRow(f, *row);
    // 14 values per tip over both hands: 84 / 14 = 6 or 70 / 14 = 5. A rejected line gives 0, so
    // no field is touched.
    const std::size_t n = ok ? (f.size() - 2) / 14 : 0;
    std::size_t i = 2;
    for (CsvPlaybackTips& hand : row->tips) {
        // Done for both hands even after a failure, so tips the line does not supply keep an
        // identity rotation.
        for (auto& q : hand.quat)
            q[0] = 1.f, q[1] = q[2] = q[3] = 0.f;
        for (std::size_t t = 0; t < n && ok; ++t) {
            bool valid = true;
            // A NaN in a coordinate marks the tip invalid but is no parse error: the value reads
            // as 0 and the line goes on. A NaN in the quaternion does not affect valid.
            for (int k = 0; k < 3 && ok; ++k) {
                if (isNanField(f[i]))
                    valid = false;
                ok = parseNumber(f[i++], &hand.pos[t][k]);
            }
            for (int k = 0; k < 4 && ok; ++k)
                ok = parseNumber(f[i++], &hand.quat[t][k]);
            hand.valid[t] = valid ? 1 : 0;
        }
    }
    // A failure midway discards the tips already marked valid, for both hands, so a damaged line
    // never shows up half used.
    if (!ok) {
        for (CsvPlaybackTips& hand : row->tips) {
            for (auto& v : hand.valid)
                v = 0;
        }
    }
    return ok;
}

// A missing, oversized or malformed manifest is not an error; the defaults set by close() stay in
// force.
void CsvSessionReader::readSessionJson()
{
    QByteArray bytes;
    if (!readRegularFile(QDir(m_sessionDir).filePath(QStringLiteral("session.json")), kMaxManifestBytes, &bytes))
        return;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return;
    const QJsonObject o = doc.object();
    m_formatVersion = o.value(QStringLiteral("format_version")).toString();
    const QJsonValue hz = o.value(QStringLiteral("nominal_hz"));
    const double hzValue = hz.toDouble(0);
    // The range first: casting a huge value to an integer is undefined.
    m_nominalHz = (hz.isDouble() && hzValue > 0 && hzValue <= 1e9 && hzValue == std::floor(hzValue))
        ? int(hzValue)
        : 120;
    const QString mode = o.value(QStringLiteral("hand_mode")).toString().trimmed().toLower();
    // The values combine as bits, 1 left and 2 right, so both is 3; anything else is 0.
    m_handMode = mode == QLatin1String("left") ? 1 : mode == QLatin1String("right") ? 2
        : mode == QLatin1String("both")        ? 3
                                               : 0;
    bool anyBvh = false, anyCsv = false;
    for (const QJsonValue& v : o.value(QStringLiteral("files")).toArray()) {
        const QString name = v.toString().toLower();
        anyBvh = anyBvh || name.endsWith(QLatin1String(".bvh"));
        anyCsv = anyCsv || name.endsWith(QLatin1String(".csv"));
    }
    // A list that names both kinds still counts as CSV, and so does an empty one.
    m_bvhKind = anyBvh && !anyCsv;
}

// Reopens from the beginning, closing earlier handles first. Only the position file decides the
// result; the other two may stay null.
bool CsvSessionReader::openFiles()
{
    closeFiles();
    const QDir dir(m_sessionDir);
    m_pos = openForRead(dir.filePath(QStringLiteral("joints_position.csv")));
    if (!m_pos)
        return false;
    m_orient = openForRead(dir.filePath(QStringLiteral("joints_orientation.csv")));
    m_tips = openForRead(dir.filePath(QStringLiteral("tips_trajectory.csv")));
    return true;
}

void CsvSessionReader::closeFiles()
{
    // Nulling each handle makes a repeated call harmless and lets readers test for a missing file.
    for (std::FILE** f : {&m_pos, &m_orient, &m_tips}) {
        if (*f)
            std::fclose(*f);
        *f = nullptr;
    }
}

void CsvSessionReader::close()
{
    closeFiles();
    m_opened = false;
    m_sessionDir.clear();
    m_formatVersion.clear();
    m_nominalHz = 120;
    m_handMode = 0;
    m_bvhKind = false;
    m_rowCount = 0;
    m_validRows = 0;
    m_posIndex.clear();
    m_orientIndex.clear();
    m_tipsIndex.clear();
    m_currentRow = -1;
    m_firstMs = 0;
    m_lastMs = 0;
}

QString CsvSessionReader::cancelledText(const QString& folder)
{
    return QStringLiteral("已取消打开回放会话:\n%1").arg(QDir::toNativeSeparators(QFileInfo(folder).absoluteFilePath()));
}

// Any failure goes through failWith(), which closes everything again, so the reader ends up either
// fully open or in its reset state.
bool CsvSessionReader::open(const QString& folder, QString* error, const OpenProgress& progress)
{
    close();
    auto failWith = [&](const QString& text) {
        close();
        setError(error, text);
        return false;
    };
    const QFileInfo info(folder);
    if (!info.exists() || !info.isDir())
        return failWith(QStringLiteral("会话目录不存在: %1").arg(folder));
    m_sessionDir = info.absoluteFilePath();
    const QString shownDir = QDir::toNativeSeparators(m_sessionDir);
    // A FIFO or device under a session file's name would block the open for good.
    for (const char* name : {"session.json", "joints_position.csv", "joints_orientation.csv", "tips_trajectory.csv"}) {
        const QFileInfo file(QDir(m_sessionDir).filePath(QLatin1String(name)));
        if (file.exists() && !file.isFile())
            return failWith(QStringLiteral("%1 不是普通文件，无法打开回放会话:\n%2")
                                .arg(QLatin1String(name), QDir::toNativeSeparators(file.filePath())));
    }
    // Comes before the position file check, so a folder declared as BVH gets the message about its
    // kind rather than one about a missing file.
    readSessionJson();
    if (m_bvhKind)
        return failWith(QStringLiteral("当前仅支持 CSV 回放，该目录是 BVH 会话:\n%1").arg(shownDir));
    const QDir dir(m_sessionDir);
    const QString posPath = dir.filePath(QStringLiteral("joints_position.csv"));
    if (!QFileInfo::exists(posPath)) {
        if (QFileInfo::exists(dir.filePath(QStringLiteral("left_hand.bvh")))
            || QFileInfo::exists(dir.filePath(QStringLiteral("right_hand.bvh"))))
            return failWith(
                QStringLiteral("当前仅支持 CSV 回放，该目录是 BVH 会话（缺少 joints_position.csv）:\n%1").arg(shownDir));
        return failWith(QStringLiteral("缺少必要文件 joints_position.csv:\n%1").arg(shownDir));
    }
    const QString shownPos = QDir::toNativeSeparators(posPath);
    if (!openFiles())
        return failWith(QStringLiteral("无法打开 joints_position.csv:\n%1").arg(shownPos));

    std::string line;
    if (!readLine(m_pos, &line))
        return failWith(QStringLiteral("joints_position.csv 缺少表头或为空:\n%1").arg(shownPos));
    // A side file without even a header line is dropped here and then treated as missing.
    for (std::FILE** f : {&m_orient, &m_tips}) {
        if (*f && !readLine(*f, &line)) {
            std::fclose(*f);
            *f = nullptr;
        }
    }
    // Has to be set before rewind(), which refuses to work on a reader that is not open.
    m_opened = true;
    m_currentRow = -1;
    const IndexResult indexed = buildIndex(progress);
    if (indexed == IndexResult::Cancelled)
        return failWith(cancelledText(folder));
    // Indexing uses its own handles; rewind() puts the reader's handles back just behind the
    // headers, with no current row.
    if (indexed == IndexResult::Failed || !rewind())
        return failWith(QStringLiteral("无法索引回放数据行（文件格式异常）:\n%1").arg(shownPos));
    if (m_rowCount == 0)
        return failWith(QStringLiteral("回放数据为空（0 帧）:\n%1").arg(shownPos));
    return true;
}

CsvSessionReader::IndexResult CsvSessionReader::buildIndex(const OpenProgress& progress)
{
    // Index: only lines with the full field count and a timestamp count as
    // rows; the leading lines that read as whole rows can be jumped to.
    const QDir dir(m_sessionDir);
    const QString paths[3] = {dir.filePath(QStringLiteral("joints_position.csv")),
                              dir.filePath(QStringLiteral("joints_orientation.csv")),
                              dir.filePath(QStringLiteral("tips_trajectory.csv"))};
    std::FILE* const files[3] = {m_pos, m_orient, m_tips};
    CsvLineIndex* const indexes[3] = {&m_posIndex, &m_orientIndex, &m_tipsIndex};
    std::int64_t starts[3] = {0, 0, 0};
    std::int64_t total = 0;
    for (int i = 0; i < 3; ++i) {
        if (files[i]) {
            // The headers have been read by now, so indexing starts at the first data line and
            // piece 0 is row 0 in each file.
            starts[i] = std::int64_t(std::ftell(files[i]));
            total += std::max<std::int64_t>(0, fileSize(paths[i]) - starts[i]);
        }
    }
    // Shared by the three builds: done adds up their bytes against total, and cancel stops them
    // all.
    std::atomic<std::int64_t> done{0};
    std::atomic<bool> cancel{false};
    bool ok[3] = {true, true, true};
    // The orientation and tips files are only cut into lines: in parallel.
    std::thread helpers[2];
    for (int i = 1; i < 3; ++i) {
        // Each helper writes only its own index and its own ok element, so no lock is needed. The
        // empty visitor skips parsing.
        if (files[i])
            helpers[i - 1] = std::thread([&, i] { ok[i] = indexes[i]->build(paths[i], starts[i], {}, &done, &cancel); });
    }

    int rows = 0;
    int validRows = 0;
    bool stillValid = true;
    int pieces = 0;
    std::vector<std::string_view> fields;
    // Nanoseconds to milliseconds, rounded down: 1,999,999 becomes 1. The last call leaves the
    // final row's time in m_lastMs.
    auto countRow = [&](std::uint64_t ts) {
        const std::int64_t ms = std::int64_t(ts / 1000000u);
        if (rows == 0)
            m_firstMs = ms;
        m_lastMs = ms;
        ++rows;
    };
    auto visit = [&](std::string_view piece) {
        const std::string_view t = trimmed(piece);
        std::uint64_t ts = 0;
        // The first bad line ends the valid run for good. Lines after it may still count as rows
        // but cannot be sought, because from there on row and piece numbers may differ: with lines
        // good, bad, good, rows is 2 and validRows is 1.
        if (stillValid && positionLineValid(t, &fields, &ts)) {
            ++validRows;
            countRow(ts);
        } else {
            stillValid = false;
            splitFields(t, &fields);
            if (fields.size() == kPositionFields && parseUInt64Field(fields[0], &ts))
                countRow(ts);
        }
        // Progress is reported from the calling thread, every 2048 pieces. A refusal only sets the
        // flag; the builds notice it at their next refill.
        if (progress && ++pieces % 2048 == 0 && !progress(done.load(std::memory_order_relaxed), total))
            cancel.store(true);
    };
    ok[0] = m_posIndex.build(paths[0], starts[0], visit, &done, &cancel);
    // Joined before any return, because the helpers use locals of this function and destroying a
    // running std::thread terminates the program.
    for (std::thread& t : helpers) {
        if (t.joinable())
            t.join();
    }
    // Tested before ok[], since a cancelled build also returns false and would look like a read
    // failure.
    if (cancel.load())
        return IndexResult::Cancelled;
    if (!ok[0])
        return IndexResult::Failed;
    // A side file that cannot be read is left out, as a missing one would be.
    for (int i = 1; i < 3; ++i) {
        if (!ok[i]) {
            std::FILE** f = i == 1 ? &m_orient : &m_tips;
            std::fclose(*f);
            *f = nullptr;
        }
    }
    m_rowCount = rows;
    m_validRows = validRows;
    // A cancel that comes after the last check still counts.
    if (progress && !progress(total, total))
        return IndexResult::Cancelled;
    return IndexResult::Done;
}

// Limited to the leading valid rows, where row number and piece number are the same.
bool CsvSessionReader::seekRow(int index, CsvPlaybackRow* row)
{
    if (!m_opened || index < 0 || index >= m_validRows || index >= m_posIndex.pieceCount())
        return false;
    // The handles can be gone after a rewind() that failed to reopen the files.
    if (!m_pos && !rewind())
        return false;
    if (!positionAt(m_pos, m_posIndex, index) || !positionAt(m_orient, m_orientIndex, index)
        || !positionAt(m_tips, m_tipsIndex, index))
        return false;
    // readRow() adds one, so the current row becomes index, and stays index - 1 if the read fails.
    m_currentRow = index - 1;
    return readRow(row);
}

bool CsvSessionReader::rewind()
{
    if (!m_opened)
        return false;
    if (!openFiles())
        return false;
    std::string line;
    // Reads past the header of each file so that the next readRow() returns row 0.
    for (std::FILE* f : {m_pos, m_orient, m_tips}) {
        if (f)
            readLine(f, &line);
    }
    m_currentRow = -1;
    return true;
}

bool CsvSessionReader::readRow(CsvPlaybackRow* row)
{
    if (!m_opened)
        return false;
    row->clear();
    std::string line;
    // The position line decides success; at the end of the file or on a bad line the side files
    // are not read.
    if (!readLine(m_pos, &line) || !parsePositionLine(trimmed(line), row))
        return false;
    // A missing, ended or mismatched side file does not fail the row. The empty line in the else
    // branch makes the parser set its fallback values.
    if (m_orient && readLine(m_orient, &line))
        parseOrientationLine(trimmed(line), row);
    else
        parseOrientationLine(std::string_view(), row);
    if (m_tips && readLine(m_tips, &line))
        parseTipsLine(trimmed(line), row);
    else
        parseTipsLine(std::string_view(), row);
    ++m_currentRow;
    return true;
}

} // namespace orv
