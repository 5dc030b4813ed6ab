// Writer of a calibration take archive: one .npz per gesture (17 NPY arrays in a
// stored ZIP) that the calibration library reads by path. Touches nothing
// shared; runs on the short-lived capture save thread (any thread is fine).
#pragma once

#include "CalibCaptureItem.h"
#include "NpzFormat.h"

#include <QString>

#include <vector>

namespace orv {

// The archive bytes in memory; empty when there are no items.
ByteVector buildTakeNpz(const QString& hand, const QString& gesture,
                        const std::vector<CalibCaptureItem>& items);

// Writes the archive atomically (the target keeps its old content on failure),
// creating the folder when missing. hand is "left" or "right".
bool writeTakeNpz(const QString& path, const QString& hand, const QString& gesture,
                  const std::vector<CalibCaptureItem>& items, QString* error = nullptr);

} // namespace orv
