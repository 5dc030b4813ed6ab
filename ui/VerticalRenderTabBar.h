// The narrow strip of vertical page tabs beside the 3D view (sensors, hand
// models, and the body while body IK runs). The style draws the tab shapes;
// the strip draws each label one character per line. GUI thread.
#pragma once

#include <QTabBar>

namespace orv {

// One non-blank character per line: "全身模型" becomes four lines.
QString verticalTabText(const QString& text);
// First tab whose data equals page; the hand-model tab (1) when none does.
int renderTabIndexForPage(const QString& page, const QTabBar* bar);

class VerticalRenderTabBar : public QTabBar {
public:
    explicit VerticalRenderTabBar(QWidget* parent = nullptr);
    ~VerticalRenderTabBar() override = default;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    QSize tabSizeHint(int index) const override;
};

} // namespace orv
