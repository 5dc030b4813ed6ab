// A real AppController without gloves for the controller tests: a fresh
// settings file per rig in the process's isolated folders, its run log and its
// state signals counted. Main (test) thread.
#pragma once

#include "AppController.h"

#include "IsolatedFolders.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace orv::ctltest {

struct Rig {
    std::unique_ptr<AppController> ctl;
    QStringList logs;
    int states = 0;

    explicit Rig(const QString& name)
    {
        testsupport::IsolatedFolders::forProcess().useFreshSettings(name);
        ctl = std::make_unique<AppController>();
        QObject::connect(ctl.get(), &AppController::logMessage, [this](const QString& l) { logs.append(l); });
        QObject::connect(ctl.get(), &AppController::stateChanged, [this](const AppState&) { ++states; });
        logs.clear();
    }
    // The controller logs while it goes: before the log list does.
    ~Rig() { ctl.reset(); }
    bool logged(const QString& line) const { return logs.contains(line); }
    bool loggedStartingWith(const QString& prefix) const
    {
        for (const QString& l : logs) {
            if (l.startsWith(prefix))
                return true;
        }
        return false;
    }
};

} // namespace orv::ctltest
