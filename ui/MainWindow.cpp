#include "MainWindow.h"

#include "AppController.h"
#include "AppState.h"
#include "HandGlView.h"

#include <QFile>
#include <QIcon>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>

namespace orv {

namespace {
constexpr int kLogMaxLines = 2000;
}

MainWindow::MainWindow(AppController* controller, QWidget* parent) : QMainWindow(parent), m_controller(controller)
{
    setWindowTitle(QStringLiteral("Velantro Orvelle"));
    if (QFile::exists(QStringLiteral(":/app/logo.ico")))
        setWindowIcon(QIcon(QStringLiteral(":/app/logo.ico")));
    resize(1280, 800);
    buildUi();

    if (!m_controller)
        return;
    connect(m_controller, &AppController::stateChanged, this, [this](const AppState& s) { applyState(s); });
    connect(m_controller, &AppController::logMessage, this, [this](const QString& line) { appendLog(line); });
    connect(m_view, &HandGlView::embedVisibleChanged, this, [this](bool visible) {
        m_controller->setViewActive(visible);
    });
    applyState(m_controller->state());
    m_controller->refreshPorts();
    m_controller->setVizSink(m_view);
    m_view->setMailbox(m_controller->frameMailbox());
}

MainWindow::~MainWindow()
{
    // The view outlives this body (QWidget deletes its children later) and
    // still signals while it is hidden; nothing may reach this half-destroyed
    // window then.
    if (m_view)
        m_view->disconnect(this);
}

void MainWindow::buildUi()
{
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("mainCentral"));
    central->setStyleSheet(QStringLiteral("#mainCentral { background-color: #1a1a1a; }"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    m_statusLabel = new QLabel(central);
    m_statusLabel->setStyleSheet(QStringLiteral("color: #d4d4d4; font-size: 13px;"));
    layout->addWidget(m_statusLabel);

    auto* split = new QSplitter(Qt::Vertical, central);
    m_view = new HandGlView(split);
    m_log = new QPlainTextEdit(split);
    m_log->setReadOnly(true);
    m_log->setMaximumBlockCount(kLogMaxLines);
    m_log->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: #222222; color: #d4d4d4; "
                                        "border: 1px solid #2d2d30; font-family: monospace; }"));
    split->addWidget(m_view);
    split->addWidget(m_log);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setSizes({600, 200});   // the view first; the log below it
    layout->addWidget(split, 1);
    setCentralWidget(central);
}

void MainWindow::applyState(const AppState& state)
{
    QString text = state.statusText;
    if (state.running && state.statusText != QStringLiteral("运行中"))
        text += QStringLiteral(" · 运行中");
    if (state.recording)
        text += QStringLiteral(" · 录制 %1 帧").arg(state.recordedFrames);
    m_statusLabel->setText(text);
}

void MainWindow::appendLog(const QString& line)
{
    m_log->appendPlainText(line);
}

} // namespace orv
