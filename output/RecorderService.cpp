/*
 * Runs one recording at a time on a writer thread and reports its course as signals on the GUI
 * thread. startWriter() claims the writerRunning flag, clears the shared state and launches the
 * body; hand threads then feed the queue through onWorkerFrame() while the recording flag is set.
 * When the body returns, its result is posted to finishRecording(), which releases the claim and
 * emits the outcome. Side jobs run on threads of their own and report the same way.
 */
#include "RecorderService.h"

#include "OutputLog.h"
#include "RecorderWriterThread.h"

namespace orv {

namespace {
constexpr int kShutdownWaitMs = 3000;
}

RecorderService::RecorderService(Texts texts, QObject* parent)
    : QObject(parent)
    , m_texts(std::move(texts))
    , m_writer(std::make_unique<RecorderWriterThread>(this))
{
}

RecorderService::~RecorderService()
{
    // Comes first because it also clears the owner in the shared state: side jobs that end during
    // the waits below then post nothing to a half-destroyed service.
    m_writer->shutdown(kShutdownWaitMs);
    // The wait limit applies to each thread separately, so several busy jobs add up. Entries whose
    // thread has already deleted itself are null.
    for (QThread* t : m_besides) {
        // One still busy after that is parked: it finishes on its own.
        if (t && t->wait(QDeadlineTimer(kShutdownWaitMs)))
            delete t;
        else if (t)
            qCWarning(lcOutput, "recorder side job still busy after %d ms; it finishes on its own", kShutdownWaitMs);
    }
}

void RecorderService::setOutputDir(const QString& dir)
{
    const QString trimmed = dir.trimmed();
    if (trimmed == m_outputDir)
        return;
    m_outputDir = trimmed;
    outputDirChanged(m_outputDir);
}

void RecorderService::runBeside(std::function<QStringList()> job)
{
    // Finished threads delete themselves and leave null pointers behind; they are swept here so
    // the list does not grow with each job.
    std::erase_if(m_besides, [](const QPointer<QThread>& t) { return !t; });
    // The job holds its own reference, so the shared state stays valid even if the job outlives
    // the service.
    std::shared_ptr<RecorderShared> shared = m_writer->sharedState();
    QThread* thread = QThread::create([this, shared, job = std::move(job)] {
        const QStringList lines = job();
        // `this` is only touched through post(), which drops the call once
        // the service is gone.
        shared->post([this, lines] {
            for (const QString& line : lines)
                emit statusMessage(line);
        });
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    m_besides.emplace_back(thread);
    thread->start(QThread::LowPriority);
}

QString RecorderService::outputDir() const
{
    return m_outputDir;
}

void RecorderService::setCoordMode(int mode)
{
    m_writer->shared().coordMode.store(mode);
}

int RecorderService::coordMode() const
{
    return m_writer->shared().coordMode.load();
}

void RecorderService::startWriter(WriterBody body)
{
    RecorderShared& shared = m_writer->shared();
    // The exchange tests and claims in one step, so a second start returns before it can touch the
    // running recording's queue. Each early exit below must give the claim back, or no later
    // recording could start.
    if (shared.writerRunning.exchange(true))
        return;
    if (m_outputDir.isEmpty()) {
        shared.writerRunning.store(false);
        emit statusMessage(m_texts.noFolder);
        return;
    }
    // Has to happen before the thread starts: a stop flag left from the last recording would
    // otherwise end the new writer's waits at once.
    shared.queue.reset();
    shared.recording.store(false);
    shared.count.store(0);
    m_lastSessionDir.clear();
    m_lastError.clear();

    const QString kind = m_texts.kind;
    const bool started = m_writer->start([this, kind, body = std::move(body)](RecorderShared& sh) {
        // `this` is only touched through sh.post(), which drops the call once
        // the service is gone.
        const RecorderTake r = body(sh, [this, kind, &sh](const QString& dir) {
            sh.post([this, kind, dir] {
                emit recordingStarted(dir);
                emit statusMessage(QStringLiteral("%1 录制已开始: %2").arg(kind, dir));
            });
        });
        // Posted after the body's own reports, so it is handled after recordingStarted. Until it
        // has run, writerRunning stays true even if the thread has already ended.
        sh.post([this, r] { finishRecording(r); });
    });
    if (!started) {
        shared.writerRunning.store(false);
        emit statusMessage(QStringLiteral("%1 录制失败: 上一次录制仍在结束中").arg(kind));
    }
}

void RecorderService::requestStop()
{
    m_writer->requestStop();
}

bool RecorderService::stopAndWait(int ms)
{
    // True says only that the thread has ended; finishRecording() still arrives through the event
    // loop, so isWriterRunning() may remain true for a while.
    return m_writer->stopAndWait(ms);
}

void RecorderService::onWorkerFrame(const HandFrameSnapshot& snap)
{
    RecorderShared& shared = m_writer->shared();
    // Frames outside a recording are discarded without taking the queue's lock and are not counted
    // as drops.
    if (!shared.recording.load(std::memory_order_acquire))
        return;
    shared.queue.push(snap);
}

bool RecorderService::isRecording() const
{
    return m_writer->shared().recording.load();
}

bool RecorderService::isWriterRunning() const
{
    return m_writer->shared().writerRunning.load();
}

int RecorderService::writtenCount() const
{
    return m_writer->shared().count.load();
}

qint64 RecorderService::drops() const
{
    return m_writer->shared().queue.drops();
}

QString RecorderService::lastSessionDir() const
{
    return m_lastSessionDir;
}

QString RecorderService::lastError() const
{
    return m_lastError;
}

void RecorderService::finishRecording(const RecorderTake& r)
{
    RecorderShared& shared = m_writer->shared();
    shared.recording.store(false);
    // Cleared before the signals, so a slot that starts the next recording from recordingFinished
    // is not turned away.
    shared.writerRunning.store(false);
    shared.count.store(r.count);
    const bool ok = r.error.isEmpty();
    // Groups as (ok || keepDirOnFailure) ? r.dir : empty. The signal below carries r.dir in either
    // case.
    m_lastSessionDir = ok || m_texts.keepDirOnFailure ? r.dir : QString();
    m_lastError = r.error;
    const QString count = QString::number(r.count);
    // Read before the signals, since a new recording started from a slot resets the drop count.
    const QString drops = QString::number(shared.queue.drops());
    if (ok) {
        emit recordingFinished(r.count, r.dir, true);
        emit statusMessage(QStringLiteral("%1 录制结束 %2=%3 drops=%4 dir=%5")
                               .arg(m_texts.kind, m_texts.countName, count, drops, r.dir));
        return;
    }
    emit statusMessage(QStringLiteral("%1 录制失败: %2").arg(m_texts.kind, r.error));
    emit recordingFinished(r.count, r.dir, false);
    emit statusMessage(QStringLiteral("%1 录制未完成 %2=%3 drops=%4 dir=%5")
                           .arg(m_texts.kind, m_texts.countName, count, drops, r.dir));
}

} // namespace orv
