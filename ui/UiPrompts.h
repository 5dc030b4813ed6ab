// The modal questions and messages the window asks and shows (warnings,
// confirmations, the password question, the folder chooser) and the pages it
// opens in the desktop's browser, behind one
// replaceable object so tests can answer them without a person. Texts from
// outside the program (paths, errors) are always shown as plain text.
// GUI thread.
#pragma once

#include <QString>

class QUrl;

class QWidget;

namespace orv {

class UiPrompts {
public:
    virtual ~UiPrompts() = default;
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void information(QWidget* parent, const QString& title, const QString& text);
    // A warning-icon question with the given accept and reject buttons; the
    // reject button is the default. True when accepted.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text, const QString& acceptText,
                         const QString& rejectText);
    // Password echo; *ok false when cancelled.
    virtual QString askPassword(QWidget* parent, const QString& title, const QString& label, bool* ok);
    virtual QString pickDirectory(QWidget* parent, const QString& title, const QString& startDir);
    // False when no browser could be started for the page.
    virtual bool openUrl(const QUrl& url);
};

} // namespace orv
