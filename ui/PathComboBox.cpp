/*
 * Paints the combo box itself so that the current text is cut at its start to the width of the
 * style's edit field; shownText gives that same string to callers.
 */
#include "PathComboBox.h"

#include <QAbstractItemView>
#include <QStyleOptionComboBox>
#include <QStylePainter>

namespace orv {

PathComboBox::PathComboBox(QWidget* parent) : QComboBox(parent)
{
    view()->setTextElideMode(Qt::ElideLeft);
    connect(this, &QComboBox::currentTextChanged, this, [this](const QString& t) { setToolTip(t); });
}

QRect PathComboBox::textRect() const
{
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    return style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
}

QString PathComboBox::shownText() const
{
    return fontMetrics().elidedText(currentText(), Qt::ElideLeft, textRect().width());
}

void PathComboBox::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    // The frame and arrow are drawn first from the unshortened option; the text is then replaced
    // for the label alone.
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    opt.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

} // namespace orv
