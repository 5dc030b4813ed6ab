/*
 * Passes gesture names from a named pipe to a shared GestureSource on a thread of its own. open
 * prepares the FIFO and a private stop pipe, then starts readLoop, which waits on both at once.
 * The destructor writes a byte to the stop pipe, joins the thread and only then closes the
 * descriptors the loop was using.
 */
#include "GestureFifo.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::glovesim {

GestureFifo::~GestureFifo()
{
    // Not joinable when open failed or was not called; then only the cleanup below applies.
    if (m_thread.joinable()) {
        const char byte = 0;
        (void)!::write(m_stop[1], &byte, 1);
        m_thread.join();
    }
    for (int fd : {m_fd, m_stop[0], m_stop[1]})
        if (fd >= 0)
            ::close(fd);
    // A FIFO that was there before open is left in place.
    if (m_created)
        ::unlink(m_path.c_str());
}

bool GestureFifo::open(const std::string& path, std::shared_ptr<GestureSource> gestures, std::string* error)
{
    // Call open once per object: assigning a new thread over a running one terminates the program.
    m_path = path;
    m_gestures = std::move(gestures);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISFIFO(st.st_mode)) {
            *error = path + " exists and is not a FIFO";
            return false;
        }
    } else if (::mkfifo(path.c_str(), 0600) != 0) {
        *error = "cannot create FIFO " + path + ": " + std::strerror(errno);
        return false;
    } else {
        m_created = true;
    }
    // Read-write, so the FIFO never reports end of file between writers.
    m_fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (m_fd < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0) {
        *error = "cannot open FIFO " + path + ": " + std::strerror(errno);
        return false;
    }
    // Started last, since the loop uses both descriptors and m_gestures from its first pass.
    m_thread = std::thread([this] { readLoop(); });
    return true;
}

void GestureFifo::readLoop()
{
    // Kept outside the loop because one line may arrive over several reads.
    std::string line;
    char buf[256];
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0)
            continue;
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] != '\n') {
                // Characters past the 64th are dropped up to the newline, which bounds the memory
                // a line can take.
                if (line.size() < 64)
                    line.push_back(buf[i]);
                continue;
            }
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            // A gesture's name, or the calibration step that asks for it.
            if (const auto g = gestureFromName(line))
                m_gestures->cue(*g);
            else if (const auto step = gestureForStep(line))
                m_gestures->cue(*step);
            else if (!line.empty())
                std::fprintf(stderr, "orvelle-glove-sim: unknown gesture '%s'\n", line.c_str());
            line.clear();
        }
    }
}

} // namespace orv::glovesim
