/*
 * Answers the window's questions with Qt's modal dialogs; the methods are virtual, so this is the
 * behaviour a replacement object overrides.
 */
#include "UiPrompts.h"

#include "FileDialogs.h"

#include <QDesktopServices>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace orv {

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    // Qt's default is to guess the format, so a path or error text that looks like markup would
    // otherwise be rendered as rich text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void UiPrompts::warning(QWidget* parent, const QString& title, const QString& text)
{
    showBox(parent, QMessageBox::Warning, title, text);
}

void UiPrompts::information(QWidget* parent, const QString& title, const QString& text)
{
    showBox(parent, QMessageBox::Information, title, text);
}

bool UiPrompts::confirm(QWidget* parent, const QString& title, const QString& text, const QString& acceptText,
                        const QString& rejectText)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    QPushButton* accept = box.addButton(acceptText, QMessageBox::AcceptRole);
    QPushButton* reject = box.addButton(rejectText, QMessageBox::RejectRole);
    // Enter then rejects, so a stray key press does not accept.
    box.setDefaultButton(reject);
    box.exec();
    // Closing the box without choosing accept, by Escape for example, gives false.
    return box.clickedButton() == accept;
}

QString UiPrompts::askPassword(QWidget* parent, const QString& title, const QString& label, bool* ok)
{
    return QInputDialog::getText(parent, title, label, QLineEdit::Password, QString(), ok);
}

QString UiPrompts::pickDirectory(QWidget* parent, const QString& title, const QString& startDir)
{
    // The orv:: prefix reaches the free function; unqualified, the name would find this method and
    // call itself without end.
    return orv::pickDirectory(parent, title, startDir);
}

bool UiPrompts::openUrl(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace orv
