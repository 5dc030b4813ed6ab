// A set of simulated gloves started together.
#include "SimGloveSet.h"

#include <string>

namespace orv::testsupport {

// Starts the gloves one by one, each waiting for its link before the next, then lists all links in
// one environment variable.
SimGloveSet::SimGloveSet(std::initializer_list<const char*> hands, const std::vector<std::string>& extra)
{
    int i = 0;
    for (const char* hand : hands) {
        const std::string link = m_dir.path() + "/glove" + std::to_string(i++);
        auto sim = std::make_unique<SimGloveProcess>();
        if (!sim->startOnLink(hand, link, extra))
            m_failed << QString::fromStdString(link);
        // Kept even after a failed start, so sim(i), paths[i] and hands[i] stay aligned.
        m_sims.push_back(std::move(sim));
        paths << QString::fromStdString(link);
    }
    m_env.set("ORV_EXTRA_PORTS", paths.join(QLatin1Char(':')).toUtf8());
}

} // namespace orv::testsupport
