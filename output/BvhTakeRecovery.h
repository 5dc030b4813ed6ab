// Finishing the BVH takes a killed program left behind: a hand's
// "<hand>.bvh.motion.part" holds the hierarchy from the take's first frame and
// then its rows, so it becomes that hand's .bvh file with the whole rows it
// holds, and the folder gets its session.json. A take still being recorded
// (by this program or another) holds a lock on its folder and is left alone.
// Free functions; any thread (the BVH recorder runs them on a thread of its own).
#pragma once

#include <QString>
#include <QStringList>

namespace orv {

// The session folders directly under storageDir. Returns the run-log lines
// (nothing when there was nothing to finish).
QStringList recoverBvhTakes(const QString& storageDir);

// One session folder.
QStringList recoverBvhSession(const QString& sessionDir);

} // namespace orv
