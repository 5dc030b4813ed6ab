// Animated GIF through giflib: frames of one size quantised to a fixed palette
// (the guide pictures use few colours), looping forever. Any single thread.
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace orv::calibguide {

// delayCs: time per frame in hundredths of a second. False with a reason.
bool writeAnimatedGif(const QString& path, const std::vector<QImage>& frames, int delayCs, QString* error);

} // namespace orv::calibguide
