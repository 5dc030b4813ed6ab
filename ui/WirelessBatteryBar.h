// The top bar's battery chips: a caption and one painted chip per hand with
// the wireless module's charge. Shows only what the main window gives it.
// GUI thread.
#pragma once

#include <QWidget>

class QPainter;

namespace orv {

void paintBatteryChip(QPainter& painter, const QRect& chip, bool present, int level, const QString& label);

class WirelessBatteryBar : public QWidget {
public:
    explicit WirelessBatteryBar(QWidget* parent = nullptr);
    void setState(bool leftPresent, int leftLevel, bool rightPresent, int rightLevel);
    QSize sizeHint() const override { return {398, 32}; }
    QSize minimumSizeHint() const override { return {398, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_leftPresent = false;
    bool m_rightPresent = false;
    int m_leftLevel = 0;
    int m_rightLevel = 0;
};

} // namespace orv
