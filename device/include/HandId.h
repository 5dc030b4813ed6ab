// Which hand: also the frame-slot index, the file-name suffix and the log prefix.
#pragma once

#include <QMetaType>
#include <QString>

namespace orv {

enum HandId : int { Left = 0, Right = 1 };

// Any non-zero value is the right hand, as everywhere in the program.
inline HandId handFromInt(int v) { return v == 0 ? Left : Right; }
inline QString handSuffix(HandId h) { return h == Left ? QStringLiteral("left") : QStringLiteral("right"); }
inline QString handPrefix(HandId h) { return h == Left ? QStringLiteral("L") : QStringLiteral("R"); }
// The hand as the run log names it, in full and short.
inline QString handWord(HandId h) { return h == Left ? QStringLiteral("左手") : QStringLiteral("右手"); }
inline QString handShortWord(HandId h) { return h == Left ? QStringLiteral("左") : QStringLiteral("右"); }
// The side letter of the view's sink calls.
inline char handLetter(HandId h) { return h == Left ? 'L' : 'R'; }

} // namespace orv

Q_DECLARE_METATYPE(orv::HandId)
