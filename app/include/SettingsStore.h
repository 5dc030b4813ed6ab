// Where the persistent settings live and how the file is protected, plus the
// start-up read of the output group. The settings are QSettings in the native
// format under "Velantro"/"new_orvelle": on Linux the INI file
// $XDG_CONFIG_HOME/Velantro/new_orvelle.conf, kept at mode 0600 because it
// holds the developer password hash. GUI thread.
#pragma once

#include "OutputSettings.h"

#include <QString>

namespace orv {

// The settings file of the current organisation and application names.
QString settingsFilePath();

// Creates the file (and its folder) when missing and sets it to 0600; later
// QSettings writes keep that mode. On failure the reason goes to error.
bool secureSettingsFile(QString* error = nullptr);

// The output group as stored, normalised: mode 1..4 else 0, format 0..1 else
// 0, coordinate frame 1 and rate 120 always (their legacy keys are removed),
// storage folder defaulting to the data root.
OutputSettings loadOutputSettings();

} // namespace orv
