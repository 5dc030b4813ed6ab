// A private temporary folder for harnesses whose parser reads files: made under
// $TMPDIR, removed with everything in it when the object goes. One thread.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace orv::fuzz {

class FuzzTempDir {
public:
    FuzzTempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~FuzzTempDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    FuzzTempDir(const FuzzTempDir&) = delete;
    FuzzTempDir& operator=(const FuzzTempDir&) = delete;

    bool ok() const { return !m_path.empty(); }
    std::string path(std::string_view name) const { return (m_path / name).string(); }
    std::string write(std::string_view name, std::string_view bytes) const
    {
        const std::string p = path(name);
        std::ofstream out(p, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p;
    }

private:
    std::filesystem::path m_path;
};

} // namespace orv::fuzz
