/*
 * Lays out a fixed-height strip: battery display, a stretch, then four icon buttons built from one
 * table. The buttons have no actions here and are reached by index through button().
 */
#include "AppTopBar.h"

#include "WirelessBatteryBar.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QToolButton>

namespace orv {

namespace {

// The transparent border reserves its pixel in the normal state, so the hover border does not
// shift the icon.
void styleTopBarButton(QToolButton* b)
{
    b->setFixedSize(36, 36);
    b->setIconSize(QSize(20, 20));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setCursor(Qt::PointingHandCursor);
    b->setAutoRaise(true);
    b->setStyleSheet(QStringLiteral(
        "QToolButton { background: transparent; border: 1px solid transparent; border-radius: 6px; padding: 2px; }"
        "QToolButton:hover { background: rgba(255, 255, 255, 18); border-color: rgba(255, 255, 255, 28); }"
        "QToolButton:pressed { background: rgba(0, 196, 179, 40); border-color: rgba(0, 196, 179, 90); }"));
}

} // namespace

AppTopBar::AppTopBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appTopBar"));
    setFixedHeight(44);
    setAutoFillBackground(true);
    QPalette pal = palette();
    // RGB 34, 36, 38 is #222426, the same colour as in the style sheet below; change both
    // together. The sheet's selector uses the object name, so the border does not spread to child
    // widgets.
    pal.setColor(QPalette::All, QPalette::Window, QColor(34, 36, 38));
    setPalette(pal);
    setStyleSheet(QStringLiteral("#appTopBar {  background-color: #222426;  border-bottom: 1px solid #32363A;}"));
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(12, 6, 12, 6);
    h->setSpacing(4);
    m_battery = new WirelessBatteryBar(this);
    // Hidden explicitly, so showing the bar does not reveal it.
    m_battery->hide();
    h->addWidget(m_battery, 0, Qt::AlignVCenter);
    h->addStretch(1);
    struct Spec {
        const char* icon;
        const char* tip;
    };
    // The order must match the Button enum, whose values index m_buttons.
    const Spec specs[4] = {{":/app/icons/record.svg", "显示/隐藏录制工具栏"},
                           {":/app/icons/setting.svg", "用户设置"},
                           {":/app/icons/help.svg", "帮助"},
                           {":/app/icons/about.svg", "关于"}};
    for (int i = 0; i < 4; ++i) {
        auto* b = new QToolButton(this);
        b->setIcon(QIcon(QString::fromLatin1(specs[i].icon)));
        b->setToolTip(QString::fromUtf8(specs[i].tip));
        styleTopBarButton(b);
        h->addWidget(b, 0);
        m_buttons[i] = b;
    }
}

} // namespace orv
