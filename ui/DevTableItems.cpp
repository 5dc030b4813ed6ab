/*
 * Creates and refreshes the text cells of read-only tables. setUpDevTable prepares a table once,
 * and setStatusCell can then be called repeatedly, building a cell through makeStatusItem on first
 * use and afterwards touching only what changed.
 */
#include "DevTableItems.h"

#include <QBrush>
#include <QHeaderView>
#include <QTableWidget>

namespace orv {

QTableWidgetItem* makeStatusItem(const QString& text, const QColor& color)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignCenter);
    if (color.isValid())
        item->setForeground(QBrush(color));
    return item;
}

void setUpDevTable(QTableWidget* table, const QStringList& headers, int rows)
{
    // Columns have to exist before the labels are set, since labels are applied to existing
    // columns only.
    table->setColumnCount(static_cast<int>(headers.size()));
    table->setRowCount(rows);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->setVisible(false);
    table->horizontalHeader()->setStretchLastSection(false);
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->setAlternatingRowColors(true);
}

void setStatusCell(QTableWidget* table, int row, int column, const QString& text, const QColor& color)
{
    QTableWidgetItem* item = table->item(row, column);
    if (!item) {
        // The table takes ownership of the new item.
        table->setItem(row, column, makeStatusItem(text, color));
        return;
    }
    if (item->text() != text)
        item->setText(text);
    // An invalid colour becomes a default brush, so a cell that was red loses its colour on a
    // refresh without one.
    const QBrush brush = color.isValid() ? QBrush(color) : QBrush();
    if (item->foreground() != brush)
        item->setForeground(brush);
}

} // namespace orv
