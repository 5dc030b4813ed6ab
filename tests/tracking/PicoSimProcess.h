// orvelle-pico-sim as a child process for tests, on the shared child-process
// support: ended when the object goes, even when the test fails. Test main
// thread.
#pragma once

#include "ChildProcess.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace orv::trackingtest {

class PicoSimProcess {
public:
    bool start(const QStringList& args)
    {
        std::vector<std::string> a;
        for (const QString& s : args)
            a.push_back(s.toStdString());
        // The simulator prints one line once its socket is ready.
        return m_child.start(testsupport::builtProgram("orvelle-pico-sim"), a)
               && !m_child.readLine().empty();
    }
    bool running() const { return m_child.running(); }
    void stop() { m_child.stop(); }

private:
    testsupport::ChildProcess m_child;
};

} // namespace orv::trackingtest
