/*
 * Runs the planned calibrations one after another on the hands that stream, and writes the pose to
 * hold into a FIFO per hand. start queues the jobs, left hand first and basic before pinch, and
 * runNext starts them in turn. The controller's guide signal becomes cue lines, and its finished
 * signal leads to the next job. The first failure ends the whole run, and m_done keeps the
 * finished signal from being emitted twice.
 */
#include "ScriptedCalibration.h"

#include "AppController.h"

#include <QStringList>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace orv {

namespace {

const char* const kHandWord[2] = {"left", "right"};

} // namespace

// All or nothing: "Basic, pinch" selects both, while "basic,foo" selects none and fails. Blank
// text succeeds with nothing selected, but "basic," fails, because the empty word after the comma
// is unknown.
bool ScriptedCalibration::parseKinds(const QString& text, ScriptedCalibrationPlan* plan, QString* error)
{
    plan->basic = plan->pinch = false;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return true;
    for (const QString& word : trimmed.split(QLatin1Char(','))) {
        const QString w = word.trimmed().toLower();
        if (w == QLatin1String("basic")) {
            plan->basic = true;
        } else if (w == QLatin1String("pinch")) {
            plan->pinch = true;
        } else {
            if (error)
                *error = QStringLiteral("ORV_AUTO_CALIB: unknown calibration '%1' (basic, pinch)").arg(word.trimmed());
            plan->basic = plan->pinch = false;
            return false;
        }
    }
    return true;
}

bool ScriptedCalibration::readPlan(ScriptedCalibrationPlan* plan, QString* error)
{
    plan->cueFifo[0] = QString::fromLocal8Bit(qgetenv("ORV_AUTO_CUE_LEFT"));
    plan->cueFifo[1] = QString::fromLocal8Bit(qgetenv("ORV_AUTO_CUE_RIGHT"));
    return parseKinds(QString::fromLocal8Bit(qgetenv("ORV_AUTO_CALIB")), plan, error);
}

QString ScriptedCalibration::cueFor(const QString& stepName, const QString& statusLine, bool active)
{
    if (!active || stepName.isEmpty())
        return QStringLiteral("free");
    // The guide asks to keep the fist until the repeated fists' countdown ends.
    if (stepName == QLatin1String("repeated_fist") && statusLine.startsWith(QStringLiteral("准备")))
        return QStringLiteral("fist_static");
    return stepName;
}

ScriptedCalibration::ScriptedCalibration(AppController& controller, const ScriptedCalibrationPlan& plan,
                                         QObject* parent)
    : QObject(parent), m_controller(controller), m_plan(plan)
{
}

ScriptedCalibration::~ScriptedCalibration()
{
    for (int fd : m_fd)
        if (fd >= 0)
            ::close(fd);
}

void ScriptedCalibration::start()
{
    for (int hand = 0; hand < 2; ++hand) {
        if (!m_controller.isHandRunning(hand))
            continue;
        if (m_plan.basic)
            m_jobs.push_back({hand, false});
        if (m_plan.pinch)
            m_jobs.push_back({hand, true});
    }
    if (m_jobs.isEmpty()) {
        // Queued, so a caller connected after start() still hears it.
        QTimer::singleShot(0, this, [this] { finish(false, QStringLiteral("no hand streams")); });
        return;
    }
    // Connected before the first job starts, so its first guide step is not missed.
    connect(&m_controller, &AppController::calibGuideChanged, this,
            [this](QString step, QString, QString, QString, QString status, bool active, bool) {
                onGuide(step, status, active);
            });
    connect(&m_controller, &AppController::calibFinished, this,
            [this](HandId hand, bool ok, QString message, bool) { onCalibFinished(hand == Left ? 0 : 1, ok, message); });
    runNext();
}

void ScriptedCalibration::runNext()
{
    if (m_done)
        return;
    // Advances first, then checks: with two jobs, reaching index 2 means both succeeded, since a
    // failed job sets m_done and the run stops above.
    if (++m_current >= m_jobs.size()) {
        finish(true, QString());
        return;
    }
    const Job job = m_jobs[m_current];
    QString error;
    const bool started = job.pinch ? m_controller.startPinchCalibration(job.hand, &error)
                                   : m_controller.startBasicCalibration(job.hand, &error);
    // A refused start ends the run, with a message that names the job, such as "left pinch: " and
    // the controller's error.
    if (!started)
        finish(false, QStringLiteral("%1 %2: %3")
                          .arg(QLatin1String(kHandWord[job.hand]), job.pinch ? QStringLiteral("pinch") : QStringLiteral("basic"),
                               error));
}

void ScriptedCalibration::onGuide(const QString& step, const QString& status, bool active)
{
    if (m_done || m_current < 0 || m_current >= m_jobs.size())
        return;
    cue(m_jobs[m_current].hand, cueFor(step, status, active));
}

void ScriptedCalibration::onCalibFinished(int hand, bool ok, const QString& message)
{
    // A report for the other hand, or one arriving after the end, must not advance the queue.
    if (m_done || m_current < 0 || m_current >= m_jobs.size() || m_jobs[m_current].hand != hand)
        return;
    // Sent on failure as well, before finish, so the reader is not left holding the last pose.
    cue(hand, QStringLiteral("free"));
    if (!ok) {
        const Job job = m_jobs[m_current];
        finish(false, QStringLiteral("%1 %2: %3")
                          .arg(QLatin1String(kHandWord[hand]), job.pinch ? QStringLiteral("pinch") : QStringLiteral("basic"),
                               message));
        return;
    }
    // The next start after the controller has finished its own clean-up.
    QTimer::singleShot(0, this, [this] { runNext(); });
}

void ScriptedCalibration::cue(int hand, const QString& line)
{
    // The guide may report the same step many times; only a changed cue is written.
    if (m_plan.cueFifo[hand].isEmpty() || line == m_lastCue[hand])
        return;
    // Opening a FIFO for writing without O_NONBLOCK would wait for a reader and hold up this
    // thread. With it the open fails at once, the descriptor stays negative, and the next cue
    // tries again.
    if (m_fd[hand] < 0)
        m_fd[hand] = ::open(m_plan.cueFifo[hand].toLocal8Bit().constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (m_fd[hand] < 0)
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    // Remembered only once the whole line is written, so a cue that failed is tried again at the
    // next guide update.
    if (::write(m_fd[hand], bytes.constData(), size_t(bytes.size())) == ssize_t(bytes.size()))
        m_lastCue[hand] = line;
}

void ScriptedCalibration::finish(bool ok, const QString& message)
{
    if (m_done)
        return;
    // Set before the signal, so a slot that leads back into this class finds the run already over.
    m_done = true;
    emit finished(ok, message);
}

} // namespace orv
