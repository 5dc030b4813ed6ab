/*
 * Builds the calibration page and ties it to the controller. A click asks the controller to start
 * or cancel. Progress comes back as text lines, and the wording of a line decides its level, which
 * sets the colour in the log and the status label. State changes decide which hand's buttons can
 * be pressed. The last guide step is kept in members even while the guide is hidden, so the
 * dialog, made on first need, can be filled at a later moment.
 */
#include "CalibrationTab.h"

#include "AppController.h"
#include "CalibGuideDialog.h"
#include "FingerLengthPanel.h"
#include "ScreenFit.h"
#include "SettingsKeys.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

namespace orv {

namespace {

// 0 is the left hand; every other value reads as the right.
QString handName(int hand) { return hand == 0 ? QStringLiteral("左手") : QStringLiteral("右手"); }

// The words are narrow literals decoded as UTF-8, so they match only when the compiler also stores
// them as UTF-8.
bool containsAny(const QString& line, std::initializer_list<const char*> words)
{
    for (const char* w : words)
        if (line.contains(QString::fromUtf8(w)))
            return true;
    return false;
}

} // namespace

// The first matching group wins, so the order of the tests is part of the result. "已开始左手基础标定"
// matches no group and stays Neutral.
CalibLineLevel classifyCalibLine(const QString& line)
{
    // Failure words are tested first: a line that holds both "失败" and "完成" must not turn green.
    if (containsAny(line, {"失败", "中断", "取消", "太少", "溢出"}))
        return CalibLineLevel::Failure;
    if (containsAny(line, {"完成", "已更新", "已刷新", "已保存"}))
        return CalibLineLevel::Success;
    // The full-width colon belongs to the prefix. "准备计算" therefore does not match here and reaches
    // the Busy test below.
    if (line.startsWith(QStringLiteral("准备：")) || line.contains(QStringLiteral("秒后开始")))
        return CalibLineLevel::Prepare;
    if (line.startsWith(QStringLiteral("采集中：")) || line.startsWith(QStringLiteral("开始采集：")))
        return CalibLineLevel::Capture;
    if (containsAny(line, {"正在计算", "正在保存", "收尾", "准备计算"}))
        return CalibLineLevel::Busy;
    return CalibLineLevel::Neutral;
}

// Neutral leaves the switch and shares the grey after it with values outside the enum, so there is
// always a colour to return.
QColor calibLineColor(CalibLineLevel level)
{
    switch (level) {
    case CalibLineLevel::Prepare:
        return QColor(91, 155, 213);
    case CalibLineLevel::Capture:
        return QColor(61, 201, 160);
    case CalibLineLevel::Busy:
        return QColor(224, 168, 69);
    case CalibLineLevel::Success:
        return QColor(107, 203, 107);
    case CalibLineLevel::Failure:
        return QColor(224, 108, 117);
    case CalibLineLevel::Neutral:
        break;
    }
    return QColor(200, 205, 210);
}

// The controller may be null. The page is then still laid out, but the start and cancel buttons
// stay disabled and no controller signal is connected.
CalibrationTab::CalibrationTab(AppController* controller, QWidget* parent) : QWidget(parent), m_ctl(controller)
{
    auto* page = new QVBoxLayout(this);
    page->setSpacing(12);

    auto* start = new QGroupBox(QStringLiteral("开始标定"), this);
    auto* startLayout = new QVBoxLayout(start);
    auto* hint = new QLabel(QStringLiteral("对指标定要先做完该手基础标定。"), start);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #d8c07a; font-size: 13px; font-weight: 600;"));
    startLayout->addWidget(hint);
    auto* basicRow = new QHBoxLayout;
    auto* pinchRow = new QHBoxLayout;
    // h is both the array index and the hand number given to the controller and the panels, so
    // index 0 must stay the left hand.
    for (int h = 0; h < 2; ++h) {
        m_basic[h] = new QPushButton(h == 0 ? QStringLiteral("左手标定") : QStringLiteral("右手标定"), start);
        m_pinch[h] = new QPushButton(h == 0 ? QStringLiteral("左手对指标定") : QStringLiteral("右手对指标定"), start);
        m_pinch[h]->setStyleSheet(QStringLiteral("QPushButton { padding-left: 6px; padding-right: 6px; }"));
        m_pinch[h]->setToolTip(QStringLiteral("先采齐四指对指，再写入对指微调；需已完成该手基础标定"));
        for (QPushButton* b : {m_basic[h], m_pinch[h]}) {
            b->setMinimumHeight(34);
            // Both stay off until updateCalibControls has seen a state that allows a start.
            b->setEnabled(false);
        }
        basicRow->addWidget(m_basic[h], 1);
        pinchRow->addWidget(m_pinch[h], 1);
        // h is captured by value because the lambda outlives the loop variable.
        connect(m_basic[h], &QPushButton::clicked, this, [this, h] { startBasicCalibration(h); });
        connect(m_pinch[h], &QPushButton::clicked, this, [this, h] { startPinchCalibration(h); });
    }
    startLayout->addLayout(basicRow);
    startLayout->addLayout(pinchRow);
    m_status = new QLabel(QStringLiteral("未开始"), start);
    m_status->setTextFormat(Qt::PlainText);   // carries the calibration library's error texts
    m_status->setWordWrap(true);
    startLayout->addWidget(m_status);
    auto* guideRow = new QHBoxLayout;
    m_showGuide = new QCheckBox(QStringLiteral("显示引导"), start);
    // The stored choice is set before toggled is connected further down, so restoring it neither
    // writes the setting back nor touches the dialog.
    m_showGuide->setChecked(QSettings().value(QLatin1String(key::kShowCalibGuide), kDefaultShowCalibGuide).toBool());
    m_cancel = new QPushButton(QStringLiteral("取消标定"), start);
    m_cancel->setEnabled(false);
    m_cancel->setMinimumHeight(34);
    guideRow->addWidget(m_showGuide, 1);
    guideRow->addWidget(m_cancel, 1);
    startLayout->addLayout(guideRow);
    page->addWidget(start);

    auto* lengths = new QGroupBox(QStringLiteral("手指长度（毫米，近节/中节/远节）"), this);
    auto* lengthsLayout = new QVBoxLayout(lengths);
    lengthsLayout->setSpacing(8);
    for (int h = 0; h < 2; ++h) {
        m_panels[h] = new FingerLengthPanel(controller, h, lengths);
        lengthsLayout->addWidget(m_panels[h]);
        connect(m_panels[h], &FingerLengthPanel::logLine, this, &CalibrationTab::appendCalibLog);
    }
    page->addWidget(lengths);

    m_log = new QPlainTextEdit(this);
    m_log->setReadOnly(true);
    // Past 500 blocks the oldest are dropped, which bounds the memory of a long session.
    m_log->setMaximumBlockCount(500);
    m_log->setPlaceholderText(QStringLiteral("标定日志"));
    m_log->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: #1a1d21; color: #c8cdd2; border: 1px solid #2c3136; }"));
    page->addWidget(m_log, 1);

    // Connected ahead of the null check: the choice is saved even without a controller.
    connect(m_showGuide, &QCheckBox::toggled, this, &CalibrationTab::onShowGuideToggled);
    if (!m_ctl)
        return;
    connect(m_cancel, &QPushButton::clicked, m_ctl, &AppController::cancelCalibration);
    connect(m_ctl, &AppController::calibProgress, this, &CalibrationTab::appendCalibLog);
    connect(m_ctl, &AppController::calibRecordStatus, this, &CalibrationTab::onRecordStatus);
    // The signal's first string is not used by this page; the lambda drops it and passes the rest
    // on in order.
    connect(m_ctl, &AppController::calibGuideChanged, this,
            [this](QString, QString title, QString instruction, QString media, QString status, bool active,
                   bool cancelled) { onCalibGuideChanged(title, instruction, media, status, active, cancelled); });
    connect(m_ctl, &AppController::calibFinished, this, &CalibrationTab::onCalibFinished);
    connect(m_ctl, &AppController::stateChanged, this, &CalibrationTab::updateCalibControls);
    // stateChanged reports only later changes, so the present state is applied once by hand.
    updateCalibControls(m_ctl->state());
    refreshFingerPanels();
}

QString CalibrationTab::statusText() const { return m_status->text(); }

// The colour goes into the style sheet as hex text: Capture, with 61, 201, 160, becomes #3dc9a0.
void CalibrationTab::setStatus(const QString& text, CalibLineLevel level)
{
    m_status->setText(text);
    m_status->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(calibLineColor(level).name()));
}

void CalibrationTab::startBasicCalibration(int hand)
{
    if (!m_ctl)
        return;
    // The state is asked again at the click and does not rely on the button having been disabled
    // in time.
    if (m_ctl->state().calibrating) {
        QMessageBox::warning(this, QStringLiteral("标定"), QStringLiteral("标定进行中，请等待完成或先取消"));
        return;
    }
    QString error;
    // A start is logged only once the controller accepts it; a refusal shows the controller's own
    // error text.
    if (m_ctl->startBasicCalibration(hand, &error))
        appendCalibLog(QStringLiteral("已开始%1基础标定").arg(handName(hand)));
    else
        QMessageBox::warning(this, QStringLiteral("标定"), error);
}

void CalibrationTab::startPinchCalibration(int hand)
{
    if (!m_ctl)
        return;
    if (m_ctl->state().calibrating) {
        QMessageBox::warning(this, QStringLiteral("对指标定"), QStringLiteral("标定进行中，请等待完成或先取消"));
        return;
    }
    QString error;
    if (m_ctl->startPinchCalibration(hand, &error))
        appendCalibLog(QStringLiteral("已开始%1对指标定").arg(handName(hand)));
    else
        QMessageBox::warning(this, QStringLiteral("对指标定"), error);
}

void CalibrationTab::updateCalibControls(const AppState& state)
{
    // With one identified glove only its hand can be calibrated: state.hand 1 enables index 1 and
    // disables index 0. With two gloves, or before the hand is known, both are offered.
    const bool oneGlove = state.handTopology != kTopologyTwoGloves && state.handIdentified;
    const bool allowed = m_ctl && !m_ctl->currentUser().isEmpty() && state.running && !state.calibrating;
    for (int h = 0; h < 2; ++h) {
        const bool active = !oneGlove || state.hand == h;
        m_basic[h]->setEnabled(allowed && active);
        m_pinch[h]->setEnabled(allowed && active);
    }
    // Cancel depends on calibrating alone, so it still works if running turns false in the middle
    // of a calibration.
    m_cancel->setEnabled(state.calibrating);
    // The text is reset only when stopped and idle. While running, the last result stays readable.
    if (!state.running && !state.calibrating)
        setStatus(QStringLiteral("未开始"), CalibLineLevel::Neutral);
    for (FingerLengthPanel* panel : m_panels)
        panel->updateFor(state);
}

void CalibrationTab::refreshFingerPanels()
{
    if (!m_ctl)
        return;
    const AppState state = m_ctl->state();
    // Each panel gets the state first and is asked for its visibility afterwards; a hidden editor
    // is not loaded.
    for (FingerLengthPanel* panel : m_panels) {
        panel->updateFor(state);
        if (panel->editorVisible())
            panel->load();
    }
}

void CalibrationTab::appendCalibLog(const QString& line)
{
    if (line.isEmpty())
        return;
    const CalibLineLevel level = classifyCalibLine(line);
    QTextCharFormat format;
    format.setForeground(calibLineColor(level));
    if (level == CalibLineLevel::Prepare || level == CalibLineLevel::Capture)
        format.setFontWeight(600);
    // textCursor() returns a copy. Moving it to the end keeps new lines at the bottom wherever the
    // user has clicked, and setTextCursor below hands it back to the widget.
    QTextCursor cursor = m_log->textCursor();
    cursor.movePosition(QTextCursor::End);
    // The break goes before a line, not after it. The log gets no blank first row, and its last
    // block is the newest line, which onCalibFinished compares with.
    if (!m_log->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(line, format);
    m_log->setTextCursor(cursor);
    m_log->ensureCursorVisible();
}

void CalibrationTab::onRecordStatus(const QString& line)
{
    setStatus(line, classifyCalibLine(line));
    appendCalibLog(line);
}

void CalibrationTab::onCalibFinished(HandId, bool ok, const QString& message, bool userCancelled)
{
    // A failure or a cancel came as a record-status line just before: once.
    if (m_log->document()->isEmpty() || m_log->document()->lastBlock().text() != message)
        appendCalibLog(message);
    // The levels are given outright here. Classified by its words, "已取消" would count as a failure
    // and turn red.
    if (ok)
        setStatus(QStringLiteral("标定完成"), CalibLineLevel::Success);
    else if (userCancelled)
        setStatus(QStringLiteral("已取消"), CalibLineLevel::Neutral);
    else
        setStatus(QStringLiteral("标定失败"), CalibLineLevel::Failure);
    refreshFingerPanels();
    // Success and a cancel by the user close the guide; a failure goes on below so that its
    // message can be shown there.
    if (ok || userCancelled) {
        if (m_guideDialog)
            m_guideDialog->hideGuide();
        return;
    }
    // A later inactive guide event with an empty status line shows this text again.
    m_guideStatusLine = message;
    // A failure shows in the guide only when the user wants the guide.
    if (!m_showGuide->isChecked())
        return;
    ensureGuideDialog();
    m_guideDialog->setGuide(m_guideTitle, m_guideInstruction, m_guideMediaPath, message, true);
    m_guideDialog->showGuide(true);
}

void CalibrationTab::onCalibGuideChanged(const QString& title, const QString& instruction, const QString& mediaPath,
                                         const QString& statusLine, bool active, bool userCancelled)
{
    if (active) {
        // Must be computed before the members are overwritten, or nothing would ever count as
        // changed.
        const bool changed = title != m_guideTitle || instruction != m_guideInstruction || mediaPath != m_guideMediaPath;
        m_guideTitle = title;
        m_guideInstruction = instruction;
        m_guideMediaPath = mediaPath;
        m_guideStatusLine = statusLine;
        // The step is already stored at this point, so switching the guide on halfway shows the
        // current step at once.
        if (!m_showGuide->isChecked())
            return;
        ensureGuideDialog();
        const bool visible = m_guideDialog->isVisible();
        // If only the status line differs, as in a countdown, just that line is replaced. A new
        // step or a hidden dialog gets the full content.
        if (!changed && visible)
            m_guideDialog->setStatusLine(statusLine, false);
        else
            pushGuideToDialog(false);
        m_guideDialog->showGuide(!(visible && !changed));
        return;
    }
    if (!statusLine.isEmpty())
        m_guideStatusLine = statusLine;
    // A cancel by the user hides the guide. Any other end marks a visible dialog as interrupted
    // but does not bring up a hidden one.
    if (userCancelled) {
        if (m_guideDialog)
            m_guideDialog->hideGuide();
    } else if (m_guideDialog && m_guideDialog->isVisible()) {
        m_guideDialog->setStatusLine(m_guideStatusLine, true);
    }
}

void CalibrationTab::pushGuideToDialog(bool interrupted)
{
    if (m_guideDialog)
        m_guideDialog->setGuide(m_guideTitle, m_guideInstruction, m_guideMediaPath, m_guideStatusLine, interrupted);
}

// The dialog is reused once made, so dismissedByUser is connected a single time and one dismissal
// gives one cancel call. window() is asked at first use, when the tab already sits in its window.
void CalibrationTab::ensureGuideDialog()
{
    if (m_guideDialog)
        return;
    m_guideDialog = new CalibGuideDialog(window());
    keepOnScreen(m_guideDialog);
    connect(m_guideDialog, &CalibGuideDialog::dismissedByUser, this, [this] {
        if (m_ctl)
            m_ctl->cancelCalibration();
    });
}

void CalibrationTab::onShowGuideToggled(bool on)
{
    QSettings().setValue(QLatin1String(key::kShowCalibGuide), on);
    // Switching the guide off hides the dialog without asking the controller to cancel.
    if (!on) {
        if (m_guideDialog)
            m_guideDialog->hideGuide();
        return;
    }
    // With no calibration running only the setting changes; the dialog waits for the next active
    // step.
    if (m_ctl && m_ctl->state().calibrating) {
        ensureGuideDialog();
        m_guideDialog->setGuide(m_guideTitle, m_guideInstruction, m_guideMediaPath, m_guideStatusLine, false);
        m_guideDialog->showGuide(true);
    }
}

} // namespace orv
