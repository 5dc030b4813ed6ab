/*
 * Shows one calibration step at a time: a picture or animation on the left, and title,
 * instructions, countdown and status on the right. setGuide takes a whole step, while
 * setStatusLine can run alone for each tick and derives colours and countdown from the wording of
 * the line. Media is loaded once per path and afterwards only rescaled. An animation plays only
 * while the window is shown, so showGuide and hideGuide start and pause it. A close that the
 * program did not order is reported through dismissedByUser.
 */
#include "CalibGuideDialog.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMovie>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>

namespace orv {

namespace {
const QString kMissing = QStringLiteral("缺少示意资源");
}

CalibGuideDialog::CalibGuideDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("标定引导"));
    setModal(false);
    setMinimumSize(860, 500);
    resize(920, 540);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(18);

    m_mediaLabel = new QLabel(this);
    // The same 360 is the lower limit in mediaSide, so the smallest picture still fits the label.
    m_mediaLabel->setMinimumSize(360, 360);
    m_mediaLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_mediaLabel->setAlignment(Qt::AlignCenter);
    m_mediaLabel->setWordWrap(true);
    m_mediaLabel->setStyleSheet(QStringLiteral(
        "QLabel { background: #1a1d21; border: 1px solid #2c3136; border-radius: 8px; color: #868d94; }"));
    row->addWidget(m_mediaLabel, 3);

    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    m_titleLabel = new QLabel(this);
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 28px; font-weight: 700; color: #e8eaed; }"));
    m_countdownLabel = new QLabel(this);
    m_countdownLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_countdownLabel->setStyleSheet(
        QStringLiteral("QLabel { font-size: 42px; font-weight: 800; color: #5b9bd5; letter-spacing: 1px; }"));
    m_doLabel = new QLabel(this);
    m_doLabel->setWordWrap(true);
    m_doLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 17px; font-weight: 600; color: #6eb894; }"));
    m_dontLabel = new QLabel(this);
    m_dontLabel->setWordWrap(true);
    m_dontLabel->setStyleSheet(QStringLiteral("QLabel { font-size: 15px; font-weight: 500; color: #e8eaed; }"));
    m_statusLabel = new QLabel(this);
    m_statusLabel->setWordWrap(true);
    m_statusLabel->setStyleSheet(QStringLiteral(
        "QLabel { color: #5b9bd5; background: #243044; border: 1px solid #2c3136; border-radius: 8px; "
        "padding: 10px 12px; font-size: 15px; font-weight: 700; }"));
    for (QLabel* l : {m_titleLabel, m_countdownLabel, m_doLabel, m_dontLabel, m_statusLabel}) {
        l->setTextFormat(Qt::PlainText);   // the status line carries the solver's error texts
        column->addWidget(l);
    }
    column->addStretch(1);
    row->addLayout(column, 2);

    // The empty path puts the missing-media text in place, so the label is never blank before the
    // first guide.
    setMediaPath(QString());
}

QString CalibGuideDialog::titleText() const { return m_titleLabel->text(); }
QString CalibGuideDialog::countdownText() const { return m_countdownLabel->text(); }
QString CalibGuideDialog::doText() const { return m_doLabel->text(); }
QString CalibGuideDialog::dontText() const { return m_dontLabel->text(); }
// Asks for the label's own hidden flag, which is right even while the dialog itself is not on
// screen; isVisible() would be false then.
bool CalibGuideDialog::dontVisible() const { return !m_dontLabel->isHidden(); }
QString CalibGuideDialog::mediaText() const { return m_mediaLabel->text(); }

void CalibGuideDialog::setGuide(const QString& title, const QString& instruction, const QString& mediaPath,
                                const QString& statusLine, bool interrupted)
{
    if (m_titleLabel->text() != title)
        m_titleLabel->setText(title);
    // Splits the instruction at the first "不要：". The marker stays with the second part, so "握拳
    // 不要：晃动" gives "握拳" and "不要：晃动". Without the marker the whole text goes to the first label and
    // the second is hidden, so no gap remains.
    const qsizetype dont = instruction.indexOf(QStringLiteral("不要："));
    if (dont < 0) {
        m_doLabel->setText(instruction);
        m_dontLabel->clear();
        m_dontLabel->hide();
    } else {
        m_doLabel->setText(instruction.left(dont).trimmed());
        m_dontLabel->setText(instruction.mid(dont).trimmed());
        m_dontLabel->show();
    }
    setStatusLine(statusLine, interrupted);
    setMediaPath(mediaPath);
}

// The status text doubles as data: fixed phrases in it select the tone and the countdown.
// Rewording the lines that callers send therefore needs the same change here.
void CalibGuideDialog::setStatusLine(const QString& line, bool interrupted)
{
    if (m_statusLabel->text() != line)
        m_statusLabel->setText(line);
    const bool capturing = line.startsWith(QStringLiteral("采集中："));
    const bool busy = line.startsWith(QStringLiteral("正在保存：")) || line.contains(QStringLiteral("开始计算"));
    applyStatusTone(interrupted, capturing, busy);
    // An interruption overrides any seconds still named in the line, so no stale number stays on
    // display.
    if (interrupted) {
        m_countdownLabel->setText(QStringLiteral("中断"));
        return;
    }
    // Static, so the pattern is compiled once and not on each tick.
    static const QRegularExpression seconds(QStringLiteral("(\\d+)\\s*秒"));
    const QRegularExpressionMatch m = seconds.match(line);
    // A number before "秒" counts only beside one of the two countdown phrases, so a duration
    // mentioned for another reason is not shown as time left. "采集中：还剩 3 秒" shows "3". The first
    // number followed by "秒" is the one taken.
    if (m.hasMatch() && (line.contains(QStringLiteral("还剩")) || line.contains(QStringLiteral("秒后开始"))))
        m_countdownLabel->setText(m.captured(1));
    else if (busy)
        m_countdownLabel->setText(QStringLiteral("…"));
    else
        m_countdownLabel->clear();
}

// The first matching state wins, in the order interrupted, capturing, busy; with none of them the
// default blue applies. Only an interruption changes the background too. The countdown takes the
// same text colour as the status line.
void CalibGuideDialog::applyStatusTone(bool interrupted, bool capturing, bool busy)
{
    QString colour = QStringLiteral("#5b9bd5"), background = QStringLiteral("#243044");
    if (interrupted) {
        colour = QStringLiteral("#ff6b6b");
        background = QStringLiteral("#3a1c1c");
    } else if (capturing) {
        colour = QStringLiteral("#3dc9a0");
    } else if (busy) {
        colour = QStringLiteral("#e6b422");
    }
    m_statusLabel->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid #2c3136; "
                                                "border-radius: 8px; padding: 10px 12px; font-size: 16px; "
                                                "font-weight: 800; }")
                                     .arg(colour, background));
    m_countdownLabel->setStyleSheet(
        QStringLiteral("QLabel { font-size: 42px; font-weight: 800; color: %1; letter-spacing: 1px; }").arg(colour));
}

void CalibGuideDialog::showMissingMedia()
{
    m_mediaLabel->setPixmap(QPixmap());
    m_mediaLabel->setText(kMissing);
}

// Replaces the shown media, or just rescales it when the path is unchanged and something is
// already displayed. The missing-media text counts as displayed, so a path that failed is not
// tried again until a different one has been set. In the constructor both paths are empty but so
// is the label, and the call goes on to the missing text.
void CalibGuideDialog::setMediaPath(const QString& path)
{
    if (path == m_mediaPath && (m_movie || !m_mediaPixmap.isNull() || !m_mediaLabel->text().isEmpty())) {
        rescaleMedia();
        return;
    }
    m_mediaPath = path;
    // The label is detached before the movie is deleted, so it never refers to a destroyed object.
    if (m_movie) {
        m_movie->stop();
        m_mediaLabel->setMovie(nullptr);
        delete m_movie;
        m_movie = nullptr;
    }
    m_mediaLabel->clear();
    m_mediaPixmap = QPixmap();
    if (path.trimmed().isEmpty() || !QFileInfo::exists(path)) {
        showMissingMedia();
        return;
    }
    m_mediaLabel->setText(QString());
    // The suffix alone decides between animation and still picture, in any letter case.
    if (path.endsWith(QStringLiteral(".gif"), Qt::CaseInsensitive)) {
        m_movie = new QMovie(path, QByteArray(), this);
        if (!m_movie->isValid()) {
            delete m_movie;
            m_movie = nullptr;
            showMissingMedia();
            return;
        }
        m_movie->setCacheMode(QMovie::CacheAll);
        m_movie->setScaledSize(QSize(mediaSide(), mediaSide()));
        m_mediaLabel->setMovie(m_movie);
        // A guide set while the window is hidden does not start playing; showGuide starts it.
        if (isVisible())
            m_movie->start();
        return;
    }
    m_mediaPixmap = QPixmap(path);
    if (m_mediaPixmap.isNull()) {
        showMissingMedia();
        return;
    }
    rescaleMedia();
}

// Side of the square the media must fit: the label's shorter edge, but at least 360. A label of
// 500 by 400 gives 400, and one not yet laid out still gives a usable size.
int CalibGuideDialog::mediaSide() const { return std::max(360, std::min(m_mediaLabel->width(), m_mediaLabel->height())); }

// A still is scaled from the stored original each time, so repeated resizing does not add blur,
// and it keeps its proportions. A movie is set to the full square.
void CalibGuideDialog::rescaleMedia()
{
    const int side = mediaSide();
    if (m_movie)
        m_movie->setScaledSize(QSize(side, side));
    else if (!m_mediaPixmap.isNull())
        m_mediaLabel->setPixmap(m_mediaPixmap.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// A hidden window is shown whatever the argument is; raiseWindow matters only when it is already
// visible, so routine updates need not bring it to the front.
void CalibGuideDialog::showGuide(bool raiseWindow)
{
    if (!isVisible())
        show();
    else if (raiseWindow)
        raise();
    // A movie never started needs start(), while one paused by hideGuide resumes from its frame.
    if (m_movie) {
        if (m_movie->state() == QMovie::NotRunning)
            m_movie->start();
        else
            m_movie->setPaused(false);
    }
    rescaleMedia();
}

void CalibGuideDialog::hideGuide()
{
    if (m_movie && m_movie->state() == QMovie::Running)
        m_movie->setPaused(true);
    // Marks this hide as the program's own, so that a close event arriving during it neither
    // pauses again nor reports a dismissal.
    m_hidingByCode = true;
    hide();
    m_hidingByCode = false;
}

void CalibGuideDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    rescaleMedia();
}

// Pauses the animation before the signal goes out, so listeners find the guide already at rest;
// the base class then handles the close itself.
void CalibGuideDialog::closeEvent(QCloseEvent* event)
{
    if (!m_hidingByCode) {
        if (m_movie && m_movie->state() == QMovie::Running)
            m_movie->setPaused(true);
        emit dismissedByUser();
    }
    QDialog::closeEvent(event);
}

void CalibGuideDialog::reject() { QDialog::reject(); }

} // namespace orv
