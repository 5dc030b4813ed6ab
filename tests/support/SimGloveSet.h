// Simulated gloves for tests that run live sessions: one orvelle-glove-sim per
// hand on a pseudo-terminal, their links in a private folder and listed in
// ORV_EXTRA_PORTS while the set lives. Test (main) thread.
#pragma once

#include "EnvGuard.h"
#include "SimGloveProcess.h"
#include "TempDir.h"

#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace orv::testsupport {

class SimGloveSet {
public:
    // hands: "left"/"right"; paths[i] is the link of hands[i]; extra: more
    // simulator options for every glove of the set (fault switches).
    explicit SimGloveSet(std::initializer_list<const char*> hands, const std::vector<std::string>& extra = {});
    SimGloveSet(const SimGloveSet&) = delete;
    SimGloveSet& operator=(const SimGloveSet&) = delete;

    // True when every simulator has its link; failedLinks() names the others.
    bool started() const { return m_failed.isEmpty(); }
    QString failedLinks() const { return m_failed.join(QStringLiteral(", ")); }
    SimGloveProcess& sim(int i) { return *m_sims.at(std::size_t(i)); }

    QStringList paths;

private:
    QStringList m_failed;
    TempDir m_dir;
    EnvGuard m_env;
    std::vector<std::unique_ptr<SimGloveProcess>> m_sims;
};

} // namespace orv::testsupport
