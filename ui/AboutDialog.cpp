/*
 * Device data enters through applyHardwareInfo, which writes one hand's record into the labels
 * that buildHandPanel made in the constructor. Small formatting helpers turn zeros and blank texts
 * into the two placeholder words, so the setters hardly branch on missing data. Colour goes
 * through integer tones that select a row in a table, and each change replaces the widget's whole
 * style sheet. The constructor must have built both hand panels before a reset or setter runs,
 * because those write through the stored label pointers without checking them. A press on the
 * query button only leaves as a signal; busy state and results come back through the public
 * setters.
 */
#include "AboutDialog.h"

#include "HandWorker.h"
#include "SerialText.h"

#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cstring>

namespace orv {

namespace {

// These two texts are also compared as values: resetNodePanel picks its badge colour by testing
// for the second one, so show absence through these constants and not through a fresh literal.
const QString kNotFetched = QStringLiteral("未获取");
const QString kNotConnected = QStringLiteral("未连接");

// Plain pointers to ASCII colour strings, which lets the tables be constexpr; toneStyle wraps them
// in QLatin1String.
struct ToneColours {
    const char* text;
    const char* background;
    const char* border;
};

// Indexed by AboutDialog::Tone: neutral, busy, success, error.
constexpr ToneColours kStatusTones[4] = {
    {"#5d6d7e", "#f4f6f7", "#d5dbdb"},
    {"#af601a", "#fef5e7", "#f8c471"},
    {"#1e8449", "#eafaf1", "#82e0aa"},
    {"#7b241c", "#fdedec", "#f5b7b1"},
};
// Same order as the table above, since both are indexed by the same tone number; a new tone needs
// a row in each and a wider range check in toneStyle.
constexpr ToneColours kBadgeTones[4] = {
    {"#566573", "#f8f9f9", "#d7dbdd"},
    {"#9a7d0a", "#fcf3cf", "#f7dc6f"},
    {"#117a65", "#e8f8f5", "#76d7c4"},
    {"#922b21", "#fdecea", "#f1948a"},
};

// The position is the node index used in the HardwareDeviceInfo arrays and in the panel's nodes,
// so reordering the names would label the wrong sensor. The bytes are read as UTF-8 when the group
// titles are made.
const char* const kNodeNames[6] = {"大拇指", "食指", "中指", "无名指", "小拇指", "小臂"};

const char kIdleButtonStyle[] =
    "QPushButton { color: white; font-weight: 600; min-width: 112px; padding: 8px 18px; border: 1px solid #5dade2; "
    "border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #2e86de, stop:1 #5b6ee1);}"
    "QPushButton:hover:!disabled { background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #3498db, stop:1 "
    "#6c7ae0); }QPushButton:pressed:!disabled { background: #2d6cdf; }QPushButton:disabled { color: #d6e8ff; "
    "background: #6888c9; border-color: #7c9bd4; }";
// A busy button is also disabled by setQueryBusy, so the disabled rule here gives the colours seen
// during a query. There is no hover or pressed rule because a disabled button has neither state.
const char kBusyButtonStyle[] =
    "QPushButton { color: white; font-weight: 600; min-width: 112px; padding: 8px 18px; border: 1px solid #ffb347; "
    "border-radius: 10px; background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #f39c12, stop:1 #e67e22);}"
    "QPushButton:disabled { color: #fff4df; background: #b9770e; border-color: #d68910; }";

const char kPageListStyle[] =
    "QListWidget { background: #2d2d30; border: 1px solid #444; border-radius: 10px; padding: 16px 12px; outline: "
    "none; }QListWidget::item { padding: 8px 14px; border-radius: 8px; margin: 1px 0px; min-height: 0px; }"
    "QListWidget::item:selected { background: #3f6db5; color: white; }";

// Taking the array by reference with its size makes the compiler reject a table that does not have
// four rows. Tone 2 from the status table gives text #1e8449 on #eafaf1, while tone 7 or -1 falls
// back to row 0 and never reads outside the table.
QString toneStyle(const ToneColours (&table)[4], int tone, const char* radius, const char* padding)
{
    const ToneColours& c = table[tone >= 1 && tone <= 3 ? tone : 0];
    return QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; border-radius: %4; padding: %5; "
                          "font-weight: 600; }")
        .arg(QLatin1String(c.text), QLatin1String(c.background), QLatin1String(c.border), QLatin1String(radius),
             QLatin1String(padding));
}

// Text made only of white space counts as missing, and surrounding blanks are dropped from what is
// shown.
QString orNotFetched(const QString& text)
{
    const QString t = text.trimmed();
    return t.isEmpty() ? kNotFetched : t;
}

// Device texts are shown as sent, never interpreted as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    return l;
}

// A node counts as present when at least one of its three UID words is non-zero; no separate
// online flag is read. The index is not checked, so callers stay within 0..5.
bool nodePresent(const HardwareDeviceInfo& info, int node)
{
    return info.nodeUid[node][0] != 0 || info.nodeUid[node][1] != 0 || info.nodeUid[node][2] != 0;
}

// The code may fill all eight bytes without a terminating zero, so its length is bounded by the
// array size. "AB" followed by zeros gives two characters, and eight letters give all eight.
QString baseBoardText(const char (&code)[8])
{
    if (code[0] == '\0')
        return kNotFetched;
    return orNotFetched(QString::fromLatin1(code, qsizetype(strnlen(code, sizeof code))));
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("关于"));
    resize(1080, 760);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(10);

    // The row number is passed straight to the page stack as its index, so list items and pages
    // must be added in the same order.
    m_pageList = new QListWidget(this);
    m_pageList->setFixedWidth(188);
    m_pageList->setSpacing(8);
    m_pageList->setStyleSheet(QString::fromUtf8(kPageListStyle));
    m_pageList->addItem(QStringLiteral("上位机版本"));
    m_pageList->addItem(QStringLiteral("硬件版本"));
    m_pageStack = new QStackedWidget(this);
    outer->addWidget(m_pageList, 0);
    outer->addWidget(m_pageStack, 1);

    // Page 0: host versions.
    auto* hostPage = new QWidget(m_pageStack);
    auto* hv = new QVBoxLayout(hostPage);
    hv->setContentsMargins(0, 0, 0, 0);
    hv->setSpacing(10);
    auto* hostGroup = new QGroupBox(QStringLiteral("上位机版本"), hostPage);
    auto* hostForm = new QFormLayout(hostGroup);
    m_appVersion = makeValueLabel(hostGroup);
    m_libraryVersions = makeValueLabel(hostGroup);
    m_buildTime = makeValueLabel(hostGroup);
    m_revision = makeValueLabel(hostGroup);
    hostForm->addRow(QStringLiteral("应用版本"), m_appVersion);
    hostForm->addRow(QStringLiteral("运行库版本"), m_libraryVersions);
    hostForm->addRow(QStringLiteral("编译时间"), m_buildTime);
    hostForm->addRow(QStringLiteral("Git Hash"), m_revision);
    hv->addWidget(hostGroup);
    hv->addStretch(1);
    m_pageStack->addWidget(hostPage);

    // Page 1: hardware.
    auto* hwPage = new QWidget(m_pageStack);
    auto* wv = new QVBoxLayout(hwPage);
    wv->setContentsMargins(0, 0, 0, 0);
    wv->setSpacing(10);
    auto* row = new QHBoxLayout;
    auto* hint = new QLabel(QStringLiteral("点击“获取信息”后，将复用当前已打开串口，暂停数据流、查询主控与各节点版本信息，"
                                           "再恢复数据流。"),
                            hwPage);
    hint->setWordWrap(true);
    row->addWidget(hint, 1);
    // The tone sets cursor, height and colours together, so the button looks the same here as
    // after a finished query.
    m_queryButton = new QPushButton(QStringLiteral("获取信息"), hwPage);
    applyButtonTone(m_queryButton, false);
    row->addWidget(m_queryButton);
    wv->addLayout(row);
    m_queryStatus = plainLabel(QStringLiteral("点击“获取信息”开始查询。"), hwPage);
    applyStatusTone(m_queryStatus, ToneNeutral);
    wv->addWidget(m_queryStatus);

    // With a resizable widget the contents follow the viewport width, which lets the word-wrapped
    // labels reflow; the two hand panels then scroll vertically when they are taller than the
    // window.
    auto* scroll = new QScrollArea(hwPage);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* contents = new QWidget(scroll);
    auto* cv = new QVBoxLayout(contents);
    cv->setContentsMargins(0, 0, 0, 0);
    cv->setSpacing(12);
    // Both panels start with placeholder labels and get their first real state from the resets at
    // the end of the constructor.
    m_left = buildHandPanel(QStringLiteral("左手硬件"), contents);
    m_right = buildHandPanel(QStringLiteral("右手硬件"), contents);
    cv->addWidget(m_left.group);
    cv->addWidget(m_right.group);
    cv->addStretch(1);
    scroll->setWidget(contents);
    wv->addWidget(scroll, 1);
    m_pageStack->addWidget(hwPage);

    // Connected before the first row is selected, so that selection already travels the same path
    // as a later click.
    connect(m_pageList, &QListWidget::currentRowChanged, m_pageStack, &QStackedWidget::setCurrentIndex);
    m_pageList->setCurrentRow(0);
    // Signal to signal: the button's checked argument is dropped and the dialog does not enter the
    // busy state by itself. Whoever handles the request calls setQueryBusy.
    connect(m_queryButton, &QPushButton::clicked, this, &AboutDialog::hardwareRefreshRequested);

    resetHandPanel(m_left, QStringLiteral("左手未运行"));
    resetHandPanel(m_right, QStringLiteral("右手未运行"));
}

// Zero stands for no value, so a version of 0 is never printed as a number: 12 gives "12" whatever
// the flag says, and only a zero looks at absent.
QString AboutDialog::formatVersion(std::uint32_t value, bool absent)
{
    if (value != 0)
        return QString::number(value);
    return absent ? kNotConnected : kNotFetched;
}

// Three 32-bit words make 24 hex digits, cut at positions 0, 8 and 16. The zero test comes first
// so that an empty serial shows a placeholder and not a row of zeros.
QString AboutDialog::formatSerial(const std::uint32_t (&words)[3], bool absent)
{
    if (isZeroSerial(words))
        return absent ? kNotConnected : kNotFetched;
    const QString hex = formatSerialHex(words);
    return QStringLiteral("%1-%2-%3").arg(hex.mid(0, 8), hex.mid(8, 8), hex.mid(16, 8));
}

// Padded to eight digits: 0x1a2b becomes "0x00001A2B". The upper-casing applies to the digits
// alone, before the prefix is joined, so the "x" stays small.
QString AboutDialog::formatFaultCode(std::uint32_t code)
{
    return QStringLiteral("0x") + QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')).toUpper();
}

void AboutDialog::applyStatusTone(QLabel* label, int tone)
{
    if (label)
        label->setStyleSheet(toneStyle(kStatusTones, tone, "10px", "8px 12px"));
}

void AboutDialog::applyBadgeTone(QLabel* label, int tone)
{
    if (label)
        label->setStyleSheet(toneStyle(kBadgeTones, tone, "9px", "4px 10px"));
}

// Sets looks only; enabling and the caption are left to setQueryBusy.
void AboutDialog::applyButtonTone(QPushButton* button, bool busy)
{
    if (!button)
        return;
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(38);
    button->setStyleSheet(QString::fromLatin1(busy ? kBusyButtonStyle : kIdleButtonStyle));
}

QLabel* AboutDialog::makeValueLabel(QWidget* parent)
{
    QLabel* l = plainLabel(kNotFetched, parent);
    l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

// Builds one hand's widgets and returns the pointers to them by value. The widgets belong to their
// Qt parents, so the returned struct may be copied freely and must not delete anything. Each label
// starts with the placeholder, and the caller stores the struct before it resets or fills the
// panel.
HandHardwarePanel AboutDialog::buildHandPanel(const QString& title, QWidget* parent)
{
    HandHardwarePanel p;
    p.group = new QGroupBox(title, parent);
    auto* v = new QVBoxLayout(p.group);
    v->setContentsMargins(10, 10, 10, 10);
    v->setSpacing(10);
    p.status = plainLabel(kNotFetched, p.group);
    v->addWidget(p.status);

    auto* main = new QGroupBox(QStringLiteral("主控板"), p.group);
    auto* mf = new QFormLayout(main);
    p.mainSoftwareVersion = makeValueLabel(main);
    p.mainHardwareVersion = makeValueLabel(main);
    p.mainBaseBoardVersion = makeValueLabel(main);
    p.handType = makeValueLabel(main);
    p.mainSerial = makeValueLabel(main);
    p.mainFaultCode = makeValueLabel(main);
    mf->addRow(QStringLiteral("软件版本"), p.mainSoftwareVersion);
    mf->addRow(QStringLiteral("硬件版本"), p.mainHardwareVersion);
    mf->addRow(QStringLiteral("底板版本"), p.mainBaseBoardVersion);
    mf->addRow(QStringLiteral("手型"), p.handType);
    mf->addRow(QStringLiteral("SN"), p.mainSerial);
    mf->addRow(QStringLiteral("故障码"), p.mainFaultCode);
    v->addWidget(main);

    auto* nodes = new QWidget(p.group);
    auto* grid = new QGridLayout(nodes);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    // The loop index is both the slot in p.nodes and the node number in a device record, which
    // applyHardwareInfo relies on.
    for (int i = 0; i < 6; ++i) {
        HardwareNodeLabels& n = p.nodes[std::size_t(i)];
        n.group = new QGroupBox(QString::fromUtf8(kNodeNames[i]), nodes);
        auto* nf = new QFormLayout(n.group);
        n.badge = makeValueLabel(n.group);
        n.softwareVersion = makeValueLabel(n.group);
        n.hardwareVersion = makeValueLabel(n.group);
        n.baseBoardVersion = makeValueLabel(n.group);
        n.serial = makeValueLabel(n.group);
        n.faultCode = makeValueLabel(n.group);
        // A badge keeps its own width; a serial (one unbreakable word) goes
        // below its row name when three nodes side by side leave too little room.
        n.badge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        nf->setRowWrapPolicy(QFormLayout::WrapLongRows);
        nf->addRow(QStringLiteral("状态"), n.badge);
        nf->addRow(QStringLiteral("软件版本"), n.softwareVersion);
        nf->addRow(QStringLiteral("硬件版本"), n.hardwareVersion);
        nf->addRow(QStringLiteral("底板版本"), n.baseBoardVersion);
        nf->addRow(QStringLiteral("SN"), n.serial);
        nf->addRow(QStringLiteral("故障码"), n.faultCode);
        // Three nodes to a row: index 2 lands in row 0, column 2, and index 4 in row 1, column 1.
        grid->addWidget(n.group, i / 3, i % 3);
    }
    v->addWidget(nodes);
    return p;
}

// Puts the message in the status line and wipes all earlier values, so old readings never stand
// beside a message that the hand is not running. Fault codes go back to "0x00000000", not to a
// placeholder.
void AboutDialog::resetHandPanel(HandHardwarePanel& p, const QString& message)
{
    p.status->setText(orNotFetched(message));
    applyStatusTone(p.status, ToneNeutral);
    for (QLabel* l : {p.mainSoftwareVersion, p.mainHardwareVersion, p.mainBaseBoardVersion, p.handType, p.mainSerial})
        l->setText(kNotFetched);
    p.mainFaultCode->setText(formatFaultCode(0));
    for (HardwareNodeLabels& n : p.nodes)
        resetNodePanel(n, kNotFetched);
}

// The text is normalised before the comparison, so blank input becomes the neutral placeholder;
// only the exact not-connected text turns the badge red.
void AboutDialog::resetNodePanel(HardwareNodeLabels& n, const QString& badgeText)
{
    const QString badge = orNotFetched(badgeText);
    n.badge->setText(badge);
    applyBadgeTone(n.badge, badge == kNotConnected ? ToneError : ToneNeutral);
    for (QLabel* l : {n.softwareVersion, n.hardwareVersion, n.baseBoardVersion, n.serial})
        l->setText(kNotFetched);
    n.faultCode->setText(formatFaultCode(0));
}

// Each argument is handled on its own: a blank one shows the placeholder and leaves the other
// three as given.
void AboutDialog::setHostInfo(const QString& appVersion, const QString& libraryVersions, const QString& buildTime,
                              const QString& revision)
{
    m_appVersion->setText(orNotFetched(appVersion));
    m_libraryVersions->setText(orNotFetched(libraryVersions));
    m_buildTime->setText(orNotFetched(buildTime));
    m_revision->setText(orNotFetched(revision));
}

// This is a full reset of the hand's panel, not just a new status text; hardware values shown
// before are gone until applyHardwareInfo runs again.
void AboutDialog::setHandMessage(int hand, const QString& text)
{
    resetHandPanel(panelFor(hand), text);
}

// Overwrites each value label of the hand's panel, so nothing from an earlier query survives and
// no reset is needed first. The main board is passed as not absent: its zeros read as not fetched,
// while a missing node's zeros read as not connected.
void AboutDialog::applyHardwareInfo(int hand, const HardwareDeviceInfo& info)
{
    HandHardwarePanel& p = panelFor(hand);
    // Counted ahead of the node loop because the status line above the nodes carries the total;
    // UIDs in four of the six slots give "4/6".
    int present = 0;
    for (int i = 0; i < 6; ++i)
        present += nodePresent(info, i) ? 1 : 0;
    p.status->setText(QStringLiteral("查询完成：已连接 %1/6 个节点").arg(present));
    applyStatusTone(p.status, ToneSuccess);

    p.mainSoftwareVersion->setText(formatVersion(info.mainSoftwareVersion, false));
    p.mainHardwareVersion->setText(formatVersion(info.mainHardwareVersion, false));
    p.mainBaseBoardVersion->setText(baseBoardText(info.mainBaseBoardVersion));
    // Only 0 and 1 name a hand. Other values show the placeholder, and the type is not checked
    // against the panel being filled.
    p.handType->setText(info.handType == 0   ? QStringLiteral("左手")
                        : info.handType == 1 ? QStringLiteral("右手")
                                             : kNotFetched);
    p.mainSerial->setText(formatSerial(info.mainSerial, false));
    p.mainFaultCode->setText(formatFaultCode(info.mainFaultCode));

    for (int i = 0; i < 6; ++i) {
        HardwareNodeLabels& n = p.nodes[std::size_t(i)];
        // One flag decides badge text, badge colour and the placeholder for zero fields, so a
        // node's rows agree with each other. A non-zero version is still printed for an absent
        // node, because the formatters look at the value first.
        const bool absent = !nodePresent(info, i);
        n.badge->setText(absent ? kNotConnected : QStringLiteral("在线"));
        applyBadgeTone(n.badge, absent ? ToneError : ToneSuccess);
        n.softwareVersion->setText(formatVersion(info.nodeSoftwareVersion[i], absent));
        n.hardwareVersion->setText(formatVersion(info.nodeHardwareVersion[i], absent));
        // A node's base board version is a number, unlike the main board's, which is a short text
        // and goes through baseBoardText.
        n.baseBoardVersion->setText(formatVersion(info.nodeBaseBoardVersion[i], absent));
        n.serial->setText(formatSerial(info.nodeUid[i], absent));
        n.faultCode->setText(formatFaultCode(info.nodeFaultCode[i]));
    }
}

// Hides or shows the whole group; the labels keep their contents and can still be updated while
// hidden.
void AboutDialog::setHandPanelVisible(int hand, bool visible)
{
    panelFor(hand).group->setVisible(visible);
}

// Disabling the button blocks a second request while one is running. Entering the busy state
// recolours the status line but keeps its text, and leaving it does not touch that line: the
// outcome's text and colour come from setQueryStatus.
void AboutDialog::setQueryBusy(bool busy)
{
    m_queryButton->setEnabled(!busy);
    m_queryButton->setText(busy ? QStringLiteral("获取中...") : QStringLiteral("获取信息"));
    applyButtonTone(m_queryButton, busy);
    if (busy)
        applyStatusTone(m_queryStatus, ToneBusy);
}

// Gives either the success or the error tone; the neutral one is set only at construction and the
// busy one only by setQueryBusy.
void AboutDialog::setQueryStatus(const QString& text, bool ok)
{
    m_queryStatus->setText(orNotFetched(text));
    applyStatusTone(m_queryStatus, ok ? ToneSuccess : ToneError);
}

} // namespace orv
