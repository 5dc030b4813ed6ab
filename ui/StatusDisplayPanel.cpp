/*
 * Shows the live state of one hand at a time. The latest frame, source pose and stream health are
 * kept for both hands, so switching hands can redraw from stored data. Frames arrive in
 * onStatusFrame, which passes them to refreshGrids at a limited pace; folded grids are skipped
 * there and catch up when their section opens. Changing the hand, the mode or a section, or
 * showing the panel, refreshes at once without regard to that pace. Source pose and stream health
 * have labels of their own and bypass the grids.
 */
#include "StatusDisplayPanel.h"

#include "HandId.h"
#include "StatusGrid.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace orv {

namespace {

// Frames redraw the grids at most about 20 times a second.
constexpr std::int64_t kRefreshMs = 50;

const char kSectionStyle[] =
    "QToolButton {  text-align: left;  font-size: 13px;  font-weight: bold;  background: #202020;"
    "  border: 1px solid #2E2E2E;  border-radius: 6px;  padding: 8px 10px;  color: #A8AEB4;}"
    "QToolButton:hover { color: #FFFFFF; background: #262626; }"
    "QToolButton:checked { color: #00C4B3; background: #1D2B29; border-color: #2F4B47; }";

void fitHeight(StatusGrid* grid)
{
    // Equal minimum and maximum pin the height to the content. Comparing first avoids a new layout
    // pass when nothing changed.
    const int h = grid->contentHeight();
    if (grid->minimumHeight() != h || grid->maximumHeight() != h) {
        grid->setMinimumHeight(h);
        grid->setMaximumHeight(h);
    }
}

} // namespace

StatusDisplayPanel::StatusDisplayPanel(QWidget* parent) : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(12);

    m_handCombo = new QComboBox(this);
    m_handCombo->addItem(QStringLiteral("左手"), 0);
    m_handCombo->addItem(QStringLiteral("右手"), 1);
    // Selected before the signal is connected: the handler writes to labels and grids that do not
    // exist yet at this point.
    m_handCombo->setCurrentIndex(1);
    QFont f = m_handCombo->font();
    // A font sized in pixels reports -1 here and is left alone. Otherwise 12 becomes 11, and 9 is
    // raised to 10.
    if (f.pointSize() > 0)
        f.setPointSize(std::max(10, f.pointSize() - 1));
    m_handCombo->setFont(f);
    connect(m_handCombo, &QComboBox::currentIndexChanged, this, [this] { onHandComboChanged(); });
    layout->addWidget(m_handCombo);

    m_streamLabel = new QLabel(this);
    m_streamLabel->setTextFormat(Qt::PlainText);
    m_streamLabel->setWordWrap(true);   // the dock may be narrower than a stalled hand's line
    m_streamLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(m_streamLabel);
    updateStreamLabel();

    m_sectionLayout = new QVBoxLayout;
    m_sectionLayout->setContentsMargins(0, 2, 0, 0);
    m_sectionLayout->setSpacing(6);
    layout->addLayout(m_sectionLayout);

    // The index doubles as the StatusGridKind value, so the positions in m_grids used below, such
    // as 5 for the grid that setPureMagMode addresses, depend on the order of that enum.
    for (int k = 0; k < 6; ++k)
        m_grids[k] = new StatusGrid(static_cast<StatusGridKind>(k), this);
    for (int k : {0, 3, 4}) {
        StatusGrid* g = m_grids[k];
        // A grid that is not visible is skipped; onSectionToggled fits its height when the section
        // opens.
        g->setLayoutChangedCallback([g] {
            if (g->isVisible())
                fitHeight(g);
        });
    }
    addSection(QStringLiteral("指尖 IMU"), m_grids[0], true);
    addSection(QStringLiteral("线圈位置 (mm)"), m_grids[1], false);
    addSection(QStringLiteral("线圈姿态 (deg)"), m_grids[2], false);
    addSection(QStringLiteral("关节位置 (mm)"), m_grids[3], false);
    addSection(QStringLiteral("关节姿态 (deg)"), m_grids[4], false);

    auto* box = new QWidget(this);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(8, 4, 8, 4);
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(2);
    auto* title = new QLabel(QStringLiteral("磁源在手腕系下的位置与姿态"), box);
    title->setWordWrap(true);
    title->setStyleSheet(QStringLiteral("color:#e0c36a;"));
    grid->addWidget(title, 0, 0, 1, 4);
    auto header = [box](const QString& text) {
        auto* l = new QLabel(text, box);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setStyleSheet(QStringLiteral("color:#8b939e"));
        return l;
    };
    auto value = [box] {
        auto* l = new QLabel(QStringLiteral("—"), box);
        l->setTextFormat(Qt::PlainText);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        l->setStyleSheet(QStringLiteral("color:#6f7782"));
        l->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        return l;
    };
    const char* posHeads[3] = {"X", "Y", "Z"};
    const char* quatHeads[4] = {"w", "x", "y", "z"};
    for (int c = 0; c < 3; ++c) {
        grid->addWidget(header(QString::fromLatin1(posHeads[c])), 1, c);
        m_sourcePos[c] = value();
        grid->addWidget(m_sourcePos[c], 2, c);
    }
    for (int c = 0; c < 4; ++c) {
        grid->addWidget(header(QString::fromLatin1(quatHeads[c])), 3, c);
        m_sourceQuat[c] = value();
        grid->addWidget(m_sourceQuat[c], 4, c);
        grid->setColumnStretch(c, 1);
    }
    auto* sourceButton = new QToolButton(this);
    sourceButton->setText(QStringLiteral("磁源位姿 (mm)"));
    sourceButton->setCheckable(true);
    sourceButton->setChecked(true);
    sourceButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    sourceButton->setArrowType(Qt::DownArrow);
    sourceButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    sourceButton->setCursor(Qt::PointingHandCursor);
    sourceButton->setStyleSheet(QString::fromLatin1(kSectionStyle));
    connect(sourceButton, &QToolButton::toggled, this,
            [this, sourceButton, box](bool on) { onSourceSectionToggled(sourceButton, box, on); });
    m_sectionLayout->addWidget(sourceButton);
    m_sectionLayout->addWidget(box);

    addSection(QStringLiteral("磁干扰状态"), m_grids[5], true);
    m_sectionLayout->addStretch(1);
}

std::int64_t StatusDisplayPanel::nowMs() const
{
    // An installed clock replaces the steady one. It has to count milliseconds and must not run
    // backwards, because onStatusFrame subtracts its readings.
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QToolButton* StatusDisplayPanel::addSection(const QString& title, QWidget* content, bool expanded)
{
    auto* button = new QToolButton(this);
    button->setText(title);
    button->setCheckable(true);
    // Button state, arrow and visibility are set before toggled is connected, so building a
    // section does not set off a refresh.
    button->setChecked(expanded);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QString::fromLatin1(kSectionStyle));
    content->setVisible(expanded);
    connect(button, &QToolButton::toggled, this,
            [this, button, content](bool on) { onSectionToggled(button, content, on); });
    m_sectionLayout->addWidget(button);
    m_sectionLayout->addWidget(content);
    return button;
}

void StatusDisplayPanel::onSectionToggled(QToolButton* button, QWidget* content, bool checked)
{
    button->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
    content->setVisible(checked);
    if (!checked)
        return;
    // The grid received no frames while folded, so it is filled now, and the next frame may redraw
    // without waiting out the interval.
    m_refreshedOnce = false;
    refreshGrids();
    // Measured after the refresh, when the grid holds the current frame. Content of another type
    // keeps its own height.
    if (auto* g = dynamic_cast<StatusGrid*>(content); g && g->isVisible())
        fitHeight(g);
}

void StatusDisplayPanel::onSourceSectionToggled(QToolButton* button, QWidget* box, bool checked)
{
    // No refresh is needed on opening: updateSourceLabels writes these labels even while the box
    // is folded.
    button->setArrowType(checked ? Qt::DownArrow : Qt::RightArrow);
    box->setVisible(checked);
}

void StatusDisplayPanel::onStatusFrame(const HandFrameSnapshot& frame)
{
    const int side = handFromInt(frame.hand);
    // Stored before the visibility and hand checks, so that a hidden panel or the other hand still
    // has its latest frame when it is shown.
    m_frames[side] = frame;
    m_hasFrame[side] = true;
    if (!isVisible() || m_selectedHand != side)
        return;
    // After a redraw at 1000 ms, frames at 1020 and 1040 are only stored and one at 1050 redraws.
    // The time is noted here alone; refreshes from other paths do not shift it.
    const std::int64_t now = nowMs();
    // A steady clock only moves forward, so a stepped wall clock cannot freeze the panel.
    if (!m_refreshedOnce || now - m_lastRefreshMs >= kRefreshMs) {
        m_refreshedOnce = true;
        m_lastRefreshMs = now;
        refreshGrids();
    }
}

void StatusDisplayPanel::refreshGrids()
{
    const int side = handFromInt(m_selectedHand);
    // A hand without a frame gets an empty snapshot, so the values of the other hand do not stay
    // on display.
    const HandFrameSnapshot frame = m_hasFrame[side] ? m_frames[side] : HandFrameSnapshot{};
    for (StatusGrid* g : m_grids) {
        // isVisibleTo(this) asks whether the grid would show if the panel did: folded sections are
        // skipped, but a hidden panel can still be filled. A repaint is requested only when
        // setSnapshot returns true.
        if (g->isVisibleTo(this) && g->setSnapshot(frame))
            g->update();
    }
}

void StatusDisplayPanel::clearFrames()
{
    m_hasFrame[0] = m_hasFrame[1] = false;
    m_frames[0] = HandFrameSnapshot{};
    m_frames[1] = HandFrameSnapshot{};
    // Folded grids are emptied too, unlike in refreshGrids. Source pose and stream health are left
    // as they are.
    for (StatusGrid* g : m_grids) {
        if (g->setSnapshot(HandFrameSnapshot{}))
            g->update();
    }
}

void StatusDisplayPanel::refreshNow()
{
    m_refreshedOnce = false;
    refreshGrids();
}

void StatusDisplayPanel::setSourcePose(int hand, bool valid, const float* position, const float* rotation)
{
    if (hand != 0 && hand != 1)
        return;
    // Both pointers are needed, to 3 and 4 floats. Without them the pose counts as invalid; its
    // old texts stay stored, but the labels show a dash.
    const bool v = valid && position && rotation;
    SourcePoseText& t = m_sourcePose[hand];
    t.valid = v;
    if (v) {
        // Scales by 1000 and changes the axes from (x, y, z) to (-x, z, y): 0.01, 0.02, 0.03 is
        // shown as -10.0, 30.0, 20.0.
        const double pos[3] = {-position[0] * 1000.0, position[2] * 1000.0, position[1] * 1000.0};
        // With w first, the vector part undergoes the same change of axes and the whole quaternion
        // is then negated, which leaves the rotation the same: (w, x, y, z) becomes (-w, x, -z,
        // -y).
        const double quat[4] = {-rotation[0], rotation[1], -rotation[3], -rotation[2]};
        for (int i = 0; i < 3; ++i)
            t.pos[i] = QString::number(pos[i], 'f', 1);
        for (int i = 0; i < 4; ++i)
            t.quat[i] = QString::number(quat[i], 'f', 3);
    }
    if (hand == handFromInt(m_selectedHand))
        updateSourceLabels();
}

void StatusDisplayPanel::updateSourceLabels()
{
    const SourcePoseText& t = m_sourcePose[handFromInt(m_selectedHand)];
    for (int i = 0; i < 3; ++i) {
        m_sourcePos[i]->setText(t.valid ? t.pos[i] : QStringLiteral("—"));
        m_sourcePos[i]->setStyleSheet(t.valid ? QStringLiteral("color:#d8dce0") : QStringLiteral("color:#6f7782"));
    }
    for (int i = 0; i < 4; ++i) {
        m_sourceQuat[i]->setText(t.valid ? t.quat[i] : QStringLiteral("—"));
        m_sourceQuat[i]->setStyleSheet(t.valid ? QStringLiteral("color:#d8dce0") : QStringLiteral("color:#6f7782"));
    }
}

void StatusDisplayPanel::setStreamHealth(int hand, const StreamHealth& health)
{
    const int side = handFromInt(hand);
    // An unchanged report ends here; a changed one for the hand not selected is stored without
    // touching the label.
    if (m_streamHealth[side] == health)
        return;
    m_streamHealth[side] = health;
    if (side == handFromInt(m_selectedHand))
        updateStreamLabel();
}

void StatusDisplayPanel::updateStreamLabel()
{
    const StreamHealth& h = m_streamHealth[handFromInt(m_selectedHand)];
    QString text = QStringLiteral("校验错误 %1 包/秒 · 重同步 %2 次/秒").arg(h.crcErrorsPerSec).arg(h.resyncsPerSec);
    if (h.stalled)
        text = QStringLiteral("数据流中断 · ") + text;
    // A stall outranks the counters and is red. Otherwise a single nonzero rate is enough for
    // amber: no checksum errors but 3 resyncs a second is amber, and both at 0 is grey.
    const QString style = h.stalled ? QStringLiteral("color:#ff5050")
        : (h.crcErrorsPerSec > 0 || h.resyncsPerSec > 0) ? QStringLiteral("color:#f59e0b")
                                                          : QStringLiteral("color:#6f7782");
    if (m_streamLabel->text() != text)
        m_streamLabel->setText(text);
    // Setting a style sheet makes Qt restyle the label even if the text is the same, so equal
    // values are skipped.
    if (m_streamLabel->styleSheet() != style)
        m_streamLabel->setStyleSheet(style);
}

void StatusDisplayPanel::setCurrentHand(int hand)
{
    m_selectedHand = hand;
    m_refreshedOnce = false;
    const int idx = m_handCombo->findData(hand);
    if (idx >= 0)
        m_handCombo->setCurrentIndex(idx);
    // If the index changed, onHandComboChanged has already done these updates. They are repeated
    // for the case where the combo stood on this hand before and sent no signal.
    updateSourceLabels();
    updateStreamLabel();
    refreshGrids();
}

void StatusDisplayPanel::onHandComboChanged()
{
    m_selectedHand = m_handCombo->currentData().toInt();
    updateSourceLabels();
    updateStreamLabel();
    // Draws the stored frame of the new hand at once instead of waiting for its next one.
    refreshGrids();
}

void StatusDisplayPanel::setPureMagMode(bool on)
{
    if (m_pureMagMode == on)
        return;
    m_pureMagMode = on;
    // Only this grid is told of the mode; the refresh then hands it the current frame again.
    m_grids[5]->setPureMagMode(on);
    refreshGrids();
}

void StatusDisplayPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // onStatusFrame stores frames without drawing while the panel is hidden, so the grids are
    // brought up to the latest one here.
    m_refreshedOnce = false;
    refreshGrids();
}

} // namespace orv
