// orvelle-devpass: sets, checks or clears the developer password in the
// program's settings file. The password is read from standard input (one
// line) so it never shows in the process list or the shell history; only its
// salted hash is written. Single-threaded.
#include "DeveloperPassword.h"
#include "SettingsStore.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTextStream>

#include <cstdio>

namespace {

void usage()
{
    std::fprintf(stderr,
                 "usage: orvelle-devpass set [--iterations N]   (password on standard input)\n"
                 "       orvelle-devpass check                  (password on standard input)\n"
                 "       orvelle-devpass clear\n");
}

} // namespace

// Exit code 2 means a bad command line or an empty new password, 1 a failed operation or a
// password not accepted, and 0 success.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // These two names decide which file a default QSettings opens, so they must be set before it
    // is built; changing either one points the tool at another file.
    QCoreApplication::setOrganizationName(QStringLiteral("Velantro"));
    QCoreApplication::setApplicationName(QStringLiteral("new_orvelle"));
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) {
        usage();
        return 2;
    }
    const QString command = args[0];
    int iterations = orv::DeveloperPassword::kDefaultIterations;
    // The option is recognised only as exactly three arguments; "set --iterations" without a
    // number falls through to the usage text.
    if (args.size() == 3 && args[1] == QStringLiteral("--iterations")) {
        bool ok = false;
        iterations = args[2].toInt(&ok);
        if (!ok || iterations < 1 || iterations > orv::DeveloperPassword::kMaxIterations) {
            std::fprintf(stderr, "orvelle-devpass: iterations must be 1..%d\n",
                         orv::DeveloperPassword::kMaxIterations);
            return 2;
        }
    } else if (args.size() != 1) {
        usage();
        return 2;
    }
    QString error;
    // Runs before QSettings is created and before any password is read, so a failure here leaves
    // the stored entry as it was.
    if (!orv::secureSettingsFile(&error)) {
        std::fprintf(stderr, "orvelle-devpass: %s\n", qPrintable(error));
        return 1;
    }
    QSettings settings;
    const QString key = QLatin1String(orv::DeveloperPassword::kKey);
    // Handled before the input is touched, so clear does not wait for a line.
    if (command == QStringLiteral("clear")) {
        settings.remove(key);
        settings.sync();
        return settings.status() == QSettings::NoError ? 0 : 1;
    }
    // An unknown command is turned away here, before readLine could block on the terminal.
    if (command != QStringLiteral("set") && command != QStringLiteral("check")) {
        usage();
        return 2;
    }
    QTextStream in(stdin);
    // The line end is not part of the result. At end of input the string is null, which isEmpty
    // below also catches.
    const QString password = in.readLine();
    if (command == QStringLiteral("check")) {
        const orv::DevPasswordCheck r = orv::DeveloperPassword::check(settings, password);
        // "not set" and "wrong" share exit code 1; only the text on standard output tells them
        // apart.
        std::puts(r == orv::DevPasswordCheck::Accepted ? "accepted"
                  : r == orv::DevPasswordCheck::NotSet ? "not set"
                                                       : "wrong");
        return r == orv::DevPasswordCheck::Accepted ? 0 : 1;
    }
    if (password.isEmpty()) {
        std::fprintf(stderr, "orvelle-devpass: an empty password would refuse every entry; use clear\n");
        return 2;
    }
    settings.setValue(key, orv::DeveloperPassword::hash(password, iterations));
    // setValue may only change the copy in memory; sync forces the write, so status then reflects
    // it.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        std::fprintf(stderr, "orvelle-devpass: cannot write %s\n", qPrintable(settings.fileName()));
        return 1;
    }
    std::fprintf(stderr, "developer password set in %s\n", qPrintable(settings.fileName()));
    return 0;
}
