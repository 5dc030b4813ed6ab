// A real controller and main window for the window tests: fresh settings and
// data folders, scripted prompts, the window shown (offscreen or under a
// display), and the teardown main does (view detached, window, controller).
// GUI thread.
#pragma once

#include "AppController.h"
#include "MainWindow.h"
#include "UiTestSupport.h"

#include <memory>

namespace orv::uitest {

struct WindowRig {
    explicit WindowRig(const QString& name)
    {
        testsupport::IsolatedFolders::forProcess().useFreshSettings(name);
        controller = std::make_unique<AppController>();
        controller->initialize(nullptr);
        window = std::make_unique<MainWindow>(controller.get(), nullptr);
        window->setPrompts(&prompts);
        window->show();
        QCoreApplication::processEvents();
    }
    ~WindowRig()
    {
        controller->stopSession();
        controller->setVizSink(nullptr);
        window.reset();
        controller.reset();
    }
    bool shownContains(const QString& part) const
    {
        for (const QString& s : prompts.shown) {
            if (s.contains(part))
                return true;
        }
        return false;
    }

    ScriptedPrompts prompts;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<MainWindow> window;
};

} // namespace orv::uitest
