// Caps the size of the files this process writes, so a write past the cap
// fails with EFBIG (SIGXFSZ ignored) as on a full disk. The old limit and
// signal handler come back on restore() or at scope end. Test thread.
#pragma once

#include <csignal>

#include <sys/resource.h>

namespace orv::testsupport {

class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = m_old;
        lim.rlim_cur = bytes;
        m_active = setrlimit(RLIMIT_FSIZE, &lim) == 0;
    }
    ~FileSizeCap() { restore(); }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

    bool active() const { return m_active; }
    void restore()
    {
        if (m_restored)
            return;
        m_restored = true;
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_active = false;
    bool m_restored = false;
};

} // namespace orv::testsupport
