// The persisted part of the application state: the start-up read
// of the connection, view, solver and attitude-follow groups with their
// normalisation, and the normalisers the controller's setters share.
// Pure functions over a settings object; GUI thread.
#pragma once

#include "AppState.h"
#include "SettingsKeys.h"

#include <QString>

class QSettings;

namespace orv {

// Stored values (start-up read). Exact-case comparisons throughout.
QString normalizeStoredPage(const QString& page);          // "raw" stays, else "glb"
QString normalizeStoredRawStyle(const QString& style);     // "trackball" stays, else "sensor"
QString normalizeStoredHandStyle(const QString& style);    // "metal"/"mech" -> "mesh", then normalizeVizStyle
QString normalizeStoredLevel(const QString& level);        // four levels and "none" stay, else "medium"

// Setter arguments.
QString normalizeLevel(const QString& level);              // four levels stay, else "none"
QString normalizeTrajectoryFilter(const QString& level);   // "oneeuro" -> "medium", then normalizeLevel
QString normalizeRawStyleArg(const QString& style);        // "sensor" stays, else "trackball"
QString normalizeBodyHandStyle(const QString& style);      // "mesh" stays, else "debug"
QString normalizeLight(const QString& light);              // "flat" stays, else "lit"

int clampAhrsOffsetDeg(int deg);                           // -180..180
int clampCapsulePct(int pct);                              // -30..30
float capsuleScale(int pct);                               // 1 + pct * 0.01

// Start-up read into state, in the fixed order: ports, topology (derived once
// from the legacy hand mode and written), the single-glove port rule (written),
// baud, page, styles, light, solver switches, follow, filters, offsets.
void readStateSettings(QSettings& settings, AppState* state);

} // namespace orv
