// Process-wide test applications.
#include "TestApp.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>

namespace orv::testsupport {

namespace {

// Hands out one heap-made Qt application per process, reusing one that exists, or runs Google Test
// under one on the stack.
int g_argc = 1;
// Qt refers to argc and argv for the application's whole life, hence static storage.
char g_name[] = "orv_test";
char* g_argv[] = {g_name, nullptr};

} // namespace

QCoreApplication& coreApp()
{
    if (QCoreApplication* app = QCoreApplication::instance())
        return *app;
    return *new QCoreApplication(g_argc, g_argv);
}

QApplication& guiApp()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    if (QCoreApplication::instance()) {
        ADD_FAILURE() << "a core application exists already; widgets need a QApplication";
        std::abort();
    }
    return *new QApplication(g_argc, g_argv);
}

int runTestsInApp(int argc, char** argv)
{
    // Qt removes its own options from argv first; Google Test parses the rest.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

} // namespace orv::testsupport
