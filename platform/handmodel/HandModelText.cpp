// The calibration text of the hand model: the default text of each side and the
// reader that takes a geometry back out of a text. The reader finds sections
// and keys the way the program's own calibration readers do (first "[name]",
// body up to the next header line, "key = value" at a line start), so a text
// the program accepts is read the same way here.
#include "HandModel.h"

#include "BoneLengthLimits.h"
#include "HeadingTrim.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>

namespace orv::handmodel {

namespace {

// Section name endings by finger index, shared by the writer and the reader. The order must match
// the finger numbering of the geometry.
constexpr const char* kFingerKey[kFingers] = {"thumb", "index", "middle", "ring", "pinky"};
constexpr const char* kFingerName[kFingers] = {"拇指", "食指", "中指", "无名指", "小指"};
// In the order of `FingerGeometry::length`: proximal, middle, distal.
constexpr const char* kSegmentKey[3] = {"mcp_to_pip", "pip_to_dip", "dip_to_tip"};

// Six significant digits ("1e+300", "212.5"): for values that may be absurd.
std::string shortNumber(double v)
{
    char buf[64];
    // `to_chars` writes no terminating zero, so the string is built from the returned end pointer.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    return std::string(buf, r.ptr);
}

std::string fixed3(double v)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
    // A value such as 1e300 needs over 300 digits in fixed notation and overflows the buffer; it
    // is then printed in the short form.
    if (r.ec != std::errc())
        return shortNumber(v);   // too long for fixed notation
    std::string s(buf, r.ptr);
    // Tiny negatives such as -0.0002, and negative zero, round to "-0.000"; the sign is dropped to
    // keep the text uniform.
    if (s == "-0.000")
        s = "0.000";
    return s;
}

std::string fixed2(double v)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr);
}

// Values in metres keep three decimals here, which is millimetre resolution.
std::string vec3(const double v[3], double scale = 1)
{
    return "[" + fixed3(v[0] * scale) + ", " + fixed3(v[1] * scale) + ", " + fixed3(v[2] * scale) + "]";
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isLineBreak(char c) { return c == '\n' || c == '\r'; }

// A header is optional blanks, then "[", at least one character and "]" on the same line. "[]"
// does not count, and neither does a value line such as "bias_mm = [0, 0, 0]", since it does not
// start with the bracket.
bool isHeaderLine(std::string_view text, std::size_t pos)
{
    while (pos < text.size() && isBlank(text[pos]))
        ++pos;
    if (pos >= text.size() || text[pos] != '[')
        return false;
    const std::size_t close = text.find(']', pos + 1);
    if (close == std::string_view::npos || close == pos + 1)
        return false;
    return text.substr(pos + 1, close - pos - 1).find_first_of("\r\n") == std::string_view::npos;
}

// Body of "[name]": empty view when the header is absent.
std::optional<std::string_view> sectionBody(std::string_view text, const std::string& name)
{
    const std::string header = "[" + name + "]";
    // The first occurrence wins, so a repeated section is ignored. No match gives `nullopt`,
    // whereas a section with nothing in it gives an empty view. The view points into `text`, which
    // must outlive it.
    const std::size_t at = text.find(header);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::size_t start = at + header.size();
    // Skips one line break after the header, counting "\r\n" as one, so that the body starts on
    // the next line.
    if (start < text.size() && text[start] == '\r')
        start += (start + 1 < text.size() && text[start + 1] == '\n') ? 2 : 1;
    else if (start < text.size() && text[start] == '\n')
        start += 1;
    std::size_t end = text.size();
    for (std::size_t p = start; p < text.size(); ++p) {
        // The start of the body counts as a line start too, so a header directly followed by
        // another header yields an empty body instead of taking in the next section.
        const bool lineStart = p == start || isLineBreak(text[p - 1]);
        if (lineStart && isHeaderLine(text, p)) {
            end = p;
            break;
        }
    }
    return text.substr(start, end - start);
}

// The number grammar of the calibration readers: [+-]? digits[.digits] | .digits, exponent.
std::optional<double> parseNumber(std::string_view s)
{
    std::size_t i = 0;
    bool negative = false;
    // The sign is taken off by hand because `from_chars` does not accept a leading "+".
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        negative = s[i++] == '-';
    // Requiring a digit or a point here keeps out "inf", "nan" and a second sign, which
    // `from_chars` could otherwise take.
    if (i >= s.size() || !(std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.'))
        return std::nullopt;
    double v = 0;
    const auto r = std::from_chars(s.data() + i, s.data() + s.size(), v, std::chars_format::general);
    // A number outside the range of a double, such as "1e999", is an error as well and gives no
    // value.
    if (r.ec != std::errc())
        return std::nullopt;
    return negative ? -v : v;
}

// "key = " at a line start of the body; the rest of that line after the equals sign.
std::optional<std::string_view> valueOf(std::string_view body, std::string_view key)
{
    std::size_t lineStart = 0;
    // The `<=` lets an empty body through for one pass; `lineEnd >= body.size()` then ends the
    // loop.
    while (lineStart <= body.size()) {
        std::size_t lineEnd = body.find_first_of("\r\n", lineStart);
        if (lineEnd == std::string_view::npos)
            lineEnd = body.size();
        std::string_view line = body.substr(lineStart, lineEnd - lineStart);
        std::size_t p = 0;
        while (p < line.size() && isBlank(line[p]))
            ++p;
        // This is only a prefix match. The "=" required next, after optional blanks, stops a
        // longer key that begins with the same letters from being taken for this one.
        if (line.substr(p, key.size()) == key) {
            p += key.size();
            while (p < line.size() && isBlank(line[p]))
                ++p;
            if (p < line.size() && line[p] == '=') {
                ++p;
                while (p < line.size() && isBlank(line[p]))
                    ++p;
                // The first matching line wins. Trailing blanks and remarks are still in the view,
                // so the callers cut them off.
                return line.substr(p);
            }
        }
        if (lineEnd >= body.size())
            break;
        // For "\r\n" this lands on the "\n" and sees one extra empty line, which matches no key.
        lineStart = lineEnd + 1;
    }
    return std::nullopt;
}

std::optional<double> readNumber(std::string_view body, std::string_view key)
{
    const auto value = valueOf(body, key);
    if (!value)
        return std::nullopt;
    // The number ends at the first blank or "#", so "46.000 # thumb" is read as 46. A missing key
    // and a garbled value both give `nullopt`; a caller that must tell them apart asks `valueOf`
    // first.
    std::size_t n = 0;
    while (n < value->size() && !isBlank((*value)[n]) && (*value)[n] != '#')
        ++n;
    return parseNumber(value->substr(0, n));
}

// Items are stored as they are parsed, so `out` may be partly overwritten when this returns false.
// Callers must not use it then.
bool readVector(std::string_view body, std::string_view key, double out[3])
{
    const auto value = valueOf(body, key);
    if (!value || value->empty() || value->front() != '[')
        return false;
    const std::size_t close = value->find(']');
    if (close == std::string_view::npos)
        return false;
    std::string_view inner = value->substr(1, close - 1);
    for (int i = 0; i < 3; ++i) {
        const std::size_t comma = inner.find(',');
        // The first two items need a comma after them and the third must have none: "[1, 2]" fails
        // at the second item, "[1, 2, 3, 4]" at the third.
        if ((i < 2) != (comma != std::string_view::npos))
            return false;
        std::string_view item = inner.substr(0, comma);
        while (!item.empty() && isBlank(item.front()))
            item.remove_prefix(1);
        while (!item.empty() && isBlank(item.back()))
            item.remove_suffix(1);
        const auto v = parseNumber(item);
        if (!v || !std::isfinite(*v))
            return false;
        out[i] = *v;
        if (comma != std::string_view::npos)
            inner.remove_prefix(comma + 1);
    }
    return true;
}

// Pairs the text with the place for the error message. Both are borrowed from the caller, and each
// lookup finds its section afresh, so the order of sections in the text does not matter.
struct Reader {
    std::string_view text;
    std::string* error;

    // Returns false so that a failing check can report and leave in one statement. A null `error`
    // just drops the message.
    bool fail(const std::string& message)
    {
        if (error)
            *error = message;
        return false;
    }

    bool body(const std::string& section, std::string_view* out)
    {
        const auto b = sectionBody(text, section);
        if (!b)
            return fail("缺少 [" + section + "]");
        *out = *b;
        return true;
    }

    // Leaves `*out` alone on failure. Missing and unreadable values share one message, which names
    // the section and key.
    bool number(const std::string& section, const char* key, double* out)
    {
        std::string_view b;
        if (!body(section, &b))
            return false;
        const auto v = readNumber(b, key);
        if (!v || !std::isfinite(*v))
            return fail("缺少或无法解析 " + section + "." + key);
        *out = *v;
        return true;
    }

    bool vector(const std::string& section, const char* key, double out[3])
    {
        std::string_view b;
        if (!body(section, &b))
            return false;
        if (!readVector(b, key, out))
            return fail("缺少或无法解析 " + section + "." + key);
        return true;
    }
};

} // namespace

// Both sides get the same numbers and differ only in the side labels, as the two mounting poses
// are unchanged by `mirror`. Sections and keys here must stay in step with what
// `geometryFromCalibrationText` asks for.
std::string defaultCalibrationText(bool isRight)
{
    const HandGeometry g = defaultGeometry();
    std::string t;
    t += std::string("# Orvelle hand calibration, ") + (isRight ? "right" : "left") + " hand.\n";
    t += "# Lengths in millimetres; base_calibration and forearm_mount in metres and degrees,\n";
    t += "# in this hand's own wrist frame.\n";
    t += "\n[meta]\n";
    // `geometryFromCalibrationText` does not look at this entry; its caller passes the side.
    t += std::string("side = \"") + (isRight ? "right" : "left") + "\"\n";
    t += "format = 1\n";

    t += "\n[base_calibration]\n";
    t += "rot_rpy = " + vec3(g.sourceRpyDeg) + "\n";
    t += "pos_xyz = " + vec3(g.sourcePos) + "\n";
    t += "heading_trim_deg = " + fixed3(0) + "\n";

    // The geometry keeps the forearm's position but only a quaternion for its rotation, so the
    // angles are repeated here and must match those in `defaultGeometry`.
    const double forearmRpy[3] = {180, 0, 0};
    const double forearmPos[3] = {g.forearmInWrist.p[0], g.forearmInWrist.p[1], g.forearmInWrist.p[2]};
    t += "\n[forearm_mount]\n";
    t += "rot_rpy = " + vec3(forearmRpy) + "\n";
    t += "pos_xyz = " + vec3(forearmPos) + "\n";

    for (int f = 0; f < kFingers; ++f) {
        t += std::string("\n[bone_lengths.") + kFingerKey[f] + "]\n";
        for (int s = 0; s < 3; ++s)
            t += std::string(kSegmentKey[s]) + " = " + fixed3(g.finger[f].length[s] * 1000) + "\n";
    }
    for (int f = 0; f < kFingers; ++f) {
        t += std::string("\n[coil_geometry.") + kFingerKey[f] + "]\n";
        t += "along_bone_mm = " + fixed3(g.finger[f].coilOffset[1] * 1000) + "\n";
        // Undoes the sign that `defaultGeometry` gives the dorsal offset, so the text shows 7.000.
        t += "dorsal_mm = " + fixed3(-g.finger[f].coilOffset[2] * 1000) + "\n";
    }
    // Repeated from `defaultGeometry`, because the geometry keeps only the larger of the coil and
    // pad distances and the pad's own value cannot be recovered from it.
    static constexpr double kPadAlongMm[kFingers] = {13, 12, 12, 12, 10};
    for (int f = 0; f < kFingers; ++f) {
        t += std::string("\n[pad_geometry.") + kFingerKey[f] + "]\n";
        t += "along_bone_mm = " + fixed3(kPadAlongMm[f]) + "\n";
        t += "palmar_mm = " + fixed3(6) + "\n";
    }
    // The zeros have to be written out: the reader treats these sections and the bias sections
    // below as required. The optional base offset and distal coupling are left out, so they fall
    // back to none and `kDistalCoupling`.
    for (int f = 0; f < kFingers; ++f) {
        t += std::string("\n[coil_offsets.") + kFingerKey[f] + "]\n";
        t += "along_mm = 0.000\nradial_mm = 0.000\ndorsal_mm = 0.000\n";
    }
    for (int f = 0; f < kFingers; ++f) {
        t += std::string("\n[coil_tx_bias.") + kFingerKey[f] + "]\n";
        t += "bias_mm = [0.000, 0.000, 0.000]\n";
    }
    return t;
}

bool geometryFromCalibrationText(std::string_view text, HandGeometry* out, std::string* error)
{
    return geometryFromCalibrationText(text, true, out, error);
}

// Everything is gathered in a local geometry and copied to `*out` only after the last check, so a
// rejected text leaves the caller's geometry as it was.
bool geometryFromCalibrationText(std::string_view text, bool isRight, HandGeometry* out,
                                 std::string* error)
{
    if (!out) {
        if (error)
            *error = "geometry 为空";
        return false;
    }
    Reader r{text, error};
    // Starting from the defaults supplies the finger base frames, which the text does not hold; it
    // can only shift their positions.
    HandGeometry g = defaultGeometry();

    if (!r.vector("base_calibration", "rot_rpy", g.sourceRpyDeg)
        || !r.vector("base_calibration", "pos_xyz", g.sourcePos))
        return false;
    std::string_view baseBody;
    r.body("base_calibration", &baseBody);
    // The trim is optional: a missing or unreadable value counts as 0 and does not reject the
    // text.
    g.headingTrimDeg = saneHeadingTrimDeg(readNumber(baseBody, "heading_trim_deg").value_or(0));

    double forearmRpy[3], forearmPos[3];
    if (!r.vector("forearm_mount", "rot_rpy", forearmRpy) || !r.vector("forearm_mount", "pos_xyz", forearmPos))
        return false;

    for (int f = 0; f < kFingers; ++f) {
        const std::string key = kFingerKey[f];
        double mm[3];
        for (int s = 0; s < 3; ++s)
            if (!r.number("bone_lengths." + key, kSegmentKey[s], &mm[s]))
                return false;
        double coilAlong, coilDorsal, padAlong, offAlong, offRadial, offDorsal, bias[3];
        if (!r.number("coil_geometry." + key, "along_bone_mm", &coilAlong)
            || !r.number("coil_geometry." + key, "dorsal_mm", &coilDorsal)
            || !r.number("pad_geometry." + key, "along_bone_mm", &padAlong)
            || !r.number("coil_offsets." + key, "along_mm", &offAlong)
            || !r.number("coil_offsets." + key, "radial_mm", &offRadial)
            || !r.number("coil_offsets." + key, "dorsal_mm", &offDorsal)
            || !r.vector("coil_tx_bias." + key, "bias_mm", bias))
            return false;

        const double minimum = std::max(coilAlong, padAlong);
        // The distal bone may equal the limit, with a tiny slack for rounding. With the coil at 13
        // mm and the pad at 12 mm, 13 mm passes and 12.5 mm is rejected. The separate coil offset
        // is not part of this limit.
        if (minimum > mm[2] + 1e-9)
            return r.fail(std::string(kFingerName[f]) + " 远节(dip_to_tip)=" + fixed3(mm[2])
                          + " mm < coil/pad along 下限 " + fixed3(minimum) + " mm");
        for (int s = 0; s < 3; ++s)
            if (!boneLengthAboveMinimum(mm[s]))
                return r.fail(std::string(kFingerName[f]) + " 节长必须 > 0");
        // An absurd length gives joints far beyond any float.
        for (int s = 0; s < 3; ++s)
            if (!boneLengthWithinMaximum(mm[s]))
                return r.fail(std::string(kFingerName[f]) + " " + kSegmentKey[s] + "=" + shortNumber(mm[s])
                              + " mm 超出节长上限 " + fixed3(kBoneLengthMaxMm) + " mm");

        // Where this hand's finger base sits off the model's (wrist frame, mm);
        // texts from before it was calibrated have none.
        double baseOffset[3] = {0, 0, 0};
        std::string_view lengthsBody;
        r.body("bone_lengths." + key, &lengthsBody);
        // Presence is tested apart from parsing: an absent key means no offset, but a key with a
        // bad value rejects the text rather than silently falling back.
        if (valueOf(lengthsBody, kBaseOffsetKey)) {
            if (!readVector(lengthsBody, kBaseOffsetKey, baseOffset))
                return r.fail("缺少或无法解析 bone_lengths." + key + "." + kBaseOffsetKey);
            // The limit applies to each axis on its own and includes the bound itself.
            for (double v : baseOffset)
                if (!(std::fabs(v) <= kBaseOffsetMaxMm))
                    return r.fail(std::string(kFingerName[f]) + " " + kBaseOffsetKey + " 超出 "
                                  + fixed3(kBaseOffsetMaxMm) + " mm");
        }

        // This finger's own distal coupling; a plain ratio, so the same on either side.
        double coupling = kDistalCoupling;
        if (valueOf(lengthsBody, kDistalCouplingKey)) {
            const auto v = readNumber(lengthsBody, kDistalCouplingKey);
            if (!v)
                return r.fail("缺少或无法解析 bone_lengths." + key + "." + kDistalCouplingKey);
            // Written as a negated range test so that a value which compares false with everything
            // is rejected too. Both ends are allowed.
            if (!(*v >= kDistalCouplingMin && *v <= kDistalCouplingMax))
                return r.fail(std::string(kFingerName[f]) + " " + kDistalCouplingKey + " 超出 "
                              + fixed2(kDistalCouplingMin) + "-" + fixed2(kDistalCouplingMax));
            coupling = *v;
        }

        // A left hand's text holds it in the left hand's frame.
        if (!isRight)
            baseOffset[0] = -baseOffset[0];
        FingerGeometry& fg = g.finger[f];
        for (int i = 0; i < 3; ++i) {
            g.baseOffset[f][i] = baseOffset[i] / 1000.0;
            // Shifts the model's base and leaves its orientation alone. An index offset of [2, -1,
            // 0] mm moves the base from (0.024, 0.088) to (0.026, 0.087) m; for a left hand x is
            // negated first, giving 0.022.
            fg.base.p[i] += g.baseOffset[f][i];
        }
        for (int s = 0; s < 3; ++s)
            fg.length[s] = mm[s] / 1000.0;
        fg.distalCoupling = coupling;
        fg.coilOffset[0] = offRadial / 1000.0;
        fg.coilOffset[1] = (coilAlong + offAlong) / 1000.0;
        // Nominal distance and correction are summed before the sign change: 7 mm plus 1 mm dorsal
        // gives -0.008 m.
        fg.coilOffset[2] = -(coilDorsal + offDorsal) / 1000.0;
        g.alongBoneMin[f] = minimum / 1000.0;
        for (int i = 0; i < 3; ++i)
            g.coilTxBias[f][i] = bias[i] / 1000.0;
    }

    // Built in the frame of the text's own hand, trim included, and only then mirrored for a left
    // hand. The raw angles and position kept in `g` are not mirrored.
    g.sourceInWrist = sourcePoseFromBase(g.sourceRpyDeg, g.sourcePos, g.headingTrimDeg);
    g.forearmInWrist = sourcePoseFromBase(forearmRpy, forearmPos, 0);
    if (!isRight) {
        g.sourceInWrist = mirror(g.sourceInWrist);
        g.forearmInWrist = mirror(g.forearmInWrist);
    }
    *out = g;
    return true;
}

} // namespace orv::handmodel
