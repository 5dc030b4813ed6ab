// HandWorker: life of a session (start, stream-on, stop, close, end of input),
// the runtime's creation.
#include "HandWorker.h"

#include "DataPaths.h"
#include "GloveLink.h"
#include "HandIkStage.h"
#include "ParamDownload.h"
#include "QextSerialPort.h"
#include "RawDumpWriter.h"
#include "StreamHealthMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <string>

namespace orv {

namespace {

// sendStreamOn sleeps 20 ms after each start command and 60 ms after each PC command that is not
// the last, which blocks the worker thread for 20+60+20+60+20 = 180 ms.
constexpr int kStreamOnShortPauseMs = 20;
constexpr int kStreamOnLongPauseMs = 60;
// Waited in close() only after the stop command was fully written, so the command can leave before
// the port closes.
constexpr int kStreamOffSettleMs = 30;
// m_frames is reused by each read; a batch of more than eight frames just grows it once.
constexpr std::size_t kFrameReserve = 8;

} // namespace

void registerHandWorkerMetaTypes()
{
    // A function-local static runs its initializer once, even when two workers are constructed on
    // different threads at the same time. Queued signals can carry these types only once they are
    // registered.
    static const bool done = [] {
        registerHandFrameSnapshotMetaType();
        registerStreamHealthMetaType();
        qRegisterMetaType<HardwareDeviceInfo>("orv::HardwareDeviceInfo");
        qRegisterMetaType<orvelle_magsensor::MagInterfOptions>("orvelle_magsensor::MagInterfOptions");
        return true;
    }();
    (void)done;
}

HandWorker::HandWorker(HandId hand, QObject* parent)
    : QObject(parent), m_hand(hand), m_streamHealth(std::make_unique<StreamHealthMonitor>()),
      m_paramTimeouts(std::make_unique<ParamTimeouts>()), m_ik(std::make_unique<HandIkStage>())
{
    registerHandWorkerMetaTypes();
    m_frames.reserve(kFrameReserve);
    // The stage has no signals of its own, so the two lambdas turn its callbacks into signals of
    // the worker. They may capture this because the worker owns the stage.
    m_ik->setCallbacks([this](const QString& line) { emit statusMessage(line); },
                      [this](int handIndex, const float pos[3], const float quat[4]) {
                          // Spread into plain floats, because a queued connection would copy only
                          // the array pointers and not the numbers behind them.
                          emit coilRootPoseReady(handIndex, pos[0], pos[1], pos[2], quat[0], quat[1], quat[2],
                                                 quat[3]);
                      });
}

// Calls close() and not finish(), so destroying a worker emits no finished().
HandWorker::~HandWorker()
{
    // A worker normally closed itself on its thread when it finished; Qt
    // cannot pull an object back from an ended thread, so what is left is
    // closed here, on whatever thread deletes it.
    close();
}

// The name is shared between threads, hence the mutex. A change touches no running instance; it
// counts from the next time userName() is read, for example in createIk, recreateIk or
// applyProfileCoilShift.
void HandWorker::setUserName(const QString& name)
{
    QMutexLocker lock(&m_userMutex);
    m_userName = name;
}

// Returns a copy taken under the lock, so the caller can go on using it while another thread sets
// a new name.
QString HandWorker::userName() const
{
    QMutexLocker lock(&m_userMutex);
    return m_userName;
}

// Surrounding blanks and letter case do not matter: " 1 ", "TRUE" and "Yes" skip the IK, while
// "on", "2" or an unset variable do not.
bool HandWorker::skipIkFromEnvironment()
{
    const QString v = qEnvironmentVariable("ORV_SKIP_IK").trimmed();
    return v == QLatin1String("1") || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || v.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

// Returns a configured but unopened port with the worker as its parent. start() opens it and
// close() deletes it.
QIODevice* HandWorker::createPort(const QString& name, int baud)
{
    // A port from the factory gets none of the settings below and need not be a QextSerialPort, in
    // which case m_serial stays null.
    if (m_portFactory)
        return m_portFactory(name, baud, this);
    auto* port = new QextSerialPort(name, QextSerialPort::EventDriven, this);
    port->setBaudRate(baud);   // as given: gloves may run at uncommon rates
    port->setDataBits(8);
    port->setParity(0);
    port->setStopBits(0);
    port->setFlowControl(0);
    port->setTimeout(-1);
    return port;
}

// Brings up a session in a fixed order: port, parameters, runtime, refused channels, IK, coil
// shift, signals, stream-on. Each step needs what the ones before it made. Every early exit goes
// through finish(), directly or by endLineLost(), so the owner gets finished() however the start
// ends.
void HandWorker::start(const QString& portName, int baud)
{
    // Drops the request left by the previous session, since stop() leaves it set. A stop that
    // comes later is noticed at the checks between the steps.
    m_cancelRequested.exchange(false);
    m_streaming = false;
    m_finishedEmitted = false;
    m_framesEmitted = 0;
    // Releases the port, runtime and IK instance a previous session may have left, without
    // emitting finished().
    close();
    // Otherwise the frames before the first IK step would show the hand pose of the previous
    // session.
    m_ik->clearCache();

    if (portName.isEmpty()) {
        emit failed(QStringLiteral("[%1] 端口为空").arg(sideTag()));
        finish();
        return;
    }

    m_port = createPort(portName, baud);
    // A second, typed view of the same object, null for other kinds of port. It is never deleted
    // by itself, and close() clears both pointers together.
    m_serial = qobject_cast<QextSerialPort*>(m_port);
    if (!m_port || !m_port->open(QIODevice::ReadWrite)) {
        const QString why = m_port ? m_port->errorString() : QString();
        emit failed(why.isEmpty() ? QStringLiteral("[%1] 打开失败").arg(sideTag())
                                  : QStringLiteral("[%1] 打开失败: %2").arg(sideTag(), why));
        finish();
        return;
    }
    emit statusMessage(QStringLiteral("[%1] 已打开 %2 @%3").arg(sideTag(), portName).arg(baud));

    // Opening a port can take a while, so a stop is honoured before the longer download begins.
    if (m_cancelRequested.load()) {
        finish();
        return;
    }
    ParamSet params;
    QString error;
    bool lineLost = false;
    // The cancel flag goes in so that the download can end early, and lineLost comes out so that a
    // lost glove is told apart from a failed download.
    const bool downloaded = downloadParams(
        m_port, &params, &error, [this](const QString& text) { emit statusMessage(text); }, &m_cancelRequested,
        *m_paramTimeouts, &lineLost);
    if (!downloaded || m_cancelRequested.load()) {
        // A stop shows nothing beyond the stop itself; a lost glove is reported as one.
        if (m_cancelRequested.load())
            finish();
        else if (lineLost)
            endLineLost();
        else {
            emit failed(error.isEmpty() ? QStringLiteral("[%1] 解耦参数失败").arg(sideTag()) : error);
            finish();
        }
        return;
    }

    // Taken before the new hand is stored: the glove's parameters decide the side, not the
    // constructor argument, and the message below shows both tags.
    const QString oldTag = sideTag();
    m_hand.store(params.hand);
    // Becomes the first part of the raw dump's file name. close() clears it, so it has to be set
    // after the close() above.
    m_boardSerial = isZeroSerial(params.versionReply.mainSerial) ? QStringLiteral("UNKNOWN")
                                                                 : formatSerialHex(params.versionReply.mainSerial);
    const QStringList paths = params.paths();
    emit paramsReady(paths, params.hand);
    emit statusMessage(QStringLiteral("[%1→%2] 参数就绪 active_rx=%3 手型=%4")
                           .arg(oldTag, sideTag())
                           .arg(params.activeChannelCount)
                           .arg(handShortWord(params.hand)));

    // Each step may fail or be overtaken by a stop request; either ends the worker.
    const auto endedAfter = [&](bool ok) {
        // Reads error by reference, so it reports the text of the step that just ran. A step that
        // succeeded but was overtaken by a stop finishes without failed(). True tells start() to
        // return.
        if (!ok)
            emit failed(error);
        if (ok && !m_cancelRequested.load())
            return false;
        finish();
        return true;
    };
    if (endedAfter(createRuntime(paths, params.hand, &error)))
        return;
    LinkAbort refetchAbort(&m_cancelRequested);
    const bool refetched = refetchRefusedChannels(&params, &refetchAbort, &error);
    // Tested before endedAfter, so that a glove lost during the refetch is reported as
    // disconnected and not as a failed start.
    if (refetchAbort.lineLost() && !m_cancelRequested.load()) {
        endLineLost();
        return;
    }
    // The short circuit matters: createIk runs only when the refetch neither failed nor was
    // stopped.
    if (endedAfter(refetched) || endedAfter(createIk(params.hand, &error)))
        return;
    applyProfileCoilShift(params.hand);

    // Connected only now, when the runtime and the IK stage that onReadyRead feeds both exist.
    connectPortSignals();
    // Calls the same slot as readyRead. A silent port sends no readyRead, so these ticks are what
    // keeps the stream watchdog running and lets it notice a stall.
    m_pollTimer = new QTimer(this);
    m_pollTimer->setInterval(kPollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, &HandWorker::onReadyRead, Qt::DirectConnection);

    m_skipIk = skipIkFromEnvironment();
    if (m_skipIk)
        emit statusMessage(QStringLiteral("[%1] ORV_SKIP_IK=1 → 跳过 handik").arg(sideTag()));

    // Set before the commands go out, because onReadyRead and onPortLost ignore everything while
    // it is false and the glove may answer during the pauses of sendStreamOn.
    m_streaming = true;
    if (!sendStreamOn()) {
        // Without the stream-on commands the glove stays silent: not "running".
        emit failed(QStringLiteral("[%1] 开流失败：串口写入失败").arg(sideTag()));
        finish();
        return;
    }
    // Joined after stream-on, so that no time sync pulse lands between the start commands.
    timeSyncRegister();
    m_pollTimer->start();
    armStreamHealth();
    // Picks up at once what arrived while sendStreamOn was sleeping.
    onReadyRead();
    emit statusMessage(QStringLiteral("[%1] 已开流 AT+STREAM_MODE=10000 + AT+PC_STREAM=YES").arg(sideTag()));
    emit streamingStarted();
}

void HandWorker::connectPortSignals()
{
    // Direct, so the read happens inside the port's signal. The loss signals below are queued
    // instead, because onPortLost deletes the port, which must not happen while the port is still
    // emitting.
    connect(m_port, &QIODevice::readyRead, this, &HandWorker::onReadyRead, Qt::DirectConnection);
    // The serial port reports a lost line once through hangUp (its
    // readChannelFinished comes right before it; only one of them is used).
    if (m_serial)
        connect(m_serial, &QextSerialPort::hangUp, this, &HandWorker::onPortLost, Qt::QueuedConnection);
    else
        connect(m_port, &QIODevice::readChannelFinished, this, &HandWorker::onPortLost, Qt::QueuedConnection);
}

// True only when the whole text was written. A stalled write is still flushed but counts as
// failure, which makes callers treat the line as one that takes no commands.
bool HandWorker::writeCommand(const QByteArray& text)
{
    if (!m_port || !m_port->isOpen())
        return false;
    switch (writeAllBytes(m_port, text)) {
    case WriteOutcome::Complete:
        flushPort(m_port);
        return true;
    case WriteOutcome::Stalled:
        flushPort(m_port);
        return false;
    case WriteOutcome::Failed:
        break;
    }
    return false;
}

// Sends an empty line and then the start and PC commands three times over, seven writes in all.
// The first failed write ends the writing, and the result is true only if all seven went through.
bool HandWorker::sendStreamOn()
{
    const QByteArray start(kAtStreamStart);
    const QByteArray pc(kAtPcStreamOn);
    bool ok = writeCommand(QByteArrayLiteral("\r\n"));
    for (int round = 0; round < 2 && ok; ++round) {
        ok = writeCommand(start);
        QThread::msleep(kStreamOnShortPauseMs);
        ok = ok && writeCommand(pc);
        QThread::msleep(kStreamOnLongPauseMs);
    }
    ok = ok && writeCommand(start);
    QThread::msleep(kStreamOnShortPauseMs);
    return ok && writeCommand(pc);
}

// On failure the half-built runtime stays in m_runtime; the caller's finish() releases it through
// close(). Errors from initialize are fatal only when it returns false, otherwise they are shown
// as warnings.
bool HandWorker::createRuntime(const QStringList& paths, HandId hand, QString* error)
{
    m_runtime = std::make_unique<orvelle_magsensor::Runtime>();
    const QString folder = mlpFolderPath();
    if (!QDir(folder).exists()) {
        *error = QStringLiteral("mlp 模型目录不存在: %1").arg(folder);
        return false;
    }
    const std::string folderUtf8 = folder.toUtf8().toStdString();
    (void)m_runtime->setMlpModelDirectory(folderUtf8);

    std::vector<std::string> utf8Paths;
    utf8Paths.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& p : paths)
        utf8Paths.push_back(p.toUtf8().toStdString());
    std::vector<std::string> info;
    std::vector<std::string> errors;
    const auto side = hand == Left ? orvelle_magsensor::Handedness::Left : orvelle_magsensor::Handedness::Right;
    if (!m_runtime->initialize(utf8Paths, 120.0, side, &info, &errors)) {
        *error = QStringLiteral("tarnis initialize 失败");
        if (!errors.empty())
            *error += QStringLiteral(": ") + QString::fromStdString(errors.front());
        return false;
    }
    for (const std::string& line : info)
        emit statusMessage(QString::fromStdString(line));
    // A refused file leaves its channel dead even though initialize succeeds.
    for (const std::string& line : errors)
        emit statusMessage(QStringLiteral("[warn] ") + QString::fromStdString(line));

    // Emptied so that the messages of initialize are not shown a second time with those of the
    // next call.
    info.clear();
    errors.clear();
    // The model folder was already set before initialize with its result ignored; this second call
    // is the one whose failure ends the start.
    if (!m_runtime->setMlpModelDirectory(folderUtf8, &info, &errors)) {
        *error = QStringLiteral("setMlpModelDirectory 失败: %1").arg(folder);
        if (!errors.empty())
            *error += QStringLiteral(": ") + QString::fromStdString(errors.front());
        return false;
    }
    for (const std::string& line : info)
        emit statusMessage(QString::fromStdString(line));
    emit statusMessage(QStringLiteral("MLP 模型目录: %1").arg(folder));
    // These options may have been set while no runtime existed. The setters keep them in members,
    // and each new runtime receives them here.
    m_runtime->setEnableZupt(m_enableZupt);
    m_runtime->setEnablePureMag(m_enablePureMag);
    m_runtime->setMagInterfOptions(m_magInterfOptions);
    emit statusMessage(QStringLiteral("tarnis Runtime 已初始化"));
    return true;
}

// The flag is raised first, so that a frame loop or read loop further up the stack, when a frame
// handler calls this, sees it and leaves before touching the closed port.
void HandWorker::stop()
{
    m_cancelRequested.store(true);
    m_streaming = false;
    close();
    finish();
}

// Arrives through the event queue, so the session may have ended in the meantime. The check drops
// such a late call.
void HandWorker::onPortLost()
{
    if (m_cancelRequested.load() || !m_streaming)
        return;
    endLineLost();
}

// A lost glove ends with a status line and finished(), not with failed().
void HandWorker::endLineLost()
{
    emit statusMessage(QStringLiteral("[%1] 手套断开").arg(sideTag()));
    close();
    finish();
}

// May be called repeatedly: finished() goes out at most once for each start(), which resets the
// flag.
void HandWorker::finish()
{
    close();
    if (m_finishedEmitted)
        return;
    // Set before the signal, so that a directly connected slot calling stop() does not cause a
    // second finished().
    m_finishedEmitted = true;
    emit finished();
    // Never quit the application's own thread (a worker driven in-process).
    QThread* own = thread();
    if (own && own == QThread::currentThread() && QCoreApplication::instance()
        && own != QCoreApplication::instance()->thread())
        own->quit();
}

// Can be called at any time and more than once, as each resource is nulled when released. It emits
// no finished(), so start() and the destructor can use it too.
void HandWorker::close()
{
    m_boardSerial.clear();
    stopRawDumpAndWait();
    // Only the pointer is dropped; the buffer is not deleted here.
    m_captureSink = nullptr;
    m_streaming = false;
    // Has to come before the port is deleted, because the registry is given m_serial and other
    // threads may pulse through it.
    timeSyncUnregister();
    if (m_pollTimer) {
        m_pollTimer->stop();
        delete m_pollTimer;
        m_pollTimer = nullptr;
    }
    if (m_port) {
        if (m_port->isOpen()) {
            // A line that takes no stop command (hung up) needs no settling either.
            if (writeCommand(QByteArray(kAtStreamStop)))
                QThread::msleep(kStreamOffSettleMs);
            m_port->close();
        }
        // Cuts the signals first, so that deleting the port cannot call back into the worker.
        m_port->disconnect(this);
        delete m_port;
        m_port = nullptr;
        m_serial = nullptr;
    }
    // Only the instance goes. The stage object lives as long as the worker, so accessors such as
    // hasIk() and axisMap() still work between sessions.
    m_ik->destroy();
    m_runtime.reset();
    m_streamHealth->reset();
}

// Kept in a member for the next createRuntime and also passed to a running runtime. The two
// setters below work the same way.
void HandWorker::setEnableZupt(bool on)
{
    m_enableZupt = on;
    if (m_runtime)
        m_runtime->setEnableZupt(on);
}

void HandWorker::setEnablePureMag(bool on)
{
    m_enablePureMag = on;
    if (m_runtime)
        m_runtime->setEnablePureMag(on);
}

void HandWorker::setMagInterfOptions(const orvelle_magsensor::MagInterfOptions& options)
{
    m_magInterfOptions = options;
    if (m_runtime)
        m_runtime->setMagInterfOptions(options);
}

const StreamHealth& HandWorker::streamHealth() const { return m_streamHealth->health(); }

void HandWorker::setParamTimeouts(const ParamTimeouts& t) { *m_paramTimeouts = t; }

bool HandWorker::hasIk() const { return m_ik->hasIk(); }

const AxisMap& HandWorker::axisMap() const { return m_ik->axisMap(); }

const FingerDisturbDetector& HandWorker::disturbDetector() const { return m_ik->disturbDetector(); }

FingerDisturbDetector& HandWorker::disturbDetector() { return m_ik->disturbDetector(); }

double HandWorker::headingTrimDeg() const { return m_ik->headingTrimDeg(); }

// Uses the user name as it is at the time of the call.
void HandWorker::loadCoilRootPose() { m_ik->loadCoilRootPose(userName()); }

void HandWorker::emitCoilRootPose() { m_ik->emitCoilRootPose(); }

bool HandWorker::createIk(HandId hand, QString* error) { return m_ik->create(hand, userName(), error); }

bool HandWorker::recreateIk() { return m_ik->recreate(userName()); }

void HandWorker::setPinchEnabled(bool on) { m_ik->setPinchEnabled(on); }

void HandWorker::setMagDisturbEnabled(bool on) { m_ik->setMagDisturbEnabled(on); }

void HandWorker::setHeadingTrimDeg(double deg) { m_ik->setHeadingTrimDeg(deg); }

bool HandWorker::startMod2FtCalib() { return m_runtime ? m_runtime->startMod2FtCalib() : false; }

// Reads 0 while there is no runtime.
int HandWorker::mod2FtCalibState() const
{
    return m_runtime ? static_cast<int>(m_runtime->mod2FtCalibState()) : 0;
}

QString HandWorker::mod2FtCalibStatusMessage() const
{
    if (!m_runtime)
        return QStringLiteral("tarnis 未初始化");
    // The text belongs to the runtime and may be null; the QString made from it is an independent
    // copy.
    const char* text = m_runtime->mod2FtCalibStatusMessage();
    return QString::fromUtf8(text ? text : "");
}

} // namespace orv
