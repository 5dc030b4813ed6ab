/*
 * Reads the persisted state at start-up and turns free-form strings and numbers into values the
 * rest of the program accepts. There are two families of normalisers, one for stored values and
 * one for setter arguments, and their fallbacks differ on purpose of use, so they are not
 * interchangeable. readStateSettings passes view and filter strings and the attitude offsets
 * through them, and also writes to the settings when it migrates the topology or the single-glove
 * port.
 */
#include "StateSettings.h"

#include "DataPaths.h"

#include <QSettings>

#include <algorithm>

namespace orv {

namespace {

// "none" is left out so that each caller decides what it means. The comparison is exact: "Weak" is
// not a level.
bool isFilterLevel(const QString& level)
{
    return level == QLatin1String("weak") || level == QLatin1String("medium") || level == QLatin1String("strong")
           || level == QLatin1String("very_strong");
}

} // namespace

// "body" also becomes "glb", which fits setPage, where the body page is never saved.
QString normalizeStoredPage(const QString& page)
{
    return page == QLatin1String("raw") ? page : QStringLiteral("glb");
}

QString normalizeStoredRawStyle(const QString& style)
{
    return style == QLatin1String("trackball") ? style : QStringLiteral("sensor");
}

// The two old names must be mapped first; the result of normalizeVizStyle decides everything else.
QString normalizeStoredHandStyle(const QString& style)
{
    if (style == QLatin1String("metal") || style == QLatin1String("mech"))
        return QStringLiteral("mesh");
    return normalizeVizStyle(style);
}

// An unknown stored level turns into "medium", while the same text given to normalizeLevel turns
// filtering off with "none".
QString normalizeStoredLevel(const QString& level)
{
    if (isFilterLevel(level) || level == QLatin1String("none"))
        return level;
    return QStringLiteral("medium");
}

QString normalizeLevel(const QString& level)
{
    return isFilterLevel(level) ? level : QStringLiteral("none");
}

// "oneeuro" is not one of the four levels, so without the mapping it would end up as "none".
QString normalizeTrajectoryFilter(const QString& level)
{
    return normalizeLevel(level == QLatin1String("oneeuro") ? QStringLiteral("medium") : level);
}

QString normalizeRawStyleArg(const QString& style)
{
    return style == QLatin1String("sensor") ? style : QStringLiteral("trackball");
}

QString normalizeBodyHandStyle(const QString& style)
{
    return style == QLatin1String("mesh") ? style : QStringLiteral("debug");
}

QString normalizeLight(const QString& light)
{
    return light == QLatin1String("flat") ? light : QStringLiteral("lit");
}

// Limits rather than wraps: 270 becomes 180, not -90.
int clampAhrsOffsetDeg(int deg)
{
    return std::clamp(deg, -180, 180);
}

int clampCapsulePct(int pct)
{
    return std::clamp(pct, -30, 30);
}

float capsuleScale(int pct)
{
    return 1.0f + static_cast<float>(pct) * 0.01f;
}

// Both pointers' targets must exist, and the order matters: the port rule below needs the ports
// and the topology already read.
void readStateSettings(QSettings& s, AppState* st)
{
    st->port1 = s.value(key::kLeftPort).toString().trimmed();
    st->port2 = s.value(key::kRightPort).toString().trimmed();

    int topology = 0;
    if (s.contains(key::kHandTopology)) {
        topology = s.value(key::kHandTopology).toInt();
    } else {
        // Older versions kept a hand mode; 2 meant two gloves. The old key stays.
        topology = s.value(key::kHandModeLegacy, 1).toInt() == 2 ? 1 : 0;
        // Once written, the key exists and the legacy mode is not consulted again. A missing
        // legacy mode counts as 1 and gives topology 0.
        s.setValue(key::kHandTopology, topology);
    }
    // Only the state is clamped; an out-of-range number in the settings stays there.
    st->handTopology = std::clamp(topology, kTopologyOneGlove, kTopologyTwoGloves);

    // One glove configured only on the right port: it is the single glove's port.
    if (st->handTopology == kTopologyOneGlove && st->port1.isEmpty() && !st->port2.isEmpty()) {
        // The right port keeps its value, so both fields now name the same port.
        st->port1 = st->port2;
        s.setValue(key::kLeftPort, st->port1);
    }

    st->baudRate = s.value(key::kBaudRate, kDefaultBaudRate).toInt();
    st->page = normalizeStoredPage(s.value(key::kPage, QLatin1String(kDefaultPage)).toString());
    st->rawStyle = normalizeStoredRawStyle(s.value(key::kRawStyle, QLatin1String(kDefaultRawStyle)).toString());
    st->handStyle = normalizeStoredHandStyle(s.value(key::kHandStyle, QLatin1String(kDefaultHandStyle)).toString());
    st->light = normalizeLight(s.value(key::kLight, QLatin1String(kDefaultLight)).toString());
    st->enableZupt = s.value(key::kEnableZupt, kDefaultEnableZupt).toBool();
    st->enablePureMag = s.value(key::kEnablePureMag, kDefaultEnablePureMag).toBool();
    st->ahrsFollow = s.value(key::kAhrsFollow, kDefaultAhrsFollow).toBool();
    st->forearmFilter = normalizeStoredLevel(s.value(key::kForearmFilter, QLatin1String(kDefaultFilterLevel)).toString());
    st->bodyFilter = normalizeStoredLevel(s.value(key::kBodyFilter, QLatin1String(kDefaultFilterLevel)).toString());
    st->ahrsRollOffsetDeg = clampAhrsOffsetDeg(s.value(key::kAhrsRoll, 0).toInt());
    st->ahrsPitchOffsetDeg = clampAhrsOffsetDeg(s.value(key::kAhrsPitch, 0).toInt());
    st->ahrsYawOffsetDeg = clampAhrsOffsetDeg(s.value(key::kAhrsYaw, 0).toInt());
}

} // namespace orv
