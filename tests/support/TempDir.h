// A private temporary folder for one test, removed with everything in it when
// the object goes. No Qt, so the tests of Qt-free code can use it. Any thread.
#pragma once

#include <string>

namespace orv::testsupport {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace orv::testsupport
