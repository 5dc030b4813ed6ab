/*
 * Reads, checks and edits calibration values held as sectioned "key = value" text. Readers cut out
 * one section's body and match keys inside it with regular expressions; writers replace just the
 * matched number or a whole section, so other text, comments and spacing survive. The validators
 * work on parsed values or on the text and change neither. Failures return false and describe
 * themselves through the error argument, and some functions may already have changed their output
 * by then.
 */
#include "CalibrationText.h"

#include "BoneLengthLimits.h"
#include "ErrorText.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace orv {

namespace {

// Number syntax shared by the reader and the replacer.
constexpr const char* kNumberSyntax = R"([+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?)";

// "^" after CR LF, a lone CR or a lone LF, the same line breaks the section
// rules step over (PCRE's default knows only LF).
constexpr const char* kLineStarts = "(*ANYCRLF)";

// A header counts only at the start of a line, after optional blanks. The bracket in "rot_rpy =
// [0, 0, 0]" therefore does not end a section. The pattern is built once and shared.
const QRegularExpression& headerLinePattern()
{
    static const QRegularExpression re(QLatin1String(kLineStarts) + QStringLiteral(R"(^[ \t]*\[[^\]]+\])"),
                                       QRegularExpression::MultilineOption);
    return re;
}

// The single capture is the number itself. What follows it on the line, such as a remark, is not
// looked at.
QRegularExpression numberValuePattern(const QString& key)
{
    return QRegularExpression(QLatin1String(kLineStarts)
                                  + QStringLiteral(R"(^\s*%1\s*=\s*()").arg(QRegularExpression::escape(key))
                                  + QLatin1String(kNumberSyntax) + QStringLiteral(")"),
                              QRegularExpression::MultilineOption);
}

// Group 1 holds the key, the equals sign and their spacing, and group 2 the number, so
// replaceNumber() can overwrite group 2 alone.
QRegularExpression numberReplacePattern(const QString& key)
{
    return QRegularExpression(QLatin1String(kLineStarts)
                                  + QStringLiteral(R"(^(\s*%1\s*=\s*)()").arg(QRegularExpression::escape(key))
                                  + QLatin1String(kNumberSyntax) + QStringLiteral(")"),
                              QRegularExpression::MultilineOption);
}

// Captures exactly three elements as raw text; a fourth one makes the match fail, because the
// third must be followed by the closing bracket. Whether each element is a number is decided in
// readVector3().
QRegularExpression vectorValuePattern(const QString& key)
{
    return QRegularExpression(
        QStringLiteral(R"(%1\s*=\s*\[\s*([^\],]+)\s*,\s*([^\],]+)\s*,\s*([^\],]+)\s*\])")
            .arg(QRegularExpression::escape(key)));
}

QString headerOf(const QString& section)
{
    return QLatin1Char('[') + section + QLatin1Char(']');
}

// Exactly one line break (CR LF, CR or LF) at pos is stepped over.
qsizetype skipOneLineBreak(const QString& text, qsizetype pos)
{
    if (pos < text.size() && text.at(pos) == QLatin1Char('\r')) {
        ++pos;
        if (pos < text.size() && text.at(pos) == QLatin1Char('\n'))
            ++pos;
    } else if (pos < text.size() && text.at(pos) == QLatin1Char('\n')) {
        ++pos;
    }
    return pos;
}

// With no further header the end of the text is returned, so the last section runs to the end.
qsizetype nextHeaderLine(const QString& text, qsizetype from)
{
    const QRegularExpressionMatch m = headerLinePattern().match(text, from);
    return m.hasMatch() ? m.capturedStart() : text.size();
}

QString threeDecimals(double v)
{
    return QString::number(v, 'f', 3);
}

const QString kBaseSection = QStringLiteral("base_calibration");

} // namespace

// The order here fixes the finger index used for the length arrays and section names. An index out
// of range gives an empty string.
QString calibFingerKey(int finger)
{
    static const char* const keys[kCalibFingerCount] = {"thumb", "index", "middle", "ring", "pinky"};
    return (finger >= 0 && finger < kCalibFingerCount) ? QString::fromLatin1(keys[finger]) : QString();
}

QString calibFingerName(int finger)
{
    static const char* const names[kCalibFingerCount] = {"拇指", "食指", "中指", "无名指", "小指"};
    return (finger >= 0 && finger < kCalibFingerCount) ? QString::fromUtf8(names[finger]) : QString();
}

// Index 2, dip_to_tip, is the segment that validateBoneLengths() compares with the along-bone
// minimum.
QString calibSegmentKey(int segment)
{
    static const char* const keys[kCalibSegmentCount] = {"mcp_to_pip", "pip_to_dip", "dip_to_tip"};
    return (segment >= 0 && segment < kCalibSegmentCount) ? QString::fromLatin1(keys[segment]) : QString();
}

// For "[a]\nx = 1\n[b]" and section "a" the body starts at 4, the next header is at 10, and "x =
// 1\n" is returned. A missing section and an empty one both give an empty string, so callers
// report either as missing.
QString sectionBody(const QString& text, const QString& section)
{
    const QString header = headerOf(section);
    const qsizetype at = text.indexOf(header);
    if (at < 0)
        return {};
    const qsizetype start = skipOneLineBreak(text, at + header.size());
    const qsizetype end = nextHeaderLine(text, start);
    return text.mid(start, end - start);
}

// The span includes the header line, from its '[' up to the next header or the end of the text, so
// replacing it replaces the whole section. Either output pointer may be null.
bool sectionSpan(const QString& text, const QString& section, qsizetype* outStart, qsizetype* outEnd)
{
    const QString header = headerOf(section);
    qsizetype at = text.indexOf(header);
    // Passes over occurrences in the middle of a line, such as a section name quoted in a remark.
    // Offset 0 is a line start, and -1 ends the loop as not found.
    while (at > 0 && text.at(at - 1) != QLatin1Char('\n') && text.at(at - 1) != QLatin1Char('\r'))
        at = text.indexOf(header, at + 1);
    if (at < 0)
        return false;
    const qsizetype bodyStart = skipOneLineBreak(text, at + header.size());
    if (outStart)
        *outStart = at;
    if (outEnd)
        *outEnd = nextHeaderLine(text, bodyStart);
    return true;
}

// *out is left untouched when the key does not match. Callers with an optional key rely on this
// and preset their default.
bool readNumber(const QString& body, const QString& key, double* out)
{
    if (!out)
        return false;
    const QRegularExpressionMatch m = numberValuePattern(key).match(body);
    if (!m.hasMatch())
        return false;
    // QString::toDouble always reads the C locale; an overflow reads as inf,
    // which the callers treat as not finite.
    *out = m.captured(1).toDouble();
    return true;
}

bool readVector3(const QString& body, const QString& key, double out[3])
{
    if (!out)
        return false;
    const QRegularExpressionMatch m = vectorValuePattern(key).match(body);
    if (!m.hasMatch())
        return false;
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const double v = m.captured(i + 1).trimmed().toDouble(&ok);
        // An element that does not parse is stored as 0.0 and the call returns false, so out may
        // have been written even on failure. It stays untouched only when the pattern does not
        // match at all.
        out[i] = ok ? v : 0.0;
        all = all && ok;
    }
    return all;
}

// Changes the first match only. Setting pip_to_dip to 24.98765 in "pip_to_dip = 25.1 # mm" gives
// "pip_to_dip = 24.988 # mm". Without a match the text stays as it was.
bool replaceNumber(QString* text, const QString& key, double value)
{
    if (!text)
        return false;
    const QRegularExpressionMatch m = numberReplacePattern(key).match(*text);
    if (!m.hasMatch())
        return false;
    text->replace(m.capturedStart(2), m.capturedLength(2), threeDecimals(value));
    return true;
}

// Rotation and position are required, the heading trim is optional. Fields are filled as they are
// read, so a failure on pos_xyz leaves rot_rpy already set.
bool readBaseCalibration(const QString& text, BaseCalibration* out, QString* error)
{
    if (!out) {
        setError(error, QStringLiteral("base 为空"));
        return false;
    }
    const QString body = sectionBody(text, kBaseSection);
    if (body.isEmpty()) {
        setError(error, QStringLiteral("缺少 [base_calibration]"));
        return false;
    }
    if (!readVector3(body, QStringLiteral("rot_rpy"), out->rot_rpy)) {
        setError(error, QStringLiteral("缺少或无法解析 base_calibration.rot_rpy"));
        return false;
    }
    if (!readVector3(body, QStringLiteral("pos_xyz"), out->pos_xyz)) {
        setError(error, QStringLiteral("缺少或无法解析 base_calibration.pos_xyz"));
        return false;
    }
    double trim = 0.0;
    // The result is ignored on purpose: a section without this key keeps the 0.0 set above.
    readNumber(body, QStringLiteral("heading_trim_deg"), &trim);
    out->heading_trim_deg = saneHeadingTrimDeg(trim);
    return true;
}

// Needs only the section itself, so the trim can be read even where the rotation or position would
// not parse.
bool readHeadingTrimDeg(const QString& text, double* outDeg, QString* error)
{
    if (!outDeg) {
        setError(error, QStringLiteral("deg 为空"));
        return false;
    }
    const QString body = sectionBody(text, kBaseSection);
    if (body.isEmpty()) {
        setError(error, QStringLiteral("缺少 [base_calibration]"));
        return false;
    }
    double trim = 0.0;
    readNumber(body, QStringLiteral("heading_trim_deg"), &trim);
    *outDeg = saneHeadingTrimDeg(trim);
    return true;
}

// Every finger must have its section and all its segment lengths. The coil and pad geometry
// sections are required only when outMinimums is given. Range checks are left to
// validateBoneLengths(), and *out may be partly filled after a failure.
bool parseBoneLengths(const QString& text, BoneLengths* out, AlongBoneMinimums* outMinimums, QString* error)
{
    if (!out) {
        setError(error, QStringLiteral("bones 为空"));
        return false;
    }
    const QString alongKey = QStringLiteral("along_bone_mm");
    for (int f = 0; f < kCalibFingerCount; ++f) {
        const QString finger = calibFingerKey(f);
        const QString section = QStringLiteral("bone_lengths.") + finger;
        const QString body = sectionBody(text, section);
        if (body.isEmpty()) {
            setError(error, QStringLiteral("缺少 [%1]").arg(section));
            return false;
        }
        for (int s = 0; s < kCalibSegmentCount; ++s) {
            if (!readNumber(body, calibSegmentKey(s), &out->mm[f][s])) {
                setError(error, QStringLiteral("缺少 %1.%2").arg(section, calibSegmentKey(s)));
                return false;
            }
        }
        if (!outMinimums)
            continue;
        double along[2] = {0.0, 0.0};
        const QString geometry[2] = {QStringLiteral("coil_geometry.") + finger,
                                     QStringLiteral("pad_geometry.") + finger};
        for (int g = 0; g < 2; ++g) {
            if (!readNumber(sectionBody(text, geometry[g]), alongKey, &along[g])) {
                setError(error, QStringLiteral("缺少 [%1].along_bone_mm").arg(geometry[g]));
                return false;
            }
        }
        // The fingertip segment has to satisfy both parts, so the larger value is the limit: coil
        // 12.0 and pad 14.5 give 14.5.
        outMinimums->mm[f] = along[1] > along[0] ? along[1] : along[0];
    }
    return true;
}

bool validateBoneLengths(const BoneLengths& bones, const AlongBoneMinimums& minimums, QString* error)
{
    for (int f = 0; f < kCalibFingerCount; ++f) {
        const double dip = bones.mm[f][2];
        // The small tolerance lets a length equal to the minimum pass despite rounding. With a
        // minimum of 14.5, 14.5 is accepted and 14.499 is refused.
        if (minimums.mm[f] - dip > 1e-9) {
            setError(error, QStringLiteral("%1 远节(dip_to_tip)=%2 mm < coil/pad along 下限 %3 mm")
                                .arg(calibFingerName(f), threeDecimals(dip), threeDecimals(minimums.mm[f])));
            return false;
        }
        for (int s = 0; s < kCalibSegmentCount; ++s) {
            if (!boneLengthAboveMinimum(bones.mm[f][s])) {
                setError(error, QStringLiteral("%1 节长必须 > 0").arg(calibFingerName(f)));
                return false;
            }
        }
        // The hand IK refuses a profile with such a length.
        for (int s = 0; s < kCalibSegmentCount; ++s) {
            if (!boneLengthWithinMaximum(bones.mm[f][s])) {
                setError(error, QStringLiteral("%1 %2=%3 mm 超出节长上限 %4 mm")
                                    .arg(calibFingerName(f), calibSegmentKey(s), QString::number(bones.mm[f][s], 'g', 6),
                                         threeDecimals(kBoneLengthMaxMm)));
                return false;
            }
        }
    }
    return true;
}

// Both keys are optional. A finger without them, or without its section, passes; a key that is
// there must parse and lie in range.
bool validateFingerExtras(const QString& text, QString* error)
{
    const QString baseKey = QStringLiteral("base_offset_mm"), couplingKey = QStringLiteral("distal_coupling");
    // Looks only for the key and its equals sign. This separates an absent key, which is fine,
    // from one whose value cannot be read, which is an error.
    auto present = [](const QString& body, const QString& key) {
        const QRegularExpression line(QStringLiteral("(*ANYCRLF)^[ \\t]*%1[ \\t]*=").arg(key),
                                      QRegularExpression::MultilineOption);
        return line.match(body).hasMatch();
    };
    for (int f = 0; f < kCalibFingerCount; ++f) {
        const QString section = QStringLiteral("bone_lengths.") + calibFingerKey(f);
        const QString body = sectionBody(text, section);
        double v[3];
        if (present(body, baseKey)) {
            if (!readVector3(body, baseKey, v)) {
                setError(error, QStringLiteral("缺少或无法解析 %1.%2").arg(section, baseKey));
                return false;
            }
            // The comparison is written negated so that NaN is refused too; a plain "greater than"
            // test would let it through.
            for (double x : v)
                if (!(std::fabs(x) <= kBaseOffsetMaxMm)) {
                    setError(error, QStringLiteral("%1 %2 超出 %3 mm")
                                        .arg(calibFingerName(f), baseKey, threeDecimals(kBaseOffsetMaxMm)));
                    return false;
                }
        }
        if (present(body, couplingKey)) {
            // The vector's array is reused here, and the number lands in v[0].
            if (!readNumber(body, couplingKey, v)) {
                setError(error, QStringLiteral("缺少或无法解析 %1.%2").arg(section, couplingKey));
                return false;
            }
            if (!(v[0] >= kDistalCouplingMin && v[0] <= kDistalCouplingMax)) {
                setError(error, QStringLiteral("%1 %2 超出 %3-%4")
                                    .arg(calibFingerName(f), couplingKey, QString::number(kDistalCouplingMin, 'f', 2),
                                         QString::number(kDistalCouplingMax, 'f', 2)));
                return false;
            }
        }
    }
    return true;
}

// Rewrites the segment lengths in place, to three decimals. Each section and key must already
// exist, since nothing is added. Fingers are handled one after another, so after a failure the
// text may already hold new values for the earlier ones.
bool writeBoneLengths(QString* text, const BoneLengths& bones, QString* error)
{
    if (!text) {
        setError(error, QStringLiteral("text 为空"));
        return false;
    }
    for (int f = 0; f < kCalibFingerCount; ++f) {
        const QString section = QStringLiteral("bone_lengths.") + calibFingerKey(f);
        const QString header = headerOf(section);
        const qsizetype at = text->indexOf(header);
        if (at < 0) {
            setError(error, QStringLiteral("缺少 [%1]").arg(section));
            return false;
        }
        // This writer's window ends at the next '[' anywhere, not at a header line.
        const qsizetype start = at + header.size();
        qsizetype end = text->indexOf(QLatin1Char('['), start);
        if (end < 0)
            end = text->size();
        // The segment keys repeat in every finger's section. Working on a copy of one window keeps
        // replaceNumber() from matching the same key of another finger.
        QString window = text->mid(start, end - start);
        for (int s = 0; s < kCalibSegmentCount; ++s) {
            if (!replaceNumber(&window, calibSegmentKey(s), bones.mm[f][s])) {
                setError(error, QStringLiteral("无法改写 %1.%2").arg(section, calibSegmentKey(s)));
                return false;
            }
        }
        // The new text may differ in length from the old. That is harmless to later fingers,
        // because each looks up its header afresh.
        text->replace(start, end - start, window);
    }
    return true;
}

bool writeHeadingTrimDeg(QString* text, double deg, QString* error)
{
    if (!text) {
        setError(error, QStringLiteral("text 为空"));
        return false;
    }
    // The value goes through the same function as on reading, so the stored trim and the one read
    // back follow one rule.
    const double trim = saneHeadingTrimDeg(deg);
    qsizetype spanStart = 0;
    qsizetype spanEnd = 0;
    if (!sectionSpan(*text, kBaseSection, &spanStart, &spanEnd)) {
        setError(error, QStringLiteral("缺少 [base_calibration]"));
        return false;
    }
    // The body starts after the header's line break, so the header line itself is never rewritten.
    const qsizetype bodyStart = skipOneLineBreak(*text, spanStart + headerOf(kBaseSection).size());
    QString body = text->mid(bodyStart, spanEnd - bodyStart);
    if (!replaceNumber(&body, QStringLiteral("heading_trim_deg"), trim)) {
        // A section at the end of the text may lack a final line break, and the added key would
        // then run on from the last line.
        if (!body.endsWith(QLatin1Char('\n')))
            body += QLatin1Char('\n');
        body += QStringLiteral("heading_trim_deg = %1\n").arg(threeDecimals(trim));
    }
    text->replace(bodyStart, spanEnd - bodyStart, body);
    return true;
}

// Copies the seed's sections of three groups for each finger into the text. An existing section is
// replaced as a whole, including keys the seed does not have, and a missing one is appended. If
// the seed lacks a section the call stops there, with the earlier ones already merged.
bool mergeSeedSections(QString* text, const QString& seed, QString* error)
{
    if (!text) {
        setError(error, QStringLiteral("text 为空"));
        return false;
    }
    static const char* const prefixes[] = {"bone_lengths", "coil_offsets", "coil_tx_bias"};
    for (const char* prefix : prefixes) {
        for (int f = 0; f < kCalibFingerCount; ++f) {
            const QString section = QString::fromLatin1(prefix) + QLatin1Char('.') + calibFingerKey(f);
            qsizetype seedStart = 0;
            qsizetype seedEnd = 0;
            if (!sectionSpan(seed, section, &seedStart, &seedEnd)) {
                setError(error, QStringLiteral("种子缺少 [%1]").arg(section));
                return false;
            }
            QString block = seed.mid(seedStart, seedEnd - seedStart);
            // Whatever follows the block must start on its own line, or sectionSpan() would no
            // longer find it as a header.
            if (!block.endsWith(QLatin1Char('\n')))
                block += QLatin1Char('\n');
            qsizetype start = 0;
            qsizetype end = 0;
            if (sectionSpan(*text, section, &start, &end)) {
                text->replace(start, end - start, block);
            } else {
                if (!text->isEmpty() && !text->endsWith(QLatin1Char('\n')))
                    *text += QLatin1Char('\n');
                *text += block;
            }
        }
    }
    return true;
}

} // namespace orv
