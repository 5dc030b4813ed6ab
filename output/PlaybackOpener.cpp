#include "PlaybackOpener.h"

#include <QMetaObject>

#include <algorithm>

namespace orv {

PlaybackOpener::PlaybackOpener(QObject* parent) : QObject(parent) {}

PlaybackOpener::~PlaybackOpener()
{
    abandon();
}

bool PlaybackOpener::start(const QString& folder)
{
    if (m_running)
        return false;
    join();
    m_cancel.store(false);
    m_reader = std::make_unique<CsvSessionReader>();
    m_running = true;
    const quint64 generation = ++m_generation;
    CsvSessionReader* reader = m_reader.get();
    m_thread = std::thread([this, reader, folder, generation] {
        int lastPermille = -1;
        QString error;
        const bool ok = reader->open(folder, &error, [&](std::int64_t done, std::int64_t total) {
            // One report per thousandth is plenty for a progress bar.
            const int permille = total > 0 ? int(std::min<std::int64_t>(done, total) * 1000 / total) : 1000;
            if (permille != lastPermille) {
                lastPermille = permille;
                QMetaObject::invokeMethod(
                    this,
                    [this, generation, done, total] {
                        if (generation == m_generation && m_running)
                            emit progress(done, total);
                    },
                    Qt::QueuedConnection);
            }
            return !m_cancel.load();
        });
        QMetaObject::invokeMethod(
            this, [this, generation, folder, ok, error] { onDone(generation, folder, ok, error); },
            Qt::QueuedConnection);
    });
    return true;
}

void PlaybackOpener::cancel()
{
    if (m_running)
        m_cancel.store(true);
}

void PlaybackOpener::abandon()
{
    m_cancel.store(true);
    join();
    ++m_generation;
    m_running = false;
    m_reader.reset();
}

void PlaybackOpener::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void PlaybackOpener::onDone(quint64 generation, const QString& folder, bool ok, const QString& error)
{
    if (generation != m_generation || !m_running)
        return;
    join();   // its last act was posting this
    m_running = false;
    QString why = error;
    if (ok && m_cancel.load()) {
        m_reader->close();
        ok = false;
        why = CsvSessionReader::cancelledText(folder);
    }
    if (!ok)
        m_reader.reset();
    emit finished(ok, why);
}

} // namespace orv
