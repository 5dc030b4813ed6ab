/*
 * Shows the state of the headset connection and lets the user connect, disconnect and switch
 * spatial locating. The button methods act on the AppController and then call refreshPicoPanel,
 * which redraws the status, port and buttons from a new TrackerStatus; the controller's signals
 * lead to the same method. No connection state is kept in the widget, so the controller remains
 * the single source for it.
 */
#include "ExtensionTab.h"

#include "AppController.h"
#include "BodyJointRow.h"
#include "PicoUdpTrackerSource.h"
#include "TrackerStatus.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace orv {

namespace {

// Age limit in milliseconds handed to trackerStatus when the panel asks whether data is fresh.
constexpr int kFreshMs = 1000;
const char* const kTitle = "PICO空间定位";

const QString kRed = QStringLiteral("color: #e06c75; font-weight: 600;");
const QString kGreen = QStringLiteral("color: #6bcb6b; font-weight: 600;");
const QString kAmber = QStringLiteral("color: #e0a845; font-weight: 600;");

} // namespace

ExtensionTab::ExtensionTab(AppController* controller, QWidget* parent) : QWidget(parent), m_controller(controller)
{
    auto* outer = new QVBoxLayout(this);
    outer->setSpacing(14);
    m_sourceCombo = new QComboBox(this);
    m_sourceCombo->addItem(QString::fromUtf8(kTitle));
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_sourceCombo);
    outer->addWidget(m_stack, 1);

    auto* page = new QWidget(m_stack);
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(12);
    m_status = new QLabel(QStringLiteral("未连接"), page);
    m_status->setStyleSheet(kRed);
    v->addWidget(m_status);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("端口"), page));
    m_port = new QSpinBox(page);
    m_port->setRange(1, 65535);
    // The default port is used only when there is no controller to ask.
    m_port->setValue(controller ? controller->trackerStatus().picoPort : PicoUdpTrackerSource::kDefaultPort);
    row->addWidget(m_port, 1);
    v->addLayout(row);
    m_connect = new QPushButton(QStringLiteral("连接"), page);
    m_connect->setMinimumHeight(36);
    v->addWidget(m_connect);
    m_halfBody = new QCheckBox(QStringLiteral("半身模式"), page);
    v->addWidget(m_halfBody);
    m_spatial = new QPushButton(QStringLiteral("开启空间定位"), page);
    m_spatial->setMinimumHeight(36);
    v->addWidget(m_spatial);
    v->addStretch(1);
    m_stack->addWidget(page);
    // The combo index is used directly as the page index, so entries and pages have to be added in
    // the same order.
    connect(m_sourceCombo, &QComboBox::currentIndexChanged, m_stack, &QStackedWidget::setCurrentIndex);

    connect(m_connect, &QPushButton::clicked, this, &ExtensionTab::togglePicoConnection);
    connect(m_spatial, &QPushButton::clicked, this, &ExtensionTab::toggleSpatialLocate);
    if (controller) {
        // The controller is the context object, so this connection ends if the controller is
        // destroyed first.
        connect(m_halfBody, &QCheckBox::toggled, controller, [controller](bool on) { controller->setHalfBodyMode(on); });
        connect(controller, &AppController::trackerUpdated, this, &ExtensionTab::refreshPicoPanel);
        connect(controller, &AppController::spatialLocateChanged, this, &ExtensionTab::refreshPicoPanel);
        connect(controller, &AppController::trackerSourceChanged, this, &ExtensionTab::refreshPicoPanel);
    }
    refreshPicoPanel();
}

// Dereferences the controller without a test; callers check for null first.
bool ExtensionTab::connected() const
{
    return m_controller->trackerStatus().picoConnected();
}

void ExtensionTab::refreshPicoPanel()
{
    if (!m_controller)
        return;
    const TrackerStatus t = m_controller->trackerStatus(kFreshMs);
    const bool isConnected = t.picoConnected();
    // Freshness counts only while connected. A connected receiver with picoFresh false therefore
    // shows the amber text, and a disconnected one shows red whatever the flag says.
    const bool fresh = isConnected && t.picoFresh;
    // The button offers to switch off only when all three hold; with another source selected it
    // offers to switch on.
    const bool spatial = isConnected && t.spatialLocate && t.source == TrackerSource::Pico;
    const bool waiting = t.picoConnecting;

    if (!isConnected) {
        m_status->setText(QStringLiteral("未连接"));
        m_status->setStyleSheet(kRed);
    } else if (fresh) {
        m_status->setText(QStringLiteral("已连接"));
        m_status->setStyleSheet(kGreen);
    } else {
        m_status->setText(QStringLiteral("已连接无数据"));
        m_status->setStyleSheet(kAmber);
    }
    // The port can be edited only while idle, since a new number would not affect a running
    // receiver.
    m_port->setEnabled(!isConnected && !waiting);
    // The connect wait runs a nested event loop: a second click must not start it again.
    m_connect->setEnabled(!waiting);
    // Waiting is tested first, so the progress text wins over both other captions.
    m_connect->setText(waiting ? QStringLiteral("连接中…") : isConnected ? QStringLiteral("断开") : QStringLiteral("连接"));
    m_spatial->setEnabled(isConnected);
    m_spatial->setText(spatial ? QStringLiteral("关闭空间定位") : QStringLiteral("开启空间定位"));
}

void ExtensionTab::togglePicoConnection()
{
    // Guards the method itself, because it is public and can be called without the button.
    if (!m_controller || m_controller->trackerStatus().picoConnecting)
        return;
    if (connected()) {
        m_controller->stopPicoTracker();
    } else {
        m_controller->setTrackerSource(TrackerSource::Pico);
        // Set by hand so the button already shows the wait when the start call begins.
        m_connect->setEnabled(false);
        m_connect->setText(QStringLiteral("连接中…"));
        QString error;
        if (!m_controller->startPicoTracker(m_port->value(), &error)) {
            // The message box blocks until it is closed, so the panel is refreshed first;
            // otherwise it could keep showing the connecting text behind the box.
            refreshPicoPanel();
            QMessageBox::warning(this, QString::fromUtf8(kTitle), error.isEmpty() ? QStringLiteral("连接失败") : error);
        }
    }
    // Covers a disconnect and a successful start, and picks up changes made while the error box
    // was open.
    refreshPicoPanel();
}

void ExtensionTab::toggleSpatialLocate()
{
    if (!m_controller)
        return;
    // The button is disabled when disconnected, but a direct call can still get here.
    if (!connected()) {
        QMessageBox::information(this, QString::fromUtf8(kTitle), QStringLiteral("请先连接 PICO 数据。"));
        return;
    }
    m_controller->setSpatialLocateEnabled(!m_controller->trackerStatus().spatialLocate);
    refreshPicoPanel();
}

} // namespace orv
