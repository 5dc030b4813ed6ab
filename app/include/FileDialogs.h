// Folder and file pickers with one look everywhere: Qt's own dialog,
// application-modal, on top of the main window, start folder may begin with
// "~". GUI thread only.
#pragma once

#include <QFileDialog>
#include <QString>

class QWidget;

namespace orv {

// A leading "~" becomes the home folder (no separator inserted), cleaned.
QString expandHomePath(const QString& path);
// The chosen folder; empty when cancelled or without a parent.
QString pickDirectory(QWidget* parent, const QString& title, const QString& startDir);
// The first chosen path; empty when cancelled or without a parent.
QString runFileDialog(QWidget* parent, QFileDialog::FileMode mode, const QString& title, const QString& startDir,
                      const QString& nameFilter);

} // namespace orv
