// Readers and in-place editors of a hand's calibration text (the TOML-like text
// the hand IK builds from). The text is never parsed whole: a few values are
// found and rewritten with regular expressions and every other byte stays.
// Free functions without state; safe on any thread.
#pragma once

#include "HeadingTrim.h"

#include <QString>

namespace orv {

inline constexpr int kCalibFingerCount = 5;   // thumb, index, middle, ring, pinky
inline constexpr int kCalibSegmentCount = 3;  // mcp_to_pip, pip_to_dip, dip_to_tip

// Finger bone lengths in millimetres, finger by segment in the orders above.
struct BoneLengths {
    double mm[kCalibFingerCount][kCalibSegmentCount] = {};
};

// The [base_calibration] values.
struct BaseCalibration {
    double rot_rpy[3] = {};       // roll, pitch, yaw, degrees
    double pos_xyz[3] = {};
    double heading_trim_deg = 0;  // finite, -15..15 after reading
};

// Per finger the shortest allowed dip_to_tip (mm): the larger along_bone_mm of
// the finger's coil and pad geometry.
struct AlongBoneMinimums {
    double mm[kCalibFingerCount] = {};
};

// "thumb", "index", "middle", "ring", "pinky".
QString calibFingerKey(int finger);
// "拇指", "食指", "中指", "无名指", "小指" as used in messages.
QString calibFingerName(int finger);
// "mcp_to_pip", "pip_to_dip", "dip_to_tip".
QString calibSegmentKey(int segment);

// Body of "[section]": from right after the first occurrence of the header
// (one line break skipped) to the next header line; empty when absent.
QString sectionBody(const QString& text, const QString& section);
// Span of the first header standing at a line start up to the next header
// line; outEnd is exclusive. False when no such header exists.
bool sectionSpan(const QString& text, const QString& section, qsizetype* outStart, qsizetype* outEnd);

// "key = number" at a line start inside a body; out untouched when absent.
bool readNumber(const QString& body, const QString& key, double* out);
// "key = [a, b, c]"; true only when all three converted (failures stored as 0).
bool readVector3(const QString& body, const QString& key, double out[3]);
// Replaces the first "key = number" in the text by value with three decimals.
bool replaceNumber(QString* text, const QString& key, double value);

bool readBaseCalibration(const QString& text, BaseCalibration* out, QString* error = nullptr);
// True when [base_calibration] exists; the trim is 0 when the key is absent.
bool readHeadingTrimDeg(const QString& text, double* outDeg, QString* error = nullptr);
bool parseBoneLengths(const QString& text, BoneLengths* out, AlongBoneMinimums* outMinimums,
                      QString* error = nullptr);
bool validateBoneLengths(const BoneLengths& bones, const AlongBoneMinimums& minimums,
                         QString* error = nullptr);
// The calibration's per-finger extras in the bone-length sections, when
// present: base_offset_mm (three numbers within 15 mm) and distal_coupling
// (0.50-0.85). False with the finger and key named otherwise.
bool validateFingerExtras(const QString& text, QString* error = nullptr);
// On failure the text may already be partly rewritten: callers discard it.
bool writeBoneLengths(QString* text, const BoneLengths& bones, QString* error = nullptr);
bool writeHeadingTrimDeg(QString* text, double deg, QString* error = nullptr);
// Copies the bone_lengths, coil_offsets and coil_tx_bias sections of every
// finger from the seed into the text (replacing or appending).
bool mergeSeedSections(QString* text, const QString& seed, QString* error = nullptr);

} // namespace orv
