// Shared pieces of the window tests: prompts that answer from a script and
// record what was asked, an isolated settings and data folder, and the test
// programs' main() body with a QApplication. Used on the GUI thread.
#pragma once

#include "IsolatedFolders.h"
#include "TestApp.h"
#include "StartUp.h"
#include "UiPrompts.h"

#include <QApplication>
#include <QStringList>
#include <QUrl>

#include <gtest/gtest.h>

#include <deque>

namespace orv::uitest {

// Every modal question answered without a person: queued answers, and a log
// of "kind|title|text" lines for the checks.
class ScriptedPrompts : public UiPrompts {
public:
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        shown << QStringLiteral("warning|%1|%2").arg(title, text);
    }
    void information(QWidget*, const QString& title, const QString& text) override
    {
        shown << QStringLiteral("information|%1|%2").arg(title, text);
    }
    bool confirm(QWidget*, const QString& title, const QString& text, const QString&, const QString&) override
    {
        shown << QStringLiteral("confirm|%1|%2").arg(title, text);
        return confirmAnswer;
    }
    QString askPassword(QWidget*, const QString& title, const QString&, bool* ok) override
    {
        shown << QStringLiteral("password|%1").arg(title);
        if (passwords.empty()) {
            *ok = false;
            return {};
        }
        auto [accepted, text] = passwords.front();
        passwords.pop_front();
        *ok = accepted;
        return accepted ? text : QString();
    }
    QString pickDirectory(QWidget*, const QString& title, const QString&) override
    {
        shown << QStringLiteral("directory|%1").arg(title);
        if (directories.empty())
            return {};
        const QString d = directories.front();
        directories.pop_front();
        return d;
    }

    bool openUrl(const QUrl& url) override
    {
        shown << QStringLiteral("url|%1").arg(url.toString());
        return browserOpens;
    }

    QStringList shown;
    bool confirmAnswer = true;
    bool browserOpens = true;
    std::deque<std::pair<bool, QString>> passwords;   // (ok pressed, text)
    std::deque<QString> directories;                  // empty text: cancelled
};

inline int runUiTests(int argc, char** argv)
{
    testsupport::IsolatedFolders::forProcess();
    QApplication& app = testsupport::guiApp();
    configureApplication(app);   // the program's style and dark palette, as in main
    installQtTranslations(app);
    QApplication::setOrganizationName(QStringLiteral("Velantro"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace orv::uitest
