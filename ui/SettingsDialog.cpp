/*
 * Builds a three-page form whose widgets hold the values; collectSettings reads them back on
 * demand. Stored values are filled in before the signals are connected, so filling them runs no
 * handler. Later edits of the sending fields go through fieldEdited, which drops a status set from
 * outside, emits settingsChanged and refreshes the view. A host name is resolved asynchronously,
 * and a generation number ties each answer to its question. refreshUi derives the button, the
 * locked fields and the status line from the form, m_sending and the lookup state, so whatever
 * changes one of these has to end there.
 */
#include "SettingsDialog.h"

#include "DataPaths.h"
#include "OutputCoordinator.h"
#include "SettingsKeys.h"
#include "UdpDatagrams.h"
#include "UdpModeLabels.h"
#include "SendRateValidator.h"
#include "UiPrompts.h"

#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace orv {

namespace {

constexpr int kPicoMode = 2;
const int kRatePresets[] = {120, 180, 200, 240};

int portNumber(const QString& text)
{
    // Text that is no whole number, an empty field included, gives 0. Numbers out of range pass
    // through ("70000" gives 70000); the callers' check for 1..65535 refuses both.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    return ok ? v : 0;
}

QWidget* makePage(const QString& title, QFormLayout** form)
{
    // The page has no parent yet; adding it to the stack hands over its ownership. The form lives
    // in the group box, and the caller adds the rows through the pointer it gets back.
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(10);
    auto* group = new QGroupBox(title, page);
    *form = new QFormLayout(group);
    v->addWidget(group);
    v->addStretch(1);
    return page;
}

} // namespace

int parseSendRate(const QComboBox* combo)
{
    if (!combo)
        return 120;
    // The shown text decides, not the item still current behind it: typing
    // (or an inline completion) changes the text without changing the item,
    // and a preset's text is its rate.
    QString text = combo->currentText().trimmed();
    // The unit may leave a blank behind ("200 Hz" becomes "200 "), so the text is trimmed again
    // before the conversion.
    text.remove(QStringLiteral("Hz"), Qt::CaseInsensitive);
    bool ok = false;
    const long long v = text.trimmed().toLongLong(&ok, 10);
    // Clamped while still 64 bits wide: 5000000000 gives 240 instead of being cut by the cast, and
    // 0 gives 1.
    return ok ? static_cast<int>(std::clamp<long long>(v, 1, 240)) : 120;
}

void setSendRate(QComboBox* combo, int rate)
{
    if (!combo)
        return;
    rate = std::clamp(rate, 1, 240);
    // Looks for the number stored with a preset, not for its text: 300 is clamped to 240 and
    // selects that preset, while 150 finds none and is written as bare text below.
    const int idx = combo->findData(rate);
    if (idx >= 0) {
        combo->setCurrentIndex(idx);
        return;
    }
    // No signal on the way: between the two calls the field is empty and
    // would read as 120. Callers announce the rate themselves.
    const QSignalBlocker quiet(combo);
    // The item has to go first: clearing it empties the edit field, which would wipe a number
    // written before.
    combo->setCurrentIndex(-1);
    combo->setEditText(QString::number(rate));
}

SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("用户设置"));
    resize(820, 480);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(10, 10, 10, 10);
    outer->setSpacing(10);

    m_nav = new QListWidget(this);
    m_nav->setFixedWidth(188);
    // These rows must keep the order in which the pages are added to the stack below, because the
    // row number is passed on as the page index.
    m_nav->addItems({QStringLiteral("文件路径"), QStringLiteral("录制选项"), QStringLiteral("数据发送")});
    m_nav->setCurrentRow(0);
    m_nav->setSpacing(8);
    m_nav->setStyleSheet(QStringLiteral(
        "QListWidget { background: #2d2d30; border: 1px solid #444; border-radius: 10px; padding: 16px 12px; "
        "outline: none; }QListWidget::item { padding: 8px 14px; border-radius: 8px; margin: 1px 0px; "
        "min-height: 0px; }QListWidget::item:selected { background: #3f6db5; color: white; }"));
    m_stack = new QStackedWidget(this);

    QSettings settings;
    // Folder page.
    QFormLayout* form = nullptr;
    m_stack->addWidget(makePage(QStringLiteral("文件路径"), &form));
    m_storageButton = new QPushButton(QStringLiteral("选择存储文件夹"));
    form->addRow(m_storageButton);
    m_storageDir = settings.value(key::kStorageDirectory, dataRootPath()).toString();
    m_storagePath = new QLabel;
    m_storagePath->setTextFormat(Qt::PlainText);
    m_storagePath->setWordWrap(true);
    form->addRow(QStringLiteral("当前路径"), m_storagePath);

    // Recording page.
    m_stack->addWidget(makePage(QStringLiteral("录制选项"), &form));
    m_format = new QComboBox;
    m_format->addItem(QStringLiteral("CSV"), 0);
    m_format->addItem(QStringLiteral("BVH"), 1);
    int format = settings.value(key::kRecordFileFormat, kRecordFormatCsv).toInt();
    // A stored number that matches neither entry falls back to 0, the CSV entry.
    if (format < 0 || format > 1)
        format = 0;
    m_format->setCurrentIndex(std::max(0, m_format->findData(format)));
    form->addRow(QStringLiteral("录制格式"), m_format);
    auto* note = new QLabel(QStringLiteral("点底部工具栏红点开始/停止。CSV 写会话 CSV；BVH 写 left/right_hand.bvh。"));
    note->setWordWrap(true);
    form->addRow(note);

    // Sending page.
    m_stack->addWidget(makePage(QStringLiteral("数据发送"), &form));
    m_mode = new QComboBox;
    for (UdpStreamMode mode : {UdpStreamMode::VkrtV2, UdpStreamMode::VkrtV3, UdpStreamMode::VlorWrist,
                               UdpStreamMode::VlorForearm, UdpStreamMode::MocapN4})
        m_mode->addItem(udpModeFormLabel(int(mode)), int(mode));
    m_picoModeAvailable = true;   // so that the call below really disables the item
    // Done before the stored mode is restored: if that mode is the one switched off here, the
    // block below finds its item disabled and selects row 0. Restoring does not rewrite the key,
    // since the handler that stores the mode is connected later.
    setPicoModeAvailable(false);
    {
        const int stored = settings.value(key::kUdpMode, kDefaultUdpMode).toInt();
        const int idx = m_mode->findData(stored);
        auto* model = qobject_cast<QStandardItemModel*>(m_mode->model());
        const bool enabled = idx >= 0 && model && model->item(idx) && model->item(idx)->isEnabled();
        m_mode->setCurrentIndex(enabled ? idx : 0);
    }
    settings.remove(key::kExportCoordFrameLegacy);

    m_rate = new QComboBox;
    m_rate->setEditable(true);
    m_rate->setInsertPolicy(QComboBox::NoInsert);
    for (int r : kRatePresets)
        m_rate->addItem(QStringLiteral("%1 Hz").arg(r), r);
    settings.remove(key::kUdpSendHzLegacy);
    // The rate is not read from the settings: each new dialog starts with the default, and a
    // stored value is deleted above.
    setSendRate(m_rate, kDefaultSendHz);
    m_rate->setToolTip(QStringLiteral("可选预设或直接填数字（1–240）。仅影响 UDP 发送线程，不改变串口/IK。≤120：直通最新帧；"
                                      ">120：固定小延迟插值升频。每次启动软件重置为 120 Hz。"));
    m_rate->lineEdit()->setPlaceholderText(QStringLiteral("120"));
    // QLineEdit holds back editingFinished while its validator does not accept the text, so an
    // empty field or "12h" does not reach the handler below that rewrites the field.
    m_rate->lineEdit()->setValidator(new SendRateValidator(m_rate));

    m_address = new QLineEdit(settings.value(key::kUdpTargetIp, QLatin1String(kDefaultUdpTargetIp)).toString());
    m_address->setPlaceholderText(QLatin1String(kDefaultUdpTargetIp));
    m_port = new QLineEdit(QString::number(settings.value(key::kUdpTargetPort, kDefaultUdpTargetPort).toInt()));
    m_port->setPlaceholderText(QString::number(kDefaultUdpTargetPort));
    m_send = new QPushButton(QStringLiteral("开启发送"));
    m_status = new QLabel;
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    form->addRow(QStringLiteral("输出格式"), m_mode);
    form->addRow(QStringLiteral("输出频率"), m_rate);
    form->addRow(QStringLiteral("目标地址"), m_address);
    form->addRow(QStringLiteral("目标端口"), m_port);
    form->addRow(m_send);
    form->addRow(m_status);

    outer->addWidget(m_nav, 0);
    outer->addWidget(m_stack, 1);
    connect(m_nav, &QListWidget::currentRowChanged, m_stack, &QStackedWidget::setCurrentIndex);

    connect(m_mode, &QComboBox::currentIndexChanged, this, [this] {
        QSettings().setValue(key::kUdpMode, m_mode->currentData().toInt());
        fieldEdited();
    });
    connect(m_rate, &QComboBox::currentIndexChanged, this, [this] { fieldEdited(); });
    connect(m_rate->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        const int before = m_rate->currentIndex();
        // Brings the field into its standard form: "150 hz" becomes "150", and "200" becomes the
        // preset "200 Hz". For 150 the combo's signals are blocked and the index ends at -1, so
        // the change has to be announced here.
        setSendRate(m_rate, parseSendRate(m_rate));
        const int after = m_rate->currentIndex();
        // A move to another preset was already announced by its index signal.
        if (after < 0 || after == before)
            fieldEdited();
    });
    // textChanged also fires for setText, so an address that loadSettings replaces is stored,
    // looked up and announced through this handler as well.
    connect(m_address, &QLineEdit::textChanged, this, [this](const QString& text) {
        QSettings().setValue(key::kUdpTargetIp, text.trimmed());
        lookUpTarget();
        fieldEdited();
    });
    // Each keystroke is stored and shown; the port is applied (and logged)
    // once, when its editing ends.
    connect(m_port, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Half-typed text is stored too; an empty field becomes 0, which counts as no valid port.
        QSettings().setValue(key::kUdpTargetPort, portNumber(text));
        m_statusText.clear();
        refreshUi();
    });
    connect(m_port, &QLineEdit::editingFinished, this, [this] { commitPortEdit(); });
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] {
        QSettings().setValue(key::kRecordFileFormat, m_format->currentData().toInt());
        emit settingsChanged();
    });
    connect(m_send, &QPushButton::clicked, this, &SettingsDialog::toggleUdpSendRequested);
    connect(m_storageButton, &QPushButton::clicked, this, &SettingsDialog::chooseStorageFolder);
    // The stored address was filled in before its handler was connected, so its lookup has to be
    // started by hand.
    lookUpTarget();
    refreshUi();
}

void SettingsDialog::fieldEdited()
{
    // Cleared before the signal: a status that a directly connected slot sets through setStatus
    // then survives. The other order would wipe it.
    m_statusText.clear();
    emit settingsChanged();
    refreshUi();
}

void SettingsDialog::commitPortEdit()
{
    // Typing sets the modified flag and setText clears it, so a port filled in by the program is
    // not announced here. Resetting the flag first makes one edit count once, even when the end of
    // editing is followed by hiding the dialog.
    if (!m_port->isModified())
        return;
    m_port->setModified(false);
    fieldEdited();
}

void SettingsDialog::hideEvent(QHideEvent* event)
{
    commitPortEdit();   // closed while the port was still being typed
    QDialog::hideEvent(event);
}

void SettingsDialog::lookUpTarget()
{
    const QString host = m_address->text().trimmed();
    // An empty field and an address literal need no lookup. The last host name is not asked again,
    // even after a failure; its answer is kept while a literal stands in the field and serves
    // again when the name returns.
    if (host.isEmpty() || !QHostAddress(host).isNull() || host == m_lookupHost)
        return;
    m_lookupHost = host;
    m_lookupDone = false;
    m_lookupOk = false;
    // Each new lookup outdates the earlier ones. If "ab" is typed after "a", the answer for "a"
    // carries generation 1 while the counter stands at 2, and onLookup drops it. Passing this as
    // context keeps the answer from reaching a destroyed dialog.
    const int generation = ++m_lookupGeneration;
    QHostInfo::lookupHost(host, this,
                          [this, generation, host](const QHostInfo& info) { onLookup(generation, host, info); });
}

void SettingsDialog::onLookup(int generation, const QString& host, const QHostInfo& info)
{
    // The field itself may have changed to a literal or been emptied meanwhile. That is not tested
    // here, because hostState compares the field with m_lookupHost whenever it is asked.
    if (generation != m_lookupGeneration || host != m_lookupHost)
        return;
    m_lookupDone = true;
    m_lookupOk = info.error() == QHostInfo::NoError && !info.addresses().isEmpty();
    refreshUi();
}

SettingsDialog::HostState SettingsDialog::hostState() const
{
    const QString host = m_address->text().trimmed();
    if (!QHostAddress(host).isNull())
        return HostState::Literal;
    // A name whose answer is still due counts as resolving. An empty address ends up here as well,
    // which is why both callers test for it separately.
    if (host != m_lookupHost || !m_lookupDone)
        return HostState::Resolving;
    return m_lookupOk ? HostState::Resolved : HostState::Failed;
}

bool SettingsDialog::targetUsable() const
{
    const OutputSettings s = collectSettings();
    if (s.targetIp.isEmpty() || s.targetPort < 1 || s.targetPort > 65535)
        return false;
    // A running lookup is not good enough: the send button stays disabled until onLookup refreshes
    // the view.
    const HostState h = hostState();
    return h == HostState::Literal || h == HostState::Resolved;
}

void SettingsDialog::refreshUi()
{
    const OutputSettings s = collectSettings();
    const bool valid = !s.targetIp.isEmpty() && s.targetPort >= 1 && s.targetPort <= 65535;
    const HostState host = hostState();
    // Target and mode are locked while sending; the rate stays editable.
    m_address->setEnabled(!m_sending);
    m_port->setEnabled(!m_sending);
    m_mode->setEnabled(!m_sending);
    m_rate->setEnabled(true);
    m_send->setText(m_sending ? QStringLiteral("停止发送") : QStringLiteral("开启发送"));
    // While sending, the button stays enabled whatever the state of the target, so that sending
    // can be stopped.
    m_send->setEnabled(m_sending || targetUsable());

    QString text = m_statusText;
    int level = m_statusLevel;
    // A text from setStatus wins. Without one, the first matching case decides: bad address or
    // port, failed lookup, running lookup, sending, and last the ready configuration. With port 0
    // and an unresolvable host, the message is therefore about the port.
    if (text.isEmpty()) {
        if (!valid) {
            text = QStringLiteral("未设置有效 IP/端口");
            level = 1;
        } else if (host == HostState::Failed) {
            text = QStringLiteral("目标地址无效：%1 既不是 IP 地址，也无法解析为主机名").arg(s.targetIp);
            level = 3;
        } else if (host == HostState::Resolving) {
            text = QStringLiteral("正在解析目标地址 %1…").arg(s.targetIp);
            level = 1;
        } else if (m_sending) {
            const bool forearm = s.udpMode == int(UdpStreamMode::VlorForearm);
            text = forearm ? QStringLiteral("已启用，等待小臂数据…") : QStringLiteral("已启用，等待采集数据…");
            level = forearm ? 2 : 1;
        } else {
            text = QStringLiteral("已配置: %1 · %2 Hz · %3:%4")
                       .arg(udpModeDescription(s.udpMode))
                       .arg(s.sendHz)
                       .arg(s.targetIp)
                       .arg(s.targetPort);
            level = 0;
        }
    }
    // Level 0 is green, 2 amber, 3 red and any other value grey; 2 and 3 are also set in heavier
    // type.
    const char* colour = level == 0 ? "#27ae60" : level == 2 ? "#F0C14B" : level == 3 ? "#E74C3C" : "#808080";
    const char* weight = (level == 2 || level == 3) ? "600" : "normal";
    m_status->setText(text);
    m_status->setStyleSheet(QStringLiteral("QLabel { color: %1; font-weight: %2; }")
                                .arg(QLatin1String(colour), QLatin1String(weight)));
    m_storagePath->setText(m_storageDir.isEmpty() ? QStringLiteral("未设置") : m_storageDir);
}

QString SettingsDialog::statusLineText() const
{
    return m_status->text();
}

OutputSettings SettingsDialog::collectSettings() const
{
    OutputSettings s;
    s.udpMode = m_mode->currentData().toInt();
    // The form has no field for this, nor for record below, so both are fixed values. The port is
    // passed on unchecked; its range is tested by targetUsable and refreshUi.
    s.coordFrame = 1;
    s.sendHz = parseSendRate(m_rate);
    s.targetIp = m_address->text().trimmed();
    s.targetPort = portNumber(m_port->text());
    s.storageDirectory = m_storageDir;
    s.recordFileFormat = m_format->currentData().toInt();
    s.udpEnabled = m_sending;
    s.record = false;
    return s;
}

void SettingsDialog::loadSettings(const OutputSettings& s)
{
    // A mode that the combo does not list leaves the selection alone, while a listed but disabled
    // one gives way to row 0. The setters used in this method run the connected handlers, so a
    // changed mode, address or port is also written to its key.
    const int idx = m_mode->findData(s.udpMode);
    if (idx >= 0) {
        auto* model = qobject_cast<QStandardItemModel*>(m_mode->model());
        const bool enabled = model && model->item(idx) && model->item(idx)->isEnabled();
        m_mode->setCurrentIndex(enabled ? idx : 0);
    }
    setSendRate(m_rate, s.sendHz);
    if (m_address->text() != s.targetIp)
        m_address->setText(s.targetIp);
    const QString port = QString::number(s.targetPort);
    // Only a different text is set, because setText would clear the modified flag and with it the
    // pending announcement of a port just typed.
    if (m_port->text() != port)
        m_port->setText(port);
    m_storageDir = s.storageDirectory;
    const int f = m_format->findData(s.recordFileFormat);
    if (f >= 0)
        m_format->setCurrentIndex(f);
    m_sending = s.udpEnabled;
    // The folder and the sending flag are plain members without a change signal, so the view is
    // brought up to date here.
    refreshUi();
}

void SettingsDialog::setPicoModeAvailable(bool available)
{
    auto* model = qobject_cast<QStandardItemModel*>(m_mode->model());
    const int idx = m_mode->findData(kPicoMode);
    if (!model || idx < 0)
        return;
    QStandardItem* item = model->item(idx);
    // The flag and the item's real state must both agree before the work is skipped; the
    // constructor relies on this for its first call.
    if (m_picoModeAvailable == available && item->isEnabled() == available)
        return;
    m_picoModeAvailable = available;
    item->setEnabled(available);
    item->setToolTip(available ? QString() : QStringLiteral("先在「扩展」连接 PICO Tracker"));
    // The selected mode has just been withdrawn. Its signal is blocked while row 0 is selected,
    // and the steps of its handler follow by hand, so the change is announced once. Making the
    // mode available again does not select it again.
    if (!available && m_mode->currentIndex() == idx) {
        const bool was = m_mode->blockSignals(true);
        m_mode->setCurrentIndex(0);
        m_mode->blockSignals(was);
        QSettings().setValue(key::kUdpMode, m_mode->itemData(0).toInt());
        m_statusText.clear();
        emit settingsChanged();
        refreshUi();
    }
}

void SettingsDialog::setSending(bool sending)
{
    m_sending = sending;
    // Stopping returns the line to the derived status; starting keeps a text that was set before.
    if (!sending)
        m_statusText.clear();
    refreshUi();
}

void SettingsDialog::setStatus(const QString& text, int level)
{
    // An empty text hands the line back to the status that refreshUi derives, and the level is
    // then ignored.
    m_statusText = text;
    m_statusLevel = level;
    refreshUi();
}

void SettingsDialog::chooseStorageFolder()
{
    const QString start = m_storageDir.isEmpty() ? dataRootPath() : m_storageDir;
    QWidget* owner = parentWidget() ? parentWidget() : this;
    UiPrompts fallback;
    // The dialog borrows m_prompts and does not delete it, so it must stay alive while it is set.
    // Without one, the local object serves for this single call.
    UiPrompts* prompts = m_prompts ? m_prompts : &fallback;
    const QString chosen = prompts->pickDirectory(owner, QStringLiteral("选择存储文件夹"), start);
    // An empty answer leaves the folder and its key as they are.
    if (chosen.isEmpty())
        return;
    m_storageDir = QDir::toNativeSeparators(QDir(chosen).absolutePath());
    QSettings().setValue(key::kStorageDirectory, m_storageDir);
    refreshUi();
    emit settingsChanged();
}

} // namespace orv
