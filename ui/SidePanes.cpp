/*
 * Folds the side panes by rewriting the splitter's list of sizes: entry 0 is the left pane, 1 the
 * centre, 2 the right. A folded pane has size 0, so the state is read from the splitter and not
 * kept in a flag. Folding remembers the width and gives it to the centre; unfolding takes it back.
 * The right pane additionally waits for m_framesSeen. After each change the fold button is
 * recomputed from the new sizes.
 */
#include "SidePanes.h"

#include "RunPage.h"
#include "StatusDisplayPanel.h"

#include <QDockWidget>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orv {

namespace {

void styleFoldButton(QToolButton* b)
{
    b->setFixedSize(12, 44);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral(
        "QToolButton { background: rgba(62, 62, 62, 205); border: 1px solid rgba(255, 255, 255, 22); "
        "border-radius: 6px; color: #d6d6d6; padding: 0px; }"
        "QToolButton:hover { background: rgba(84, 84, 84, 225); }"));
}

void placeInSplitterHandle(QSplitterHandle* handle, QToolButton* button)
{
    if (!handle || !button)
        return;
    auto* v = new QVBoxLayout(handle);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addStretch(1);
    v->addWidget(button, 0, Qt::AlignHCenter);
    v->addStretch(1);
}

} // namespace

SidePanes::SidePanes(QSplitter* splitter, RunPage* runPage, QDockWidget* dock, StatusDisplayPanel* panel,
                     std::function<bool()> framesSeen)
    : m_splitter(splitter), m_runPage(runPage), m_dock(dock), m_panel(panel), m_framesSeen(std::move(framesSeen))
{
    m_leftFold = new QToolButton;
    m_leftFold->setObjectName(QStringLiteral("leftSidebarToggleButton"));
    m_rightFold = new QToolButton;
    m_rightFold->setObjectName(QStringLiteral("rightSidebarToggleButton"));
    styleFoldButton(m_leftFold);
    styleFoldButton(m_rightFold);
    // handle(1) lies between panes 0 and 1, handle(2) between 1 and 2, so the panes must be in the
    // splitter before this object is built.
    placeInSplitterHandle(m_splitter->handle(1), m_leftFold);
    placeInSplitterHandle(m_splitter->handle(2), m_rightFold);
    // The splitter is the context because this class is no QObject. The connection does not end
    // with this object, which must therefore live as long as clicks can arrive.
    QObject::connect(m_leftFold, &QToolButton::clicked, m_splitter, [this] { toggleLeftPane(); });
    QObject::connect(m_rightFold, &QToolButton::clicked, m_splitter, [this] { toggleRightPane(); });
}

void SidePanes::setStatusPanelVisible(bool show)
{
    if (!m_splitter || !m_dock) {
        refreshRightFoldButton();
        return;
    }
    if (show) {
        const bool wasHidden = m_dock->isHidden();
        m_dock->show();
        QList<int> sizes = m_splitter->sizes();
        if (sizes.size() == 3 && sizes[2] <= 0) {
            const int width = std::max(m_rightPaneWidth, 260);
            // With 900 in the centre and 300 remembered, the result is 600 and 300. A centre no
            // wider than the pane is left as it is, and the splitter scales the sizes to fit.
            if (sizes[1] > width)
                sizes[1] -= width;
            sizes[2] = width;
            m_splitter->setSizes(sizes);
        }
        if (wasHidden)
            m_panel->refreshNow();
    } else {
        const QList<int> sizes = m_splitter->sizes();
        // Read before hiding, since a hidden widget reports size 0. A pane already folded keeps
        // the width remembered earlier.
        if (sizes.size() == 3 && sizes[2] > 0)
            m_rightPaneWidth = sizes[2];
        m_dock->hide();
    }
    refreshRightFoldButton();
}

void SidePanes::toggleLeftPane()
{
    if (!m_splitter || !m_runPage)
        return;
    QList<int> sizes = m_splitter->sizes();
    if (sizes.size() < 2)
        return;
    const bool opening = sizes[0] <= 0;
    if (opening) {
        const int width = std::max(m_leftPaneWidth, 320);
        m_runPage->setMinimumWidth(320);
        if (sizes[1] > width)
            sizes[1] -= width;
        sizes[0] = width;
    } else {
        // Folding turns 320, 900, 300 into 0, 1220, 300 and lifts the page's minimum width;
        // unfolding restores both.
        m_leftPaneWidth = sizes[0];
        m_runPage->setMinimumWidth(0);
        sizes[1] += sizes[0];
        sizes[0] = 0;
    }
    m_splitter->setSizes(sizes);
    refreshLeftFoldButton();
    // Runs once control is back in the event loop; with the page as context, it is dropped if the
    // page is destroyed first.
    if (opening)
        QTimer::singleShot(0, m_runPage, [page = m_runPage] { page->refreshTabBar(); });
}

void SidePanes::toggleRightPane()
{
    // Until frames have been seen, a click changes nothing; refreshRightFoldButton hides the
    // button under the same condition.
    if (!m_splitter || !m_framesSeen || !m_framesSeen())
        return;
    QList<int> sizes = m_splitter->sizes();
    if (sizes.size() < 3)
        return;
    const bool opening = sizes[2] < 1;
    if (opening) {
        const int width = std::max(m_rightPaneWidth, 260);
        if (sizes[1] > width)
            sizes[1] -= width;
        sizes[2] = width;
    } else {
        m_rightPaneWidth = sizes[2];
        sizes[1] += sizes[2];
        sizes[2] = 0;
    }
    m_splitter->setSizes(sizes);
    refreshRightFoldButton();
    if (opening)
        m_panel->refreshNow();
}

void SidePanes::refreshLeftFoldButton()
{
    if (!m_leftFold || !m_splitter)
        return;
    const QList<int> sizes = m_splitter->sizes();
    const bool open = !sizes.isEmpty() && sizes[0] > 0;
    // The arrow points the way the pane will move at the next click.
    m_leftFold->setArrowType(open ? Qt::LeftArrow : Qt::RightArrow);
    m_leftFold->setToolTip(open ? QStringLiteral("将运行配置面板向左折叠") : QStringLiteral("展开运行配置面板"));
}

void SidePanes::refreshRightFoldButton()
{
    if (!m_rightFold)
        return;
    if (!m_framesSeen || !m_framesSeen()) {
        m_rightFold->hide();
        return;
    }
    m_rightFold->show();
    const QList<int> sizes = m_splitter->sizes();
    const bool open = sizes.size() >= 3 && sizes[2] >= 1;
    m_rightFold->setArrowType(open ? Qt::RightArrow : Qt::LeftArrow);
    m_rightFold->setToolTip(open ? QStringLiteral("将状态显示面板向右折叠") : QStringLiteral("展开状态显示面板"));
}

} // namespace orv
