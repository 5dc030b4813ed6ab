// Cells and table settings shared by the developer configuration dialog's
// tables: read-only, centred items with an optional text colour, and the
// common look (whole rows, no editing, stretched columns). GUI thread.
#pragma once

#include <QColor>
#include <QString>
#include <QStringList>

class QTableWidget;
class QTableWidgetItem;

namespace orv {

inline const QColor kDevBlue(80, 170, 255);
inline const QColor kDevRed(220, 80, 80);
inline const QColor kDevOrange(210, 140, 60);

// Selectable and enabled, never editable, centred; the colour only when valid.
QTableWidgetItem* makeStatusItem(const QString& text, const QColor& color = QColor());
// Whole rows one at a time, no edit triggers, no vertical header, every
// column stretched, alternating rows; starts with rows rows.
void setUpDevTable(QTableWidget* table, const QStringList& headers, int rows = 0);
// Sets the cell, reusing its item when it exists (no new allocation per refresh).
void setStatusCell(QTableWidget* table, int row, int column, const QString& text, const QColor& color = QColor());

} // namespace orv
