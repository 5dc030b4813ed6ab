// A hand's calibration text as the program reads and edits it: every reader,
// then the in-place writers on a copy, and the seed merge with the input as
// either side (two parts: the text and a seed).
#include "CalibrationText.h"
#include "FuzzParts.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto parts = orv::fuzz::splitParts(data, size, 2);
    const QString text = QString::fromUtf8(parts[0].data(), qsizetype(parts[0].size()));
    const QString seed = QString::fromUtf8(parts[1].data(), qsizetype(parts[1].size()));

    QString error;
    orv::BaseCalibration base;
    orv::readBaseCalibration(text, &base, &error);
    double trim = 0;
    orv::readHeadingTrimDeg(text, &trim, &error);
    orv::BoneLengths bones;
    orv::AlongBoneMinimums minimums;
    const bool bonesOk = orv::parseBoneLengths(text, &bones, &minimums, &error);
    if (bonesOk)
        orv::validateBoneLengths(bones, minimums, &error);

    QString edited = text;
    if (bonesOk) {
        for (int f = 0; f < orv::kCalibFingerCount; ++f)
            bones.mm[f][2] += 0.5;
        orv::writeBoneLengths(&edited, bones, &error);
    }
    orv::writeHeadingTrimDeg(&edited, 3.25, &error);
    orv::replaceNumber(&edited, QStringLiteral("heading_trim_deg"), -1.5);
    double v[3];
    orv::readVector3(orv::sectionBody(edited, QStringLiteral("base_calibration")), QStringLiteral("pos_xyz"), v);

    QString merged = text;
    orv::mergeSeedSections(&merged, seed, &error);
    QString mergedBack = seed;
    orv::mergeSeedSections(&mergedBack, text, &error);
    return 0;
}
