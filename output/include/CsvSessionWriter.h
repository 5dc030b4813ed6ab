// Writes one CSV session: the three CSV files through large buffers, the
// left/right row pairing and session.json. Lives on the recorder's writer
// thread (tests drive it directly).
#pragma once

#include "CsvRow.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace orv {

class CsvSessionWriter {
public:
    static constexpr int kBufferBytes = 262144;
    static constexpr int kPositionColumns = 124;
    static constexpr int kOrientationColumns = 162;
    static constexpr int kTipsColumns = 86;

    CsvSessionWriter();
    ~CsvSessionWriter();
    CsvSessionWriter(const CsvSessionWriter&) = delete;
    CsvSessionWriter& operator=(const CsvSessionWriter&) = delete;

    // Creates a new session folder under storageDir (named by startedAt, never
    // an existing one) and opens the session in it.
    bool open(const QString& storageDir, const QDateTime& startedAt, QString* error);
    // Opens the session in an existing folder: manifest, the three files, headers.
    bool openInFolder(const QString& sessionDir, QString* error);

    // Queues a one-hand row for pairing and writes what is ready.
    void addRow(const CsvRow& row);
    // Pairs the oldest left and right rows; a hand more than 3 rows ahead is
    // written alone; flushAll writes every pending row.
    void writePairedRows(bool flushAll);
    // Appends the row to the three buffers (sequence number assigned here). A
    // row stamped before the previous one takes the previous one's timestamp.
    void writeRow(CsvRow row);

    // Writes the buffers to the files. False (and failed()) on a write error;
    // the three files are then cut back to the rows they all hold whole, and
    // nothing more is written.
    bool flushBuffers();
    bool anyBufferFull() const;

    // Flushes, writes the final manifest and closes. False when this or any
    // earlier write failed; the files keep the rows they all hold whole. A
    // session without a row is removed: its files, its manifest and, when
    // open() made it, its folder (only when nothing else is in it).
    bool close(QString* error);

    bool isOpen() const { return m_open; }
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Rows in the session: after a write failure, the rows kept in all three files.
    int rowsWritten() const { return m_rows; }
    std::uint64_t lastOutputSeq() const { return m_seq; }
    QString sessionDir() const { return m_sessionDir; }
    // close() removed the session because it held no row.
    bool removedEmptySession() const { return m_removedEmpty; }
    std::uint8_t handFlagsWritten() const { return m_flagsUnion; }

    static QByteArray positionHeader();
    static QByteArray orientationHeader();
    static QByteArray tipsHeader();
    static void appendPositionLine(QByteArray& out, const CsvRow& row);
    static void appendOrientationLine(QByteArray& out, const CsvRow& row);
    static void appendTipsLine(QByteArray& out, const CsvRow& row);

    // The manifest for the rows written so far ("hand_mode" only after a row).
    QJsonObject sessionJson(const QDateTime& now) const;

private:
    struct Slot {
        std::unique_ptr<QFile> file;
        QByteArray buffer;
        qint64 fileBytes = 0;          // bytes in the file, all of them whole lines
        qsizetype headBytes = 0;       // bytes before the first row in the buffer (the header)
        std::vector<qsizetype> rowEnds;  // where each buffered row ends in the buffer
    };
    bool openSession(const QString& sessionDir, bool madeFolder, QString* error);
    qsizetype bufferedBytes(const Slot& s, int rows) const;
    void cutBackAfterFailedWrite(int failedSlot, qint64 reached);
    bool writeSessionJson();
    void closeFiles();
    void removeEmptySession();
    void fail(const QString& error);

    Slot m_slots[3];
    QString m_sessionDir;
    std::deque<CsvRow> m_left;
    std::deque<CsvRow> m_right;
    std::uint64_t m_seq = 0;
    std::uint64_t m_lastTimestampNs = 0;
    int m_rows = 0;
    std::uint8_t m_flagsUnion = 0;
    std::uint8_t m_flagsOnDisk = 0;           // flags of the rows the files hold
    std::vector<std::uint8_t> m_bufferedFlags;  // flags of the rows still buffered
    bool m_open = false;
    bool m_madeFolder = false;
    QStringList m_madeFiles;                  // what this session created in its folder
    bool m_removedEmpty = false;
    QString m_error;
};

} // namespace orv
