// What the one who opens a playback session in the background is told: the
// indexing's progress and, once, the end. Both are called on the GUI thread.
#pragma once

#include <QString>

#include <functional>

namespace orv {

struct PlaybackOpenWatch {
    std::function<void(qint64 done, qint64 total)> progress;   // bytes indexed so far, in all
    std::function<void(bool ok, const QString& error)> finished;   // error empty on success
};

} // namespace orv
