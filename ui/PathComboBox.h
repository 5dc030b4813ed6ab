// A combo box for device paths: where a path does not fit, its start gives way
// ("…/by-id/usb-…-Right-if00"), since the ends are what tell two gloves apart;
// the whole path is the tooltip. GUI thread.
#pragma once

#include <QComboBox>

namespace orv {

class PathComboBox : public QComboBox {
public:
    explicit PathComboBox(QWidget* parent = nullptr);
    // The current path as the box draws it at its present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
};

} // namespace orv
