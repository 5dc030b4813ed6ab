/*
 * Start-up steps for the process and the QApplication: signal handling, numeric thread limits with
 * a relaunch, OpenGL defaults, application identity, look and Qt translations. pinNumericThreads
 * changes the environment and relaunchSelf carries it into a fresh process image, with a marker
 * variable stopping a second round. The surface format belongs before the QApplication is
 * constructed, while configureApplication and installQtTranslations need the finished object.
 */
#include "StartUp.h"

#include "AppLog.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QScreen>
#include <QStyleFactory>
#include <QSurfaceFormat>
#include <QTranslator>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace orv {

// By default SIGXFSZ ends the process when a write passes the file size limit. Ignored, the write
// fails with EFBIG instead, and the caller can handle it.
void ignoreFileSizeSignal()
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

// Unset, empty and non-numeric variables all give 0, so a caller cannot tell them from a real 0. "
// 1 " gives 1, "1x" gives 0.
long long envIntValue(const char* name)
{
    bool ok = false;
    const long long v = qgetenv(name).trimmed().toLongLong(&ok);
    return ok ? v : 0;
}

// Returns true only when it has just set the marker. Non-empty thread counts from the user are
// kept.
bool pinNumericThreads()
{
    if (envIntValue("ORV_BLAS_PINNED") == 1 || envIntValue("ORV_SKIP_BLAS_PIN") == 1)
        return false;
    if (qgetenv("OMP_NUM_THREADS").isEmpty())
        qputenv("OMP_NUM_THREADS", "1");
    if (qgetenv("OPENBLAS_NUM_THREADS").isEmpty())
        qputenv("OPENBLAS_NUM_THREADS", "1");
    // The marker is inherited through execv, so the relaunched process returns false above and
    // does not relaunch forever.
    qputenv("ORV_BLAS_PINNED", "1");
    return true;
}

// Replaces the process image through /proc/self/exe, since argv[0] may be relative or not a path.
// execv passes on the current environment, including values set by qputenv.
void relaunchSelf(char** argv)
{
    if (!argv || !argv[0])
        return;
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
    // readlink neither terminates the string nor reports truncation, so a result that fills the
    // buffer counts as cut off and is dropped.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(path) - 1))
        return;
    path[n] = '\0';
    ::execv(path, argv);
    // execv returned: carry on in this process with the changed environment.
}

void setDefaultSurfaceFormat()
{
    QSurfaceFormat fmt;
    fmt.setRenderableType(QSurfaceFormat::OpenGL);
    fmt.setVersion(3, 3);
    fmt.setProfile(QSurfaceFormat::CoreProfile);
    fmt.setSwapInterval(1);
    fmt.setDepthBufferSize(24);
    fmt.setSamples(0);
    QSurfaceFormat::setDefaultFormat(fmt);
    // Qt reads this attribute while constructing the application object, so setting it later has
    // no effect.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

QPalette darkPalette()
{
    struct Entry {
        QPalette::ColorRole role;
        QColor colour;
    };
    const Entry entries[] = {
        {QPalette::Window, QColor(26, 26, 26)},
        {QPalette::WindowText, QColor(212, 212, 212)},
        {QPalette::Base, QColor(34, 34, 34)},
        {QPalette::AlternateBase, QColor(45, 45, 48)},
        {QPalette::ToolTipBase, QColor(55, 55, 58)},
        {QPalette::ToolTipText, QColor(Qt::white)},
        {QPalette::Text, QColor(212, 212, 212)},
        {QPalette::Button, QColor(45, 45, 45)},
        {QPalette::ButtonText, QColor(212, 212, 212)},
        {QPalette::BrightText, QColor(Qt::red)},
        {QPalette::Link, QColor(0, 196, 179)},
        {QPalette::Highlight, QColor(0, 196, 179)},
        {QPalette::HighlightedText, QColor(26, 26, 26)},
        {QPalette::PlaceholderText, QColor(102, 102, 102)},
    };
    QPalette p;
    // QPalette::All gives the active, inactive and disabled groups the same colour. Roles missing
    // from the table keep the QPalette default.
    for (const Entry& e : entries)
        p.setBrush(QPalette::All, e.role, QBrush(e.colour, Qt::SolidPattern));
    return p;
}

void configureApplication(QApplication& app)
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QSize size = screen->size();
        qCInfo(lcApp, "display: %s refresh=%.1f Hz size=%dx%d", qPrintable(screen->name()), screen->refreshRate(),
              size.width(), size.height());
    }
    // QSettings derives its file location from these two names. Changing either one makes existing
    // settings and the remembered user appear lost.
    QCoreApplication::setApplicationName(QStringLiteral("new_orvelle"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velantro"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.9"));
    if (QFile::exists(QStringLiteral(":/app/logo.ico")))
        app.setWindowIcon(QIcon(QStringLiteral(":/app/logo.ico")));
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion")))
        app.setStyle(style);
    app.setPalette(darkPalette());
}

int installQtTranslations(QApplication& app, const QString& dir)
{
    const QString folder = dir.isEmpty() ? QLibraryInfo::path(QLibraryInfo::TranslationsPath) : dir;
    // The locale is fixed, so the system language does not decide which catalogue is loaded.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    int installed = 0;
    for (const char* catalogue : {"qtbase"}) {
        // The application owns an installed translator through the parent; one that fails to load
        // or install is deleted at once.
        auto* translator = new QTranslator(&app);
        if (translator->load(chinese, QString::fromLatin1(catalogue), QStringLiteral("_"), folder) &&
            QCoreApplication::installTranslator(translator)) {
            ++installed;
            continue;
        }
        qCWarning(lcApp, "translations: %s_zh_CN.qm not found in %s; Qt's own buttons stay in English",
                  catalogue, qPrintable(folder));
        delete translator;
    }
    return installed;
}

} // namespace orv
