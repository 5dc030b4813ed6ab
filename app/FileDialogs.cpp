/*
 * Shows a modal Qt file dialog above the caller's window and returns the one path chosen. An empty
 * result covers a cancelled dialog, an empty selection and a null parent alike.
 */
#include "FileDialogs.h"

#include <QDir>
#include <QWidget>

namespace orv {

QString expandHomePath(const QString& path)
{
    if (!path.startsWith(QLatin1Char('~')))
        return path;
    // "~" alone gives the home folder and "~/data" a folder under it; a path without a leading
    // tilde is returned untouched, not even cleaned.
    return QDir::cleanPath(QDir::homePath() + path.mid(1));
}

QString pickDirectory(QWidget* parent, const QString& title, const QString& startDir)
{
    return runFileDialog(parent, QFileDialog::Directory, title, startDir, QString());
}

QString runFileDialog(QWidget* parent, QFileDialog::FileMode mode, const QString& title, const QString& startDir,
                      const QString& nameFilter)
{
    if (!parent)
        return QString();
    QWidget* owner = parent->window() ? parent->window() : parent;
    QFileDialog dialog(owner, QString(), QString(), QString());
    dialog.setWindowTitle(title);
    dialog.setFileMode(mode);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // ShowDirsOnly takes effect only in Directory mode, where a name filter is ignored.
    if (mode == QFileDialog::Directory)
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
    else if (!nameFilter.isEmpty())
        dialog.setNameFilter(nameFilter);
    const QString dir = expandHomePath(startDir);
    if (!dir.isEmpty())
        dialog.setDirectory(dir);
    owner->raise();
    owner->activateWindow();
    // exec runs a nested event loop: the caller waits here, but timers and queued signals of the
    // program still run.
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.first();
}

} // namespace orv
