// Colour levels of the run page's status texts and log lines, and the tinted
// tab icons. Free helpers; GUI thread.
#pragma once

#include <QColor>
#include <QIcon>

class QLabel;

namespace orv {

enum class MessageLevel : int { Prepare = 0, Capture = 1, Busy = 2, Success = 3, Failure = 4, Neutral = 5 };

QColor levelColor(MessageLevel level);
// "color: #rrggbb; font-weight: 600;" on the label; nothing for a null label.
void applyLevelStyle(QLabel* label, MessageLevel level);
// The picture at path, 20 x 20, its opaque pixels painted in colour; an empty
// icon when it cannot be loaded.
QIcon tintedIcon(const QString& path, const QColor& colour);

} // namespace orv
