// Temporary test folders under /tmp.
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace orv::testsupport {

// Creates a uniquely named folder and deletes its tree afterwards; path() stays empty when
// creation fails.
TempDir::TempDir()
{
    char tmpl[] = "/tmp/orv-test-XXXXXX";
    if (const char* made = ::mkdtemp(tmpl))
        m_path = made;
}

TempDir::~TempDir()
{
    if (m_path.empty())
        return;
    // Takes a removal error, which would otherwise throw inside the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

} // namespace orv::testsupport
