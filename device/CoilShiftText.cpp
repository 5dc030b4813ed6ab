/*
 * Reads and writes one section holding a three-element offset per finger, using the section and
 * vector helpers of the calibration text. The same limit applies in both directions, so a value
 * the writer accepts is also accepted by the reader.
 */
#include "CoilShiftText.h"

#include "CalibrationText.h"

#include <cmath>

namespace orv {
namespace {

const QString kSection = QStringLiteral("fingertip_coil_shift");
// The runtime refuses a larger offset; one beyond it is a damaged file.
constexpr double kMaxShiftMm = 50.0;

// The limit is inclusive: 50.0 passes, while 50.001, infinity and NaN do not.
bool sane(double v) { return std::isfinite(v) && std::fabs(v) <= kMaxShiftMm; }

} // namespace

bool readCoilShift(const QString& text, CoilShift* out)
{
    *out = CoilShift{};
    const QString body = sectionBody(text, kSection);
    if (body.isEmpty())
        return false;
    // Fingers are collected in a local, so a bad later finger leaves *out at its defaults rather
    // than half filled.
    CoilShift read;
    for (int f = 0; f < kCalibFingerCount; ++f) {
        if (!readVector3(body, calibFingerKey(f), read.mm[f]))
            return false;
        for (double v : read.mm[f])
            if (!sane(v))
                return false;
    }
    *out = read;
    return true;
}

bool writeCoilShift(QString* text, const CoilShift& shift, QString* error)
{
    // The whole body is built and checked before the text is touched, so a refused value leaves
    // the text unchanged.
    QString body;
    for (int f = 0; f < kCalibFingerCount; ++f) {
        for (double v : shift.mm[f]) {
            if (!sane(v)) {
                if (error)
                    *error = QStringLiteral("指尖线圈偏移无效：%1").arg(calibFingerName(f));
                return false;
            }
        }
        body += QStringLiteral("%1 = [%2, %3, %4]\n")
                    .arg(calibFingerKey(f))
                    .arg(shift.mm[f][0], 0, 'f', 3)
                    .arg(shift.mm[f][1], 0, 'f', 3)
                    .arg(shift.mm[f][2], 0, 'f', 3);
    }
    const QString section = QLatin1Char('[') + kSection + QStringLiteral("]\n") + body;
    qsizetype start = 0, end = 0;
    // The span covers the old header as well, which is why the replacement brings its own.
    if (sectionSpan(*text, kSection, &start, &end)) {
        text->replace(start, end - start, section);
        return true;
    }
    if (!text->isEmpty() && !text->endsWith(QLatin1Char('\n')))
        *text += QLatin1Char('\n');
    *text += section;
    return true;
}

} // namespace orv
