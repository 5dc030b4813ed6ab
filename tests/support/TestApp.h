// The one Qt application of a test program, made on first use and never torn
// down (destroying it among the exit handlers crashes Qt); and a main() body
// for Google Test programs that need the application on main's stack.
// Main (test) thread.
#pragma once

class QApplication;
class QCoreApplication;

namespace orv::testsupport {

// A QCoreApplication unless some application already exists.
QCoreApplication& coreApp();
// A QApplication, for tests of widgets; call before anything makes a core one.
QApplication& guiApp();

// The application on the stack, then every Google Test case.
int runTestsInApp(int argc, char** argv);

} // namespace orv::testsupport
