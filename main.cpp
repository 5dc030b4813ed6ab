// Entry point: process-wide set-up, the controller and the main window, the
// optional scripted run, the event loop and the fixed teardown order.
#include "AppController.h"
#include "MainWindow.h"
#include "ScriptedRun.h"
#include "SettingsStore.h"
#include "StartUp.h"

#include <QApplication>

#include <exception>
#include <memory>

namespace {

// Detach the view, then delete the window (and its view), then the controller.
void tearDown(std::unique_ptr<orv::AppController>& controller, std::unique_ptr<orv::MainWindow>& window)
{
    if (controller)
        controller->setVizSink(nullptr);
    window.reset();
    controller.reset();
}

} // namespace

int main(int argc, char** argv)
{
    orv::ignoreFileSizeSignal();
    if (orv::pinNumericThreads())
        orv::relaunchSelf(argv);   // returns only when the re-launch is impossible

    orv::setDefaultSurfaceFormat();
    QApplication app(argc, argv);
    orv::configureApplication(app);
    orv::installQtTranslations(app);

    QString error;
    if (!orv::secureSettingsFile(&error))
        qWarning("settings: %s", qPrintable(error));

    std::unique_ptr<orv::AppController> controller;
    std::unique_ptr<orv::MainWindow> window;
    int code = 0;
    try {
        controller = std::make_unique<orv::AppController>(nullptr);
        controller->initialize(nullptr);
        window = std::make_unique<orv::MainWindow>(controller.get(), nullptr);
        window->show();
        orv::runAutoMode(*controller, window.get());
        code = app.exec();
    } catch (const std::exception& e) {
        qCritical("fatal: %s", e.what());
        tearDown(controller, window);
        throw;
    } catch (...) {
        tearDown(controller, window);
        throw;
    }
    tearDown(controller, window);
    return code;
}
