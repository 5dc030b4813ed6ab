// The temporary file that holds one hand's BVH take while recording, and the
// step that makes it the finished .bvh file. From the take's first frame the
// file begins with the hierarchy and the MOTION line (synced), then the rows
// follow; finishing inserts the frame count in front of the rows inside the
// same file and renames it into place. So the finished file never needs a
// second copy of the rows' room on the disk, it appears under its final name
// only whole, and a take whose program was killed can be finished later from
// the temporary alone (adopt()). When even the frame count finds no room, the
// last rows give theirs. A live take holds a lock on its file, so no one
// adopts it. Lives on the BVH writer thread (or a recovery thread).
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>
#include <string_view>

namespace orv {

class BvhMotionFile {
public:
    // The text between the prefix and the rows of a file holding that many frames.
    using HeaderFn = std::function<QByteArray(int frames)>;
    // Whether a line (without its LF) is one whole motion row.
    using RowCheck = std::function<bool(std::string_view line)>;
    // The prefix ends with this line.
    static constexpr std::string_view kPrefixEnd = "\nMOTION\n";
    // open() makes the file under path + this first.
    static constexpr const char* kStartSuffix = ".new";

    explicit BvhMotionFile(const QString& path);
    ~BvhMotionFile();
    BvhMotionFile(const BvhMotionFile&) = delete;
    BvhMotionFile& operator=(const BvhMotionFile&) = delete;

    // Creates (truncates) the temporary with prefix (which ends in kPrefixEnd),
    // synced to the disk.
    bool open(const QByteArray& prefix, QString* error);

    enum class Adopted { Ok, Busy, NotATake, Failed };
    // Opens a temporary left by a take that never finished: Busy when a live
    // take holds it, NotATake when it does not begin with a prefix. The frames
    // are the whole rows up to the first torn or malformed line.
    Adopted adopt(const RowCheck& wholeRow, QString* error);

    // Appends LF-terminated rows of that many frames. On a short write the
    // rows that did not reach the file whole are not counted (the file may
    // end in a torn row, which finishAs() cuts off).
    bool append(const QByteArray& rows, int frames, QString* error);

    // Frames whose rows reached the file whole.
    int frames() const { return m_frames; }

    // Turns the temporary into finalPath holding the prefix, header(frames)
    // and the rows. *outFrames is the number of frames in that file: all of
    // them, or fewer when the disk had no room for the header (then *outNote
    // says so). On false nothing was made under finalPath; the temporary is
    // gone, unless it was adopted.
    bool finishAs(const QString& finalPath, const HeaderFn& header, int* outFrames, QString* outNote,
                  QString* error);

    // Closes and removes the temporary (nothing happens when it is gone).
    void discard();

    // Removes what a take killed inside open() left beside path, unless that
    // take still runs.
    static void removeUnfinishedStart(const QString& path);

private:
    bool makeRoom(qint64 size, QString* error);
    bool dropRowsToFit(const HeaderFn& header, qint64 room, qint64* rowsEnd, int* frames, QString* error);
    bool moveRows(qint64 rowsEnd, qint64 by, QString* error);
    bool countWholeRows(const RowCheck& wholeRow, QString* error);

    const QString m_path;
    QFile m_file;
    qint64 m_prefix = 0;  // bytes of the hierarchy and the MOTION line
    qint64 m_bytes = 0;   // bytes of the whole rows after it
    int m_frames = 0;
    bool m_adopted = false;
};

} // namespace orv
