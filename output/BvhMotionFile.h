// The temporary file that holds one hand's BVH motion rows while recording,
// and the step that makes it the finished .bvh file: the header is moved in
// front of the rows inside the same file, which is then renamed into place.
// So the finished file never needs a second copy of the rows' room on the
// disk, and it appears under its final name only whole. When even the header
// finds no room, the last rows give theirs. Lives on the BVH writer thread.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <functional>

namespace orv {

class BvhMotionFile {
public:
    // The header text of a file holding that many frames.
    using HeaderFn = std::function<QByteArray(int frames)>;

    explicit BvhMotionFile(const QString& path);
    ~BvhMotionFile();
    BvhMotionFile(const BvhMotionFile&) = delete;
    BvhMotionFile& operator=(const BvhMotionFile&) = delete;

    // Creates (truncates) the temporary file.
    bool open(QString* error);

    // Appends LF-terminated rows of that many frames. On a short write the
    // rows that did not reach the file whole are not counted (the file may
    // end in a torn row, which finishAs() cuts off).
    bool append(const QByteArray& rows, int frames, QString* error);

    // Frames whose rows reached the file whole.
    int frames() const { return m_frames; }

    // Turns the temporary into finalPath holding header(frames) and the rows.
    // *outFrames is the number of frames in that file: all of them, or fewer
    // when the disk had no room for the header (then *outNote says so). On
    // false nothing was made under finalPath and the temporary is gone.
    bool finishAs(const QString& finalPath, const HeaderFn& header, int* outFrames, QString* outNote,
                  QString* error);

    // Closes and removes the temporary (nothing happens when it is gone).
    void discard();

private:
    bool makeRoom(qint64 size, QString* error);
    bool dropRowsToFit(const HeaderFn& header, qint64 room, qint64* rowBytes, int* frames, QString* error);
    bool moveRows(qint64 rowBytes, qint64 by, QString* error);

    QFile m_file;
    qint64 m_bytes = 0;   // bytes of the whole rows
    int m_frames = 0;
};

} // namespace orv
