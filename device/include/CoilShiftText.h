// The fingertip coil shift a calibration session ran with (the sensor runtime's
// module-to-fingertip offsets, mm in each coil's own frame), kept in the user's
// profile as "[fingertip_coil_shift]" with one "finger = [x, y, z]" line per
// finger. The profile's bone lengths and coil offsets were fitted to coils
// moved by it, so every later session has to move its coils the same way.
// Free functions without state; safe on any thread.
#pragma once

#include <QString>

namespace orv {

struct CoilShift {
    double mm[5][3] = {};   // thumb, index, middle, ring, pinky
};

// False (and `out` all zero) when the text has no complete, finite shift:
// profiles written before the shift was kept simply carry none.
bool readCoilShift(const QString& text, CoilShift* out);
// Replaces the section or appends it; false with a reason on a value that is
// not finite or out of any coil's reach.
bool writeCoilShift(QString* text, const CoilShift& shift, QString* error = nullptr);

} // namespace orv
