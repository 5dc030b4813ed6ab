// Writes one BVH session: per hand the hierarchy and then the motion rows are
// streamed to a temporary file while recording (only the first and the last
// frame stay in memory), and at the end each hand's temporary becomes its .bvh
// file, frame count inserted, without a second copy of the rows, followed by
// session.json. A temporary left by a killed take is finished the same way
// (BvhTakeRecovery). Lives on the BVH writer thread (tests drive it directly).
#pragma once

#include "BvhFrame.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <memory>
#include <string_view>

namespace orv {

class BvhMotionFile;
class SessionFolderLock;

class BvhSessionWriter {
public:
    static constexpr int kStreamBufferBytes = 262144;

    BvhSessionWriter();
    ~BvhSessionWriter();
    BvhSessionWriter(const BvhSessionWriter&) = delete;
    BvhSessionWriter& operator=(const BvhSessionWriter&) = delete;

    // Creates a new session folder under storageDir (trimmed, leading "~" the
    // home folder) named by startedAt, never an existing one.
    bool open(const QString& storageDir, const QDateTime& startedAt, QString* error);
    // Uses an existing folder.
    bool openInFolder(const QString& sessionDir, QString* error);

    // Adds a frame with a skeleton to its hand's track (frames without one are
    // skipped: false). A stream write error sets failed(). Rows reach the
    // temporary file in blocks, or at flush().
    bool addFrame(const OutputFrame& frame);
    void flush();

    // Writes left_hand.bvh, right_hand.bvh (the hands seen) and session.json.
    // False with a Chinese error text when nothing was recorded or a write
    // failed (also an earlier stream failure); the text then ends with what
    // was kept. .bvh files are only ever made whole; on a full disk a hand's
    // file keeps all but the last few frames (their room goes to the header).
    // The temporary motion files never stay, and a folder that open() made
    // and that holds nothing then is removed. frameCount() is then the frames
    // kept in the files.
    bool finish(QString* error);

    bool isOpen() const { return m_open; }
    bool failed() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    int frameCount() const { return m_frames; }
    QString sessionDir() const { return m_sessionDir; }
    // Names of the .bvh files finish() wrote.
    QStringList filesWritten() const { return m_written; }
    // finish() removed the session folder because nothing was kept in it.
    bool removedEmptySession() const { return m_removedEmpty; }

    static constexpr int kMotionValues = 3 + 3 * kBvhJoints;

    static QByteArray hierarchyText(const BvhFrame& first);
    // What a hand's temporary begins with: the hierarchy and the MOTION line.
    static QByteArray motionPrefix(const BvhFrame& first);
    // The frame count and frame time lines that follow the MOTION line.
    static QByteArray motionHeader(int frames);
    static void appendMotionLine(QByteArray& out, const BvhFrame& frame);
    // One whole motion row (without its LF), as appendMotionLine() writes it.
    static bool isMotionRow(std::string_view line);
    static QJsonObject sessionJson(const QDateTime& now, const QStringList& files);

private:
    struct Track {
        std::unique_ptr<BvhMotionFile> motion;  // temporary motion rows
        QByteArray buffer;
        BvhFrame last;
        int frames = 0;                 // frames added
        int framesKept = 0;             // frames in the finished file
        int framesInBuffer = 0;
        bool seen = false;
    };
    int framesInFile(const Track& t) const;
    bool flushTrack(Track& t, const char* name);
    bool writeHandFile(Track& t, const char* name, QString* error, QString* note);
    QString motionPath(const char* name) const;
    void removeLeftovers();
    void reset();

    std::unique_ptr<SessionFolderLock> m_folderLock;   // held while the take is open
    Track m_tracks[2];
    QString m_sessionDir;
    QStringList m_written;
    int m_frames = 0;
    bool m_open = false;
    bool m_madeFolder = false;
    bool m_removedEmpty = false;
    QString m_error;
};

} // namespace orv
