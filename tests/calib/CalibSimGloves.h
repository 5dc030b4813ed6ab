// Simulated gloves for the calibration tests: orvelle-glove-sim processes that
// play a hand with scaled bone lengths and take gesture cues on a FIFO, and a
// cue follower that performs each gesture the calibration guide asks for, as
// a user watching the guide would. Test main thread.
#pragma once

#include "SimGloveProcess.h"
#include "TempDir.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace orv::calibtest {

class ScaledGloves {
public:
    ScaledGloves(double boneScale, int rateHz)
    {
        const char* hands[2] = {"left", "right"};
        for (int i = 0; i < 2; ++i) {
            const std::string link = m_dir.path() + "/glove" + std::to_string(i);
            m_fifo[i] = m_dir.path() + "/cue" + std::to_string(i);
            auto proc = std::make_unique<testsupport::SimGloveProcess>();
            if (!proc->startOnLink(hands[i], link,
                                   {"--bone-scale", std::to_string(boneScale), "--rate", std::to_string(rateHz),
                                    "--gesture-fifo", m_fifo[i]}))
                m_ok = false;
            m_sims.push_back(std::move(proc));
            paths << QString::fromStdString(link);
        }
        qputenv("ORV_EXTRA_PORTS", paths.join(':').toUtf8());
    }
    ~ScaledGloves()
    {
        for (int fd : m_fd)
            if (fd >= 0)
                ::close(fd);
        qunsetenv("ORV_EXTRA_PORTS");
    }

    bool started() const { return m_ok; }

    // Cues a gesture ("open", "fist", … "free") on the glove of hand 0 or 1.
    bool cue(int hand, const std::string& gesture)
    {
        if (m_fd[hand] < 0)
            m_fd[hand] = ::open(m_fifo[hand].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string line = gesture + "\n";
        return m_fd[hand] >= 0 && ::write(m_fd[hand], line.data(), line.size()) == ssize_t(line.size());
    }

    // What a user does when the guide shows a step: the gesture of the step,
    // and during the countdown before the repeated fists the held fist.
    static std::string gestureFor(const QString& step, const QString& status)
    {
        if (step == QLatin1String("repeated_fist") && status.startsWith(QStringLiteral("准备")))
            return "fist";
        if (step == QLatin1String("open_static"))
            return "open";
        if (step == QLatin1String("fist_static"))
            return "fist";
        if (step == QLatin1String("repeated_fist"))
            return "repeated_fist";
        if (step == QLatin1String("thumb_motion"))
            return "thumb";
        if (step.startsWith(QStringLiteral("pinch_thumb_")))
            return "pinch_" + step.mid(12).toStdString();
        return "free";
    }

    QStringList paths;

private:
    testsupport::TempDir m_dir;
    std::string m_fifo[2];
    int m_fd[2] = {-1, -1};
    bool m_ok = true;
    std::vector<std::unique_ptr<testsupport::SimGloveProcess>> m_sims;
};

} // namespace orv::calibtest
