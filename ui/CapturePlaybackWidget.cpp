/*
 * Derives the whole bar from a few members that three calls fill: applyState with everything,
 * setRecordProgress and setPlaybackProgress with the fast-moving part. A press on record is shown
 * at once, before the controller answers, and the next state or record progress confirms or
 * reverts it. Playback actions change nothing here; they go out as signals and the display moves
 * when new numbers come in. The slider is set with its signals blocked, so such updates are not
 * mistaken for seeks by the user.
 */
#include "CapturePlaybackWidget.h"

#include "AppState.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace orv {

// Negative times read as zero. 4503007 ms gives 75 minutes, then 4503 - 4500 = 3 seconds and 7 ms:
// "75:03.007".
QString formatPlaybackTime(qint64 ms)
{
    if (ms < 0)
        ms = 0;
    const qint64 minutes = ms / 60000;
    const qint64 seconds = ms / 1000 - 60 * minutes;
    return QStringLiteral("%1:%2.%3")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

CapturePlaybackWidget::CapturePlaybackWidget(QWidget* parent) : QWidget(parent)
{
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(100);
    // Recording time must advance between controller updates, so the labels are redrawn ten times
    // a second while a recording is confirmed.
    connect(m_refreshTimer, &QTimer::timeout, this, [this] {
        if (m_recording)
            refreshRecordingLabels();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);

    auto* row1 = new QHBoxLayout;
    row1->setContentsMargins(0, 0, 0, 0);
    row1->setSpacing(10);
    m_status = new QLabel(QStringLiteral("状态: 空闲"), this);
    m_status->setStyleSheet(QStringLiteral("QLabel { font-size: 15px; color: #d8d8d8; }"));
    m_open = new QPushButton(QStringLiteral("选择回放文件"), this);
    m_exit = new QPushButton(QStringLiteral("退出回放模式"), this);
    for (QPushButton* b : {m_open, m_exit})
        b->setStyleSheet(QStringLiteral("QPushButton { padding: 4px 10px; }"));
    m_frame = new QLabel(QStringLiteral("0/0"), this);
    m_frame->setStyleSheet(
        QStringLiteral("QLabel { font-size: 18px; font-weight: 700; color: #f2f2f2; min-width: 92px; }"));
    m_time = new QLabel(QStringLiteral("00:00.000 / 00:00.000"), this);
    m_time->setStyleSheet(
        QStringLiteral("QLabel { font-size: 18px; font-weight: 700; color: #f2f2f2; min-width: 250px; }"));
    // The file buttons sit in the second row, beside the transport: in one
    // row with the counters the bar would ask for more width than the view
    // column has on a 1280-px screen beside the run page and the status dock.
    row1->addWidget(m_status);
    row1->addStretch(1);
    row1->addWidget(m_frame);
    row1->addWidget(m_time);
    layout->addLayout(row1);

    auto* row2 = new QHBoxLayout;
    row2->setContentsMargins(0, 0, 0, 0);
    row2->setSpacing(6);
    m_jump = new QPushButton(QStringLiteral("|◀"), this);
    m_back = new QPushButton(QStringLiteral("◀◀"), this);
    m_play = new QPushButton(QStringLiteral("▶"), this);
    m_record = new QPushButton(QStringLiteral("●"), this);
    // A click on a checkable button flips its check before clicked is emitted, so toggleRecord
    // finds the wanted new state there.
    m_record->setCheckable(true);
    m_record->setStyleSheet(QStringLiteral("QPushButton { color: #d74c4c; font-weight: bold; }"));
    m_forward = new QPushButton(QStringLiteral("▶▶"), this);
    m_jump->setToolTip(QStringLiteral("回到开头"));
    m_back->setToolTip(QStringLiteral("后退一帧"));
    m_play->setToolTip(QStringLiteral("播放/暂停"));
    m_record->setToolTip(QStringLiteral("开始/停止录制"));
    m_forward->setToolTip(QStringLiteral("前进一帧"));
    // Object names make these widgets reachable through findChild and style sheets; a rename
    // breaks such lookups without a compile error.
    m_open->setObjectName(QStringLiteral("openButton"));
    m_exit->setObjectName(QStringLiteral("exitButton"));
    m_jump->setObjectName(QStringLiteral("jumpButton"));
    m_back->setObjectName(QStringLiteral("stepBackButton"));
    m_play->setObjectName(QStringLiteral("playButton"));
    m_record->setObjectName(QStringLiteral("recordButton"));
    m_forward->setObjectName(QStringLiteral("stepForwardButton"));
    for (QPushButton* b : {m_jump, m_back, m_play, m_record, m_forward})
        row2->addWidget(b);
    row2->addStretch(1);
    row2->addWidget(m_open);
    row2->addWidget(m_exit);
    layout->addLayout(row2);

    m_slider = new QSlider(Qt::Horizontal, this);
    m_slider->setObjectName(QStringLiteral("timeline"));
    m_slider->setRange(0, 0);
    layout->addWidget(m_slider);

    // clicked, unlike toggled, is not emitted by setChecked, so mirroring the state onto the
    // button cannot start or stop a recording.
    connect(m_record, &QPushButton::clicked, this, &CapturePlaybackWidget::toggleRecord);
    connect(m_open, &QPushButton::clicked, this, &CapturePlaybackWidget::playbackSourceRequested);
    connect(m_exit, &QPushButton::clicked, this, &CapturePlaybackWidget::exitPlaybackRequested);
    connect(m_play, &QPushButton::clicked, this, &CapturePlaybackWidget::togglePlayPause);
    connect(m_back, &QPushButton::clicked, this, &CapturePlaybackWidget::stepBackward);
    connect(m_forward, &QPushButton::clicked, this, &CapturePlaybackWidget::stepForward);
    connect(m_jump, &QPushButton::clicked, this, &CapturePlaybackWidget::jumpToStart);
    connect(m_slider, &QSlider::valueChanged, this, &CapturePlaybackWidget::onTimelineChanged);
    // A click on the groove, a key or the wheel moves the handle without a
    // drag; each seeks too, so the handle never shows a frame not played.
    connect(m_slider, &QSlider::actionTriggered, this, [this](int) {
        // During a drag onTimelineChanged does the seeking, and the isSliderDown test here avoids
        // a second seek. sliderPosition() is read because value() still holds the old position
        // when actionTriggered is emitted.
        if (!m_slider->isSliderDown() && !m_recording && m_playbackOpen && m_playbackCount > 0)
            emit seekRequested(m_slider->sliderPosition());
    });
    // Runs last because it touches all the widgets made above.
    refreshControls();
}

QString CapturePlaybackWidget::statusText() const { return m_status->text(); }
QString CapturePlaybackWidget::frameText() const { return m_frame->text(); }
QString CapturePlaybackWidget::timeText() const { return m_time->text(); }

// Turns the zero-based index into a count for people: index 0 of 10 reads 1/10. No frames, or
// index -1, reads 0.
int CapturePlaybackWidget::shownFrame() const
{
    return (m_playbackCount < 1 || m_playbackIndex < 0) ? 0 : m_playbackIndex + 1;
}

// Can be called at any time, since it works only from the members. Code that changes m_recording,
// m_playing or m_playbackOpen must call it, or the buttons keep their old state.
void CapturePlaybackWidget::refreshControls()
{
    const bool transport = m_playbackOpen && m_playbackCount > 0 && !m_recording;
    {
        // The earlier blocking state is put back afterwards instead of plain false, so a block set
        // by a caller survives.
        const bool was = m_slider->blockSignals(true);
        // The range goes first because setValue clamps to it. 10 frames give 0 to 9; none gives 0
        // to 0. A negative index leaves the handle where the range allows it.
        m_slider->setRange(0, std::max(m_playbackCount - 1, 0));
        if (m_playbackIndex >= 0)
            m_slider->setValue(m_playbackIndex);
        m_slider->blockSignals(was);
    }
    // Recording and playback exclude each other: no session can be opened or left while recording,
    // and record is off while a session is open.
    m_open->setEnabled(!m_recording);
    m_exit->setEnabled(m_playbackOpen && !m_recording);
    for (QWidget* w : {static_cast<QWidget*>(m_jump), static_cast<QWidget*>(m_back), static_cast<QWidget*>(m_play),
                       static_cast<QWidget*>(m_forward), static_cast<QWidget*>(m_slider)})
        w->setEnabled(transport);
    m_record->setEnabled(!m_playbackOpen);
    // U+23F8 is missing from the usual CJK and Latin fonts; two bars read the same.
    m_play->setText(m_playing ? QStringLiteral("❚❚") : QStringLiteral("▶"));
    // This also takes back a press that the controller did not turn into a recording.
    m_record->setChecked(m_recording);
    refreshLabels();
}

void CapturePlaybackWidget::refreshLabels()
{
    QString status;
    // The first true case wins, so an open session stopped on its last frame reads as ended, not
    // paused. The loaded text is left for an open file with no frames.
    if (m_recording)
        status = QStringLiteral("状态: 录制中");
    else if (m_playing)
        status = QStringLiteral("状态: 回放中");
    else if (m_playbackOpen && m_playbackAtEnd)
        status = QStringLiteral("状态: 回放结束");
    else if (m_playbackOpen && m_playbackCount > 0)
        status = QStringLiteral("状态: 回放暂停");
    else if (m_playbackLoaded)
        status = QStringLiteral("状态: 已加载回放文件");
    else
        status = QStringLiteral("状态: 空闲");
    m_status->setText(status);
    // Recording has its own counter and time format; the playback numbers must not overwrite it.
    if (m_recording) {
        refreshRecordingLabels();
        return;
    }
    m_frame->setText(QStringLiteral("%1/%2").arg(shownFrame()).arg(m_playbackCount));
    m_time->setText(QStringLiteral("%1 / %2").arg(formatTime(m_playbackCurrentMs), formatTime(m_playbackTotalMs)));
}

void CapturePlaybackWidget::refreshRecordingLabels()
{
    if (!m_recording)
        return;
    // Once confirmed, time counts from the confirmation. Before that it counts from the press, and
    // with neither clock valid it stays at zero.
    qint64 elapsed = 0;
    if (m_recordingConfirmed && m_recordClock.isValid())
        elapsed = m_recordClock.elapsed();
    else if (m_pressClock.isValid())
        elapsed = m_pressClock.elapsed();
    // No frames are claimed before confirmation, so a fresh press reads "1/0"; with 250 frames
    // recorded it reads "1/250".
    const int frames = m_recordingConfirmed ? std::max(0, m_recordedFrames) : 0;
    const QString frameText = QStringLiteral("1/%1").arg(frames);
    const QString timeText = QStringLiteral("%1 / —").arg(formatTime(elapsed));
    // Set only on change: a label repaints on every setText.
    if (m_frame->text() != frameText)
        m_frame->setText(frameText);
    if (m_time->text() != timeText)
        m_time->setText(timeText);
}

void CapturePlaybackWidget::applyState(const AppState& s)
{
    // Taken before the overwrite: the press clock below needs to know whether this state is what
    // began the recording.
    const bool wasRecording = m_recording;
    m_recording = s.recording;
    m_recordingConfirmed = s.recording;
    m_recordedFrames = s.recordedFrames;
    m_playing = s.playbackPlaying;
    m_playbackOpen = s.playbackOpen;
    m_playbackAtEnd = s.playbackAtEnd;
    // An open session without a path does not count as a loaded file.
    m_playbackLoaded = s.playbackOpen && !s.playbackPath.isEmpty();
    m_playbackIndex = s.playbackIndex;
    m_playbackCount = s.playbackCount;
    m_playbackCurrentMs = s.playbackCurrentMs;
    m_playbackTotalMs = s.playbackTotalMs;
    // The clock starts on the first confirmed state only. Starting it on each one would throw the
    // shown time back to zero at every update.
    if (m_recordingConfirmed && !m_recordClock.isValid()) {
        m_recordClock.start();
        m_refreshTimer->start();
    } else if (!m_recordingConfirmed) {
        m_recordClock.invalidate();
        m_refreshTimer->stop();
    }
    // A recording begun elsewhere has no button press, so its press clock starts here; one begun
    // by the button keeps its earlier start.
    if (!m_recording)
        m_pressClock.invalidate();
    else if (!wasRecording && !m_pressClock.isValid())
        m_pressClock.start();
    refreshControls();
}

// Meant for frequent calls: the buttons are refreshed only when recording flips. After a press
// m_recording is already true, so the confirmation starts the clock and the timer and redraws just
// the two labels.
void CapturePlaybackWidget::setRecordProgress(bool recording, int frames)
{
    const bool wasRecording = m_recording;
    m_recording = recording;
    m_recordingConfirmed = recording;
    m_recordedFrames = frames;
    if (recording) {
        if (!m_recordClock.isValid()) {
            m_recordClock.start();
            m_refreshTimer->start();
        }
        if (!wasRecording) {
            if (!m_pressClock.isValid())
                m_pressClock.start();
            refreshControls();
            return;
        }
    } else {
        m_recordClock.invalidate();
        m_refreshTimer->stop();
        m_pressClock.invalidate();
    }
    // If nothing flipped, only the counters can differ. When idle this call returns at once.
    if (wasRecording == recording)
        refreshRecordingLabels();
    else
        refreshControls();
}

// Leaves m_playing and m_playbackOpen alone, so a change of mode has to come through applyState.
void CapturePlaybackWidget::setPlaybackProgress(int index, int count, qint64 currentMs, qint64 totalMs)
{
    m_playbackIndex = index;
    m_playbackCount = count;
    m_playbackCurrentMs = currentMs;
    m_playbackTotalMs = totalMs;
    // The values are stored but not drawn over the recording counters; refreshControls shows them
    // once recording ends.
    if (m_recording)
        return;
    // If an update arrives while the user drags, the slider is down and an unblocked setValue
    // would go back out as a seek.
    const bool was = m_slider->blockSignals(true);
    const int maxValue = std::max(count - 1, 0);
    if (m_slider->maximum() != maxValue)
        m_slider->setRange(0, maxValue);
    if (index >= 0)
        m_slider->setValue(index);
    m_slider->blockSignals(was);
    m_frame->setText(QStringLiteral("%1/%2").arg(shownFrame()).arg(count));
    m_time->setText(QStringLiteral("%1 / %2").arg(formatTime(currentMs), formatTime(totalMs)));
}

void CapturePlaybackWidget::toggleRecord()
{
    // The click has already flipped the button, so the check is taken off again and no signal is
    // sent.
    if (m_playbackOpen) {
        m_record->setChecked(false);
        return;
    }
    // The check state is the request. m_recordingConfirmed is left alone, which keeps the frame
    // count at zero after a press until the controller answers.
    m_recording = m_record->isChecked();
    if (m_recording) {
        m_playing = false;
        m_pressClock.restart();
    } else {
        m_pressClock.invalidate();
    }
    refreshControls();
    // Sent last, so a directly connected receiver that calls applyState at once has the final word
    // on what the bar shows.
    emit recordToggled(m_recording);
}

// This slot is public and can be called while its button is disabled, so the conditions are tested
// again.
void CapturePlaybackWidget::togglePlayPause()
{
    if (!m_recording && m_playbackOpen && m_playbackCount > 0)
        emit playPauseRequested();
}

// The index is not moved here. The counter follows when the controller reports the new frame, so a
// refused step leaves the display right.
void CapturePlaybackWidget::stepBackward()
{
    if (!m_recording && m_playbackOpen)
        emit stepBackwardRequested();
}

void CapturePlaybackWidget::stepForward()
{
    if (!m_recording && m_playbackOpen)
        emit stepForwardRequested();
}

void CapturePlaybackWidget::jumpToStart()
{
    if (!m_recording && m_playbackOpen)
        emit jumpToStartRequested();
}

// Passes on drags only; valueChanged from keys, the wheel or a groove click is left to the
// actionTriggered handler. The index is zero-based: dragging to 42 asks for the frame shown as 43.
void CapturePlaybackWidget::onTimelineChanged(int value)
{
    if (!m_recording && m_playbackOpen && m_playbackCount > 0 && m_slider->isSliderDown())
        emit seekRequested(value);
}

} // namespace orv
