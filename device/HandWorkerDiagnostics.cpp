// HandWorker: diagnostics beside the frame stream. The raw serial dump (one
// RawDumpWriter per dump), the hardware query (pause, version query, resume)
// and the worker's side of the glove time sync (TimeSyncRegistry).
#include "HandWorker.h"

#include "GloveLink.h"
#include "QextSerialPort.h"
#include "RawDumpWriter.h"
#include "SteadyClock.h"
#include "TimeSyncRegistry.h"

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace orv {
namespace {

// The retry messages spell out "/3", so their text has to change along with this number.
constexpr int kQueryTries = 3;
// Slept after each failed try, the last one included. A query without an answer thus takes 300 + 3
// x 200 = 900 ms plus three reply timeouts, and 180 ms more if the stream is resumed.
constexpr int kQueryRetrySleepMs = 200;
constexpr int kQueryPauseMs = 300;

} // namespace

// --- raw dump -------------------------------------------------------------

QString HandWorker::startRawDump(const QString& dir, const QString& stamp)
{
    // Ends a running dump first, even when the new one is then refused by the checks below.
    stopRawDumpAndWait();
    if (!m_streaming || !m_port || dir.isEmpty() || stamp.isEmpty())
        return QString();
    // With no known serial the file is named UNKNOWN, followed by the stamp and the hand suffix.
    const QString serial = m_boardSerial.isEmpty() ? QStringLiteral("UNKNOWN") : m_boardSerial;
    const QString path = QDir(dir).filePath(QStringLiteral("%1_%2_%3.bin").arg(serial, stamp, handSuffix(hand())));
    // The writer reports its end on its own thread; the signal is queued to the receivers.
    m_rawDump = RawDumpWriter::start(path, [this](const QString& text) { emit statusMessage(text); });
    if (!m_rawDump) {
        emit statusMessage(QStringLiteral("原始数据保存失败: %1").arg(path));
        return QString();
    }
    emit statusMessage(QStringLiteral("原始数据保存: %1").arg(path));
    return path;
}

// Only asks the writer to end and returns at once. m_rawDump stays set until stopRawDumpAndWait
// takes it.
void HandWorker::stopRawDump()
{
    if (m_rawDump)
        m_rawDump->requestStop();
}

void HandWorker::stopRawDumpAndWait()
{
    if (!m_rawDump)
        return;
    // Moved out before the wait, so m_rawDump is already empty and queueRawBytes has nowhere to
    // push while the writer winds down.
    std::shared_ptr<RawDumpWriter> dump = std::move(m_rawDump);
    if (!dump->stopAndWait(kRawDumpStopWaitMs))
        emit statusMessage(QStringLiteral("原始数据写盘线程未在超时内退出"));
}

void HandWorker::queueRawBytes(const char* data, qsizetype size)
{
    if (m_rawDump)
        m_rawDump->push(data, size);
}

// --- hardware query ---------------------------------------------------------

bool HandWorker::queryHardwareInfo(HardwareDeviceInfo* out, QString* error)
{
    QString localError;
    // Gives the rest of the function one target to write to, whether or not the caller wants the
    // text.
    QString& err = error ? *error : localError;
    if (!out) {
        err = QStringLiteral("设备信息输出参数为空");
        return false;
    }
    if (!m_port || !m_port->isOpen()) {
        err = QStringLiteral("串口尚未打开");
        return false;
    }
    emit statusMessage(QStringLiteral("[%1] 硬件信息查询开始").arg(sideTag()));

    // Remembered for the resume below. While the flag is false onReadyRead leaves the port alone,
    // so it cannot swallow the version reply.
    const bool wasStreaming = m_streaming;
    m_streaming = false;
    // Keeps other threads from sending a pulse into the middle of the query.
    timeSyncUnregister();
    if (m_pollTimer)
        m_pollTimer->stop();

    drainSerialInput(m_port);
    writeCommand(QByteArray(kAtStreamStop));
    QThread::msleep(kQueryPauseMs);
    // Frames already under way when the stop was sent arrive during the pause and are thrown away
    // here, so the reply is not looked for among them.
    drainSerialInput(m_port);

    VersionReply reply{};
    bool answered = false;
    bool badCrcSeen = false;
    for (int attempt = 1; attempt <= kQueryTries; ++attempt) {
        // Clears a late or damaged reply to the previous try.
        drainSerialInput(m_port);
        bool badCrc = false;
        if (queryVersion(m_port, &reply, m_queryTimeoutMs, &badCrc)) {
            answered = true;
            break;
        }
        // Sticky over all tries: a bad checksum on the first and silence on the other two still
        // gives the checksum text at the end.
        badCrcSeen = badCrcSeen || badCrc;
        emit statusMessage((badCrc ? QStringLiteral("[%1] 版本回复校验失败，重试 %2/3")
                                   : QStringLiteral("[%1] 版本查询无回复，重试 %2/3"))
                               .arg(sideTag())
                               .arg(attempt));
        QThread::msleep(kQueryRetrySleepMs);
    }

    // The stream is resumed before the result is looked at, so an unanswered query does not end
    // the session. If the glove was not streaming before, it stays stopped.
    if (wasStreaming && !sendStreamOn()) {
        // As at the start: a glove left silent is no running session.
        err = QStringLiteral("[%1] 开流失败：串口写入失败").arg(sideTag());
        emit failed(err);
        finish();
        return false;
    }
    if (wasStreaming) {
        // Must be true before the onReadyRead below, which otherwise returns at once.
        m_streaming = true;
        timeSyncRegister();
        if (m_pollTimer)
            m_pollTimer->start();
        // The silence was the query's own: the watchdog counts from here.
        armStreamHealth();
        onReadyRead();
    }

    if (!answered) {
        err = badCrcSeen ? QStringLiteral("版本回复校验失败") : QStringLiteral("设备无响应：版本查询超时");
        emit statusMessage(QStringLiteral("[%1] 硬件信息查询失败").arg(sideTag()));
        return false;
    }
    HardwareDeviceInfo info;
    info.mainSoftwareVersion = reply.mainSoftwareVersion;
    info.mainHardwareVersion = reply.mainHardwareVersion;
    // The reply holds four characters without a terminator; the fifth byte added next makes it a C
    // string.
    std::memcpy(info.mainBaseBoardVersion, reply.mainBaseBoardVersion, 4);
    info.mainBaseBoardVersion[4] = '\0';
    // The size comes from the destination, so each source array has to be at least as large as its
    // counterpart.
    std::memcpy(info.nodeSoftwareVersion, reply.nodeSoftwareVersion, sizeof info.nodeSoftwareVersion);
    std::memcpy(info.nodeHardwareVersion, reply.nodeHardwareVersion, sizeof info.nodeHardwareVersion);
    std::memcpy(info.nodeBaseBoardVersion, reply.nodeBaseBoardVersion, sizeof info.nodeBaseBoardVersion);
    std::memcpy(info.nodeUid, reply.nodeUid, sizeof info.nodeUid);
    std::memcpy(info.mainSerial, reply.mainSerial, sizeof info.mainSerial);
    std::memcpy(info.nodeFaultCode, reply.nodeFaultCode, sizeof info.nodeFaultCode);
    info.mainFaultCode = reply.mainFaultCode;
    info.handType = reply.handType;
    *out = info;
    // Removes any text the caller's string held before, so an empty error goes with success.
    err.clear();
    emit statusMessage(QStringLiteral("[%1] 硬件信息查询成功").arg(sideTag()));
    return true;
}

// --- time sync ------------------------------------------------------------

void HandWorker::setTimeSyncEnabled(bool enabled) { TimeSyncRegistry::shared().setEnabled(enabled); }

bool HandWorker::timeSyncEnabled() { return TimeSyncRegistry::shared().enabled(); }

// Only real serial ports take the pulse from another thread.
void HandWorker::timeSyncRegister() { TimeSyncRegistry::shared().add(m_serial); }

void HandWorker::timeSyncUnregister() { TimeSyncRegistry::shared().remove(m_serial); }

// Called at the start of each accepted onReadyRead, so reads and poll ticks set the pace of the
// pulses.
void HandWorker::timeSyncSend() { TimeSyncRegistry::shared().pulseFrom(m_serial); }

} // namespace orv
