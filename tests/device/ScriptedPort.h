// A QIODevice that stands in for a glove's port in link tests: input arrives
// in scripted chunks, one per waitForReadyRead(), and writes are recorded or
// refused as the test says. Single-threaded, no event loop needed.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QThread>

#include <algorithm>

class ScriptedPort : public QIODevice {
public:
    enum class WriteMode { Accept, AcceptNothing, Fail };

    ScriptedPort() { open(QIODevice::ReadWrite | QIODevice::Unbuffered); }

    bool isSequential() const override { return true; }

    // Bytes readable at once (stale input a drain should eat).
    void setPending(const QByteArray& bytes) { m_ready = bytes; }
    // Later input: each wait for input releases the next chunk.
    void addChunk(const QByteArray& bytes) { m_chunks.append(bytes); }

    void setWriteMode(WriteMode mode) { m_writeMode = mode; }
    // At most this many bytes per write call (0: no limit).
    void setMaxWriteChunk(qint64 n) { m_maxWrite = n; }

    QByteArray written() const { return m_written; }
    int writeCalls() const { return m_writeCalls; }
    int chunksLeft() const { return int(m_chunks.size()); }

    qint64 bytesAvailable() const override { return m_ready.size() + QIODevice::bytesAvailable(); }

    bool waitForReadyRead(int msecs) override
    {
        if (m_chunks.isEmpty()) {
            QThread::msleep(std::max(msecs, 1));
            return false;
        }
        m_ready += m_chunks.takeFirst();
        return true;
    }

protected:
    qint64 readData(char* data, qint64 maxSize) override
    {
        const qint64 n = std::min<qint64>(maxSize, m_ready.size());
        std::copy_n(m_ready.constData(), n, data);
        m_ready.remove(0, n);
        return n;
    }

    qint64 writeData(const char* data, qint64 size) override
    {
        ++m_writeCalls;
        if (m_writeMode == WriteMode::Fail)
            return -1;
        if (m_writeMode == WriteMode::AcceptNothing)
            return 0;
        const qint64 n = m_maxWrite > 0 ? std::min(size, m_maxWrite) : size;
        m_written.append(data, n);
        return n;
    }

private:
    QByteArray m_ready;
    QList<QByteArray> m_chunks;
    QByteArray m_written;
    WriteMode m_writeMode = WriteMode::Accept;
    qint64 m_maxWrite = 0;
    int m_writeCalls = 0;
};
