// Loading and saving a user's calibration profile file (binary "OVP1" profile
// through the hand IK library, or plain calibration text), the factory default
// text and the one-time conversion of a legacy text profile. Free functions
// without state beyond the per-file lock writers take; safe on any thread.
#pragma once

#include "CalibrationText.h"
#include "HandId.h"

#include <QString>

#include <functional>

namespace orv {

// Calibration text of a binary profile (decoded by the hand IK library) or of a
// plain text file (anything shorter than 4 bytes or without the magic). Takes no
// lock: profiles are replaced whole, so a read sees the old or the new file.
bool loadProfileText(const QString& path, QString* text, QString* error = nullptr);
// Writes text as the binary profile through the hand IK library (atomic there).
bool saveProfileText(const QString& path, const QString& text, QString* error = nullptr);
// Why the hand IK would refuse the profile at path, as the program's own
// readers see it (unreadable, a bone length missing or out of its limits);
// empty when they find nothing wrong.
QString profileProblem(const QString& path);
// The hand IK library's seed text of the hand.
bool loadDefaultCalibToml(HandId hand, QString* text, QString* error = nullptr);
// Converts the user's legacy "hand_calibration_*.toml" into the binary profile
// once and deletes it; true when nothing had to be done.
bool migrateLegacyCalibToml(HandId hand, const QString& userName, QString* error = nullptr);

// Load, edit and save one profile file under its process-wide lock, so that two
// threads editing the same file cannot lose each other's change. edit returns
// false (with its own message) to abandon the change; the file is then untouched.
using ProfileTextEdit = std::function<bool(QString* text, QString* error)>;
bool editProfileText(const QString& path, const ProfileTextEdit& edit, QString* error = nullptr);

} // namespace orv
