// Plays a recorded CSV session back: opens and indexes the folder, turns one
// row per tick into a left and a right hand frame and reports its position;
// play, pause, stop, seek, single steps. Ticks follow a steady-clock schedule
// at the session's nominal rate.
// Lives on the GUI thread (its timer fires there, so frameReady does too); a
// background open indexes on a short-lived thread of its own.
#pragma once

#include "CsvSessionReader.h"
#include "HandFrameSnapshot.h"
#include "PlaybackPacer.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <memory>

namespace orv {

class PlaybackOpener;

class PlaybackCoordinator : public QObject {
    Q_OBJECT
public:
    explicit PlaybackCoordinator(QObject* parent = nullptr);
    ~PlaybackCoordinator() override;

    using OpenProgress = CsvSessionReader::OpenProgress;

    // Opening a long session takes a while: progress (when given) is told
    // the bytes indexed so far and may cancel by returning false.
    bool openSession(const QString& folder, QString* error = nullptr, const OpenProgress& progress = {});
    // openSession with the indexing on a thread of its own, so the GUI thread
    // stays free: the open session is closed at once, openProgress follows the
    // indexing and openFinished reports the end (with the status text and
    // sessionChanged of openSession). False while an open runs.
    bool beginOpenSession(const QString& folder);
    // The running open ends as cancelled ("已取消打开回放会话…").
    void cancelOpen();
    bool isOpening() const;
    void closeSession();
    void play();
    void pause();
    void stop();
    void seek(int index);
    void stepBackward();
    void stepForward();
    void seekToStart();

    int currentIndex() const { return m_currentIndex; }
    qint64 currentMs() const;
    qint64 totalMs() const;
    int frameCount() const;
    int nominalHz() const;
    bool isOpen() const { return m_sessionOpen; }
    bool isPlaying() const { return m_playing; }
    bool isAtEnd() const { return m_atEnd; }

    // The snapshot of one side (0 left, 1 right) of a played row.
    static HandFrameSnapshot rowToSnapshot(const CsvPlaybackRow& row, int side);
    // The frame flags of a row (1, 2, 3), or 0 when it shows no hand; handMode
    // from session.json decides when neither the flags nor the data do.
    static std::uint8_t rowFlags(const CsvPlaybackRow& row, std::uint8_t handMode);

signals:
    void frameReady(orv::HandFrameSnapshot left, orv::HandFrameSnapshot right, std::uint8_t flags);
    void playbackFinished();
    void positionChanged(int currentIndex, int frameCount, qint64 currentMs, qint64 totalMs);
    void statusMessage(QString msg);
    void sessionChanged(bool open);
    void openProgress(qint64 done, qint64 total);
    void openFinished(bool ok, QString error);

private:
    void tick();
    void halt();
    void dropSession();   // halts and forgets the open session, no signals
    void reportPosition();
    void emitRow(const CsvPlaybackRow& row);
    void startTicking();
    void openSucceeded(const QString& folder);
    void openFailed(const QString& why, QString* error);
    void onOpenerFinished(bool ok, const QString& error);
    void abandonOpen();

    std::unique_ptr<CsvSessionReader> m_reader;
    std::unique_ptr<PlaybackOpener> m_opener;
    QString m_openingFolder;
    QTimer* m_timer = nullptr;
    PlaybackPacer m_pacer;
    QElapsedTimer m_clock;
    bool m_sessionOpen = false;
    bool m_playing = false;
    bool m_atEnd = false;
    int m_currentIndex = -1;
    qint64 m_currentRowMs = 0;
};

} // namespace orv
