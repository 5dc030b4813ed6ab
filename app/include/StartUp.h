// Process-wide start-up steps of main: signal dispositions, thread limits of
// the numeric libraries with one re-launch, the default OpenGL surface format,
// the application's names, style and dark palette, Qt's Chinese translations.
// GUI thread (or before any thread exists).
#pragma once

#include <QByteArray>
#include <QPalette>
#include <QString>

class QApplication;

namespace orv {

// A write past the file size limit (ulimit -f) then fails with EFBIG, as on a
// full disk, instead of ending the process with SIGXFSZ. First thing in main.
void ignoreFileSizeSignal();

// The integer value of an environment variable; absent or not an integer is 0.
long long envIntValue(const char* name);

// Unless ORV_BLAS_PINNED or ORV_SKIP_BLAS_PIN is 1: sets OMP_NUM_THREADS and
// OPENBLAS_NUM_THREADS to "1" where empty, sets ORV_BLAS_PINNED to "1" and
// returns true (the process should re-launch itself). Else changes nothing.
bool pinNumericThreads();
// Replaces the process with a new run of the same executable and arguments.
// Returns only when that is impossible; the caller then carries on.
void relaunchSelf(char** argv);

// OpenGL 3.3 core, swap interval 1, 24-bit depth, no multisampling, shared
// contexts. Before the application object exists.
void setDefaultSurfaceFormat();

// The program's dark palette (every role solid, all colour groups).
QPalette darkPalette();

// Names ("Velantro" / "new_orvelle", which also select the settings file),
// version, icon when the resource exists, "Fusion" style, dark palette, and
// the display log line.
void configureApplication(QApplication& app);

// Qt's own Chinese texts (dialog buttons, the folder chooser) from the Qt
// translations folder, or from dir when given. Returns how many catalogues
// were installed; a missing one is a warning in the log.
int installQtTranslations(QApplication& app, const QString& dir = QString());

} // namespace orv
