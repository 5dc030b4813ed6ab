// Drives the calibration-text readers and in-place editors on small literal
// texts: section location rules, number syntax, three-decimal rewriting and the
// messages of every failure. Pure string work, no files.
#include "CalibrationText.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <clocale>
#include <cmath>
#include <limits>

using namespace orv;

namespace {

// A complete calibration text in the shape the hand IK library ships.
QString fullText()
{
    // The three rot_rpy entries use different spellings on purpose: a plain decimal, a bare
    // negative and an exponent, so 3e1 has to come back as 30. The trim is already written with
    // three decimals, and writeHeadingTrim_replacesOrAppendsInsideSection searches for exactly
    // "heading_trim_deg = 2.500"; changing the spelling here breaks the expected text there.
    QString t = QStringLiteral("# user calibration\n"
                               "[base_calibration]\n"
                               "rot_rpy = [1.5, -2, 3e1]\n"
                               "pos_xyz = [0.01, 0.02, 0.03]\n"
                               "heading_trim_deg = 2.500\n"
                               "\n");
    // The order is the finger index used by the tests: thumb is row 0 of the parsed lengths and
    // pinky row 4. Swapping two names makes the value checks in parseBoneLengths_valuesAndMinimums
    // fail.
    const char* fingers[] = {"thumb", "index", "middle", "ring", "pinky"};
    for (int f = 0; f < 5; ++f) {
        const QString k = QString::fromLatin1(fingers[f]);
        // Lengths depend on the finger index so that mixed-up fingers or segments show. Index (f =
        // 1) gets 41, 26 and 21; "pip_to_dip = 26" therefore occurs once, and
        // parseBoneLengths_failureMessages relies on that to break one finger alone.
        t += QStringLiteral("[bone_lengths.%1]\nmcp_to_pip = %2\npip_to_dip = %3\ndip_to_tip = %4\n\n")
                 .arg(k).arg(40 + f).arg(25 + f).arg(20 + f);
        t += QStringLiteral("[coil_geometry.%1]\nalong_bone_mm = %2\n\n").arg(k).arg(8 + f);
        // The pad value falls while the coil value rises, so each of them wins somewhere: the
        // thumb has coil 8 and pad 9, the index coil 9 and pad 8, the pinky coil 12 and pad 5. A
        // parser that took just one of the two sections would fail.
        t += QStringLiteral("[pad_geometry.%1]\nalong_bone_mm = %2\n\n").arg(k).arg(9 - f);
        // These offsets and the bias below are what mergeSeedSections copies along with the bone
        // lengths. The base, coil_geometry and pad_geometry sections stay behind, so the text
        // holds both kinds.
        t += QStringLiteral("[coil_offsets.%1]\nx = 1\n\n").arg(k);
        t += QStringLiteral("[coil_tx_bias.%1]\nx = 2\n\n").arg(k);
    }
    return t;
}

} // namespace

TEST(CalibrationText, sectionBody_locationRules)
{
    struct Case {
        const char* name;
        const char* text;
        const char* section;
        const char* body;
    };
    // One line break after the header is dropped, and CR LF counts as one, so in "[a]\r\n\r\nx =
    // 1" the second break is kept. If a comment follows the header nothing is dropped and the body
    // starts with the space before '#'. The body ends before the next header line together with
    // its indentation, as the tab before [b] shows. A lone CR ends a line too.
    const Case cases[] = {
        {"missing", "[a]\nx = 1\n", "b", ""},
        {"lfBody", "[a]\nx = 1\n[b]\ny = 2\n", "a", "x = 1\n"},
        {"crlfSkippedOnce", "[a]\r\n\r\nx = 1\r\n", "a", "\r\nx = 1\r\n"},
        {"loneCr", "[a]\rx = 1\r[b]", "a", "x = 1\r"},
        {"commentAfterHeaderBelongsToBody", "[a] # note\nx = 1\n[b]\n", "a", " # note\nx = 1\n"},
        {"indentedHeaderFound", "  [a]\nx = 1\n\t[b]\ny = 2\n", "a", "x = 1\n"},
        {"toEndOfText", "[a]\nx = 1", "a", "x = 1"},
        {"firstOccurrenceWins", "[a]\nx = 1\n[a]\nx = 2\n", "a", "x = 1\n"},
        {"arrayIsNoHeader", "[a]\nv = [1, 2, 3]\n[b]\n", "a", "v = [1, 2, 3]\n"},
        {"caseSensitive", "[A]\nx = 1\n", "a", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sectionBody(QString::fromUtf8(c.text), QString::fromUtf8(c.section)), QString::fromUtf8(c.body))
            << c.name;
    }
}

TEST(CalibrationText, sectionSpan_needsHeaderAtLineStart)
{
    // Spans are stricter than bodies: they include the header, and the header must stand in column
    // 0. In the text below, "x = [a]\n" takes 8 characters, so the span starts at 8; header and
    // key line add 10, so it ends at 18, where [b] begins. The end is exclusive, which is why
    // mid() gets e - s.
    qsizetype s = -1, e = -1;
    const QString t = QStringLiteral("x = [a]\n[a]\nk = 1\n[b]\n");
    ASSERT_TRUE(sectionSpan(t, QStringLiteral("a"), &s, &e));
    EXPECT_EQ(t.mid(s, e - s), QStringLiteral("[a]\nk = 1\n"));

    // A comment after the header stays inside the span.
    const QString commented = QStringLiteral("[a] # note\nk = 1\n[b]\n");
    ASSERT_TRUE(sectionSpan(commented, QStringLiteral("a"), &s, &e));
    EXPECT_EQ(commented.mid(s, e - s), QStringLiteral("[a] # note\nk = 1\n"));

    // sectionBody finds this indented header, sectionSpan does not. An editor built on the span
    // therefore refuses texts that the readers accept.
    EXPECT_FALSE(sectionSpan(QStringLiteral("  [a]\nk = 1\n"), QStringLiteral("a"), &s, &e));
    // With no later header the end is the text length, and a header without line break or body
    // still counts as found: the span of "[a]" is 0 to 3. The two checks below read what this call
    // stored, not the failed one above.
    EXPECT_TRUE(sectionSpan(QStringLiteral("[a]"), QStringLiteral("a"), &s, &e));
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 3);
}

TEST(CalibrationText, readNumber_syntaxTable)
{
    struct Case {
        const char* body;
        bool found;
        double value;
    };
    // Indentation and missing blanks around '=' are accepted, as are a leading plus, a bare
    // trailing or leading dot and either case of the exponent. Text behind the number, such as
    // "mm" or a comment, is ignored. The value 0 in rows that are not found is a filler and is not
    // compared.
    const Case cases[] = {
        {"k = 12.5\n", true, 12.5},
        {"  k=  -0.25 # comment\n", true, -0.25},
        {"k = +3.\n", true, 3.0},
        {"k = .5\n", true, 0.5},
        {"k = 1e2\n", true, 100.0},
        {"k = 2.5E-1 mm\n", true, 0.25},
        {"other_k = 7\n", false, 0},     // key must stand at the line start
        {"k_other = 7\n", false, 0},
        {"# k = 7\n", false, 0},
        {"k = abc\n", false, 0},
        {"k = 1\nk = 2\n", true, 1.0},   // first match wins
        {"x = 1\n  k = 4", true, 4.0},
    };
    for (const Case& c : cases) {
        // The preset shows that a failed read leaves the caller's variable alone: for rows that
        // are not found the expected value is -99 again. Callers can thus put a default in first
        // and read over it.
        double v = -99;
        EXPECT_EQ(readNumber(QString::fromUtf8(c.body), QStringLiteral("k"), &v), c.found) << c.body;
        EXPECT_DOUBLE_EQ(v, c.found ? c.value : -99) << c.body;
    }
    // The key is there and readable, so the missing output pointer alone makes this fail.
    EXPECT_FALSE(readNumber(QStringLiteral("k = 1"), QStringLiteral("k"), nullptr));
}

TEST(CalibrationText, readNumber_keyWithSpacesAndMetaCharacters)
{
    // A key is matched as literal text, including the blank inside "my key" and characters that
    // have a meaning in patterns.
    double v = 0;
    EXPECT_TRUE(readNumber(QStringLiteral("my key = 3\n"), QStringLiteral("my key"), &v));
    EXPECT_DOUBLE_EQ(v, 3.0);
    EXPECT_TRUE(readNumber(QStringLiteral("a.b = 4\n"), QStringLiteral("a.b"), &v));
    EXPECT_DOUBLE_EQ(v, 4.0);
    // The dot is escaped, so it does not stand for any character.
    EXPECT_FALSE(readNumber(QStringLiteral("axb = 5\n"), QStringLiteral("a.b"), &v));
}

TEST(CalibrationText, readVector3_table)
{
    struct Case {
        const char* body;
        bool ok;
        double v[3];
    };
    // The array may have blanks inside the brackets and around the commas, and its entries follow
    // the same number forms, so 2e1 gives 20. Unlike readNumber, the key is found at the end of a
    // longer one, so a section must not hold two array keys where one ends in the other.
    const Case cases[] = {
        {"v = [1, 2, 3]", true, {1, 2, 3}},
        {"v=[ -1.5 ,2e1,  .25 ]", true, {-1.5, 20, 0.25}},
        {"v = [1, 2]", false, {0, 0, 0}},
        {"v = [1, x, 3]", false, {1, 0, 3}},
        {"pre_v = [4, 5, 6]", true, {4, 5, 6}},  // not anchored: a key ending in v matches
    };
    for (const Case& c : cases) {
        double out[3] = {-9, -9, -9};
        EXPECT_EQ(readVector3(QString::fromUtf8(c.body), QStringLiteral("v"), out), c.ok) << c.body;
        // A false result does not mean an untouched array. "[1, x, 3]" has two commas, so three
        // entries are stored: 1, then 0 for the unreadable x, then 3. Callers must look at the
        // result before using the values. "[1, 2]" has one comma and its contents are not checked.
        if (c.ok || QString::fromUtf8(c.body).count(QLatin1Char(',')) == 2) {
            for (int i = 0; i < 3; ++i)
                EXPECT_DOUBLE_EQ(out[i], c.v[i]) << c.body;
        }
    }
}

TEST(CalibrationText, replaceNumber_keepsPrefixAndFormatsThreeDecimals)
{
    // The tab, the double blank and the comment must survive, and the whole old number must go,
    // exponent included: leaving "e5" behind would turn -0.250 into a different value. The second
    // line has the same key and stays at 2, since the first match is the one replaced.
    QString t = QStringLiteral("  k \t=  1e5 # unit mm\nk = 2\n");
    ASSERT_TRUE(replaceNumber(&t, QStringLiteral("k"), -0.25));
    EXPECT_EQ(t, QStringLiteral("  k \t=  -0.250 # unit mm\nk = 2\n"));
    // Rewrites the editor's own output. The minus sign belongs to the number, so it has to vanish
    // with "0.250" when a positive value follows.
    ASSERT_TRUE(replaceNumber(&t, QStringLiteral("k"), 12.5));
    EXPECT_EQ(t, QStringLiteral("  k \t=  12.500 # unit mm\nk = 2\n"));
    EXPECT_FALSE(replaceNumber(&t, QStringLiteral("missing"), 1));
    EXPECT_FALSE(replaceNumber(nullptr, QStringLiteral("k"), 1));
}

TEST(CalibrationText, numbersIgnoreTheLocale)
{
    // A default-constructed QLocale is a copy of the current default, kept here so that it can be
    // put back at the end.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char* cLocale = std::setlocale(LC_NUMERIC, nullptr);
    // The pointer from setlocale may refer to storage that the next setlocale call overwrites, so
    // the name is copied before the locale is changed.
    const std::string savedC = cLocale ? cLocale : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // may be missing; the Qt default still differs

    // German writes a decimal comma. A reader that followed the locale would stop at the dot or
    // reject "1.5", and a writer would produce "1,235", which the calibration readers could not
    // take back as the same number.
    QString t = QStringLiteral("[base_calibration]\nrot_rpy = [1.5, 2.5, 3.5]\npos_xyz = [0, 0, 0]\n"
                               "heading_trim_deg = 1.5\n");
    BaseCalibration base;
    EXPECT_TRUE(readBaseCalibration(t, &base));
    EXPECT_DOUBLE_EQ(base.rot_rpy[0], 1.5);
    EXPECT_DOUBLE_EQ(base.heading_trim_deg, 1.5);
    // The value is far beyond the trim range, so it is held at -15 before it is formatted. The
    // second write, 1.2345678, lies within the range and shows the rounding to 1.235 with a dot.
    ASSERT_TRUE(writeHeadingTrimDeg(&t, -1234.5678));
    EXPECT_TRUE(t.contains(QStringLiteral("heading_trim_deg = -15.000\n")));
    ASSERT_TRUE(writeHeadingTrimDeg(&t, 1234.5678 / 1000));
    EXPECT_TRUE(t.contains(QStringLiteral("heading_trim_deg = 1.235\n")));

    // Both settings hold for the whole process, so they are put back for the tests that run
    // afterwards.
    std::setlocale(LC_NUMERIC, savedC.c_str());
    QLocale::setDefault(saved);
}

TEST(CalibrationText, headingTrim_readClampsAndDefaults)
{
    struct Case {
        const char* text;
        bool ok;
        double deg;
    };
    // A present section is enough for success: without the key, or with a value that is not
    // finite, the trim is 0. A finite 42 is held at 15 instead. The key counts only inside its own
    // section, so the 3 under [other] is passed over. With no base section the call fails and deg
    // keeps its -7.
    const Case cases[] = {
        {"[base_calibration]\nheading_trim_deg = 42\n", true, 15},   // through the trim rule
        {"[base_calibration]\nheading_trim_deg = 1e999\n", true, 0},  // overflow is not finite
        {"[base_calibration]\nrot_rpy = [0, 0, 0]\n", true, 0},
        {"[other]\nheading_trim_deg = 3\n[base_calibration]\nx = 1\n", true, 0},  // other section's key
        {"[other]\nheading_trim_deg = 3\n", false, -7},
    };
    for (const Case& c : cases) {
        // The preset differs from the default trim, so a success without the key has to store 0
        // itself rather than leave the variable as it was.
        double deg = -7;
        QString err;
        EXPECT_EQ(readHeadingTrimDeg(QString::fromUtf8(c.text), &deg, &err), c.ok) << c.text;
        EXPECT_DOUBLE_EQ(deg, c.deg) << c.text;
        if (!c.ok) {
            EXPECT_EQ(err, QStringLiteral("缺少 [base_calibration]"));
        }
    }
    QString err;
    // The text is complete, so the message can come only from the missing output pointer.
    EXPECT_FALSE(readHeadingTrimDeg(fullText(), nullptr, &err));
    EXPECT_EQ(err, QStringLiteral("deg 为空"));
}

TEST(CalibrationText, readBaseCalibration_valuesAndFailures)
{
    BaseCalibration base;
    ASSERT_TRUE(readBaseCalibration(fullText(), &base));
    EXPECT_DOUBLE_EQ(base.rot_rpy[1], -2);
    EXPECT_DOUBLE_EQ(base.rot_rpy[2], 30);
    EXPECT_DOUBLE_EQ(base.pos_xyz[2], 0.03);
    EXPECT_DOUBLE_EQ(base.heading_trim_deg, 2.5);

    struct Case {
        const char* text;
        const char* error;
    };
    // A header with an empty body gives the same message as no header, as the second row shows.
    // Afterwards rot_rpy is reported before pos_xyz, and a vector with two entries counts as
    // unreadable. The last row has a good pos_xyz under [x], which must not be borrowed for the
    // base section.
    const Case cases[] = {
        {"[bone_lengths.thumb]\n", "缺少 [base_calibration]"},
        {"[base_calibration]\n[next]\n", "缺少 [base_calibration]"},
        {"[base_calibration]\nrot_rpy = [1, 2]\npos_xyz = [1, 2, 3]\n", "缺少或无法解析 base_calibration.rot_rpy"},
        {"[base_calibration]\nrot_rpy = [1, 2, 3]\n", "缺少或无法解析 base_calibration.pos_xyz"},
        {"[base_calibration]\nrot_rpy = [1, 2, 3]\n[x]\npos_xyz = [1, 2, 3]\n",
         "缺少或无法解析 base_calibration.pos_xyz"},
    };
    for (const Case& c : cases) {
        QString err;
        EXPECT_FALSE(readBaseCalibration(QString::fromUtf8(c.text), &base, &err)) << c.text;
        EXPECT_EQ(err, QString::fromUtf8(c.error)) << c.text;
    }
    QString err;
    EXPECT_FALSE(readBaseCalibration(fullText(), nullptr, &err));
    EXPECT_EQ(err, QStringLiteral("base 为空"));
}

TEST(CalibrationText, writeHeadingTrim_replacesOrAppendsInsideSection)
{
    QString t = fullText();
    const QString before = t;
    ASSERT_TRUE(writeHeadingTrimDeg(&t, -3.14159));
    // The expected text is the old one with a single exchange, so a change to any other section,
    // blank line or key order fails the comparison. -3.14159 rounds to -3.142.
    QString expected = before;
    expected.replace(QStringLiteral("heading_trim_deg = 2.500"), QStringLiteral("heading_trim_deg = -3.142"));
    EXPECT_EQ(t, expected);

    // No key yet: appended as the section's last line, before the next header.
    QString noKey = QStringLiteral("[base_calibration]\nrot_rpy = [0, 0, 0]\n[next]\nheading_trim_deg = 9\n");
    // The key under [next] must stay at 9: the search for an existing trim ends with the base
    // section, and so does the place where the new line goes.
    ASSERT_TRUE(writeHeadingTrimDeg(&noKey, 0));
    EXPECT_EQ(noKey, QStringLiteral("[base_calibration]\nrot_rpy = [0, 0, 0]\nheading_trim_deg = 0.000\n"
                                    "[next]\nheading_trim_deg = 9\n"));

    QString noFinalBreak = QStringLiteral("[base_calibration]\nrot_rpy = [0, 0, 0]");
    // The last line has no line break, so one is put in before the new key; otherwise both would
    // run together as "[0, 0, 0]heading_trim_deg". The new line gets its own break as well. NaN is
    // stored as 0.000, in line with how the reader treats values that are not finite.
    ASSERT_TRUE(writeHeadingTrimDeg(&noFinalBreak, std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(noFinalBreak, QStringLiteral("[base_calibration]\nrot_rpy = [0, 0, 0]\nheading_trim_deg = 0.000\n"));

    QString clamp = QStringLiteral("[base_calibration]\nheading_trim_deg = 1\n");
    // The limit applies on writing as well as on reading, so 99 never reaches the text.
    ASSERT_TRUE(writeHeadingTrimDeg(&clamp, 99));
    EXPECT_EQ(clamp, QStringLiteral("[base_calibration]\nheading_trim_deg = 15.000\n"));

    // Indented headers are found by readers but not by this writer.
    QString indented = QStringLiteral("  [base_calibration]\nheading_trim_deg = 1\n");
    // Kept to show that a refused write leaves the text as it was.
    const QString indentedBefore = indented;
    QString err;
    EXPECT_FALSE(writeHeadingTrimDeg(&indented, 2, &err));
    EXPECT_EQ(err, QStringLiteral("缺少 [base_calibration]"));
    EXPECT_EQ(indented, indentedBefore);
    double deg = 0;
    // The same text that the writer just refused gives its trim here, so being able to read a trim
    // does not mean it can be saved.
    EXPECT_TRUE(readHeadingTrimDeg(indented, &deg));
    EXPECT_DOUBLE_EQ(deg, 1);

    EXPECT_FALSE(writeHeadingTrimDeg(nullptr, 1, &err));
    EXPECT_EQ(err, QStringLiteral("text 为空"));
}

TEST(CalibrationText, parseBoneLengths_valuesAndMinimums)
{
    BoneLengths bones;
    AlongBoneMinimums mins;
    ASSERT_TRUE(parseBoneLengths(fullText(), &bones, &mins));
    // Each minimum is the larger along_bone_mm of the finger's coil and pad. The thumb takes 9
    // from its pad (coil 8), the index takes 9 from its coil (pad 8), and the pinky takes 12 from
    // its coil (pad 5).
    for (int f = 0; f < 5; ++f) {
        EXPECT_DOUBLE_EQ(bones.mm[f][0], 40 + f);
        EXPECT_DOUBLE_EQ(bones.mm[f][1], 25 + f);
        EXPECT_DOUBLE_EQ(bones.mm[f][2], 20 + f);
        EXPECT_DOUBLE_EQ(mins.mm[f], std::max(8 + f, 9 - f)); // the larger of coil and pad
    }
    BoneLengths only;
    // Without a place for the minimums the coil and pad sections are not needed, so bone lengths
    // alone are a valid input. The text also has no blanks around '='.
    EXPECT_TRUE(parseBoneLengths(QStringLiteral("[bone_lengths.thumb]\nmcp_to_pip=1\npip_to_dip=2\ndip_to_tip=3\n"
                                                "[bone_lengths.index]\nmcp_to_pip=1\npip_to_dip=2\ndip_to_tip=3\n"
                                                "[bone_lengths.middle]\nmcp_to_pip=1\npip_to_dip=2\ndip_to_tip=3\n"
                                                "[bone_lengths.ring]\nmcp_to_pip=1\npip_to_dip=2\ndip_to_tip=3\n"
                                                "[bone_lengths.pinky]\nmcp_to_pip=1\npip_to_dip=2\ndip_to_tip=3\n"),
                                 &only, nullptr));
}

TEST(CalibrationText, parseBoneLengths_failureMessages)
{
    struct Case {
        const char* name;
        QString from;
        QString to;
        const char* error;
    };
    // Each row spoils one place in the full text. For bone lengths a lost section and a lost key
    // have different messages. For coil and pad they share one form: the third row loses the key
    // and the fourth the whole section header, yet both name section and key.
    const Case cases[] = {
        {"sectionMissing", QStringLiteral("[bone_lengths.ring]"), QStringLiteral("[bone_lengths.rung]"),
         "缺少 [bone_lengths.ring]"},
        {"keyMissing", QStringLiteral("pip_to_dip = 26"), QStringLiteral("pip_dip = 26"),
         "缺少 bone_lengths.index.pip_to_dip"},
        {"coilAlongMissing", QStringLiteral("[coil_geometry.middle]\nalong_bone_mm"),
         QStringLiteral("[coil_geometry.middle]\nalong_mm"), "缺少 [coil_geometry.middle].along_bone_mm"},
        {"padSectionMissing", QStringLiteral("[pad_geometry.pinky]"), QStringLiteral("[pad_geometry_pinky]"),
         "缺少 [pad_geometry.pinky].along_bone_mm"},
    };
    for (const Case& c : cases) {
        QString t = fullText();
        // Guards the table against changes in fullText(): if the text to spoil were no longer
        // there, replace() would do nothing and the row would test a good calibration.
        ASSERT_TRUE(t.contains(c.from)) << c.name;
        t.replace(c.from, c.to);
        BoneLengths bones;
        AlongBoneMinimums mins;
        QString err;
        EXPECT_FALSE(parseBoneLengths(t, &bones, &mins, &err)) << c.name;
        EXPECT_EQ(err, QString::fromUtf8(c.error)) << c.name;
    }
    QString err;
    EXPECT_FALSE(parseBoneLengths(fullText(), nullptr, nullptr, &err));
    EXPECT_EQ(err, QStringLiteral("bones 为空"));
}

TEST(CalibrationText, validateBoneLengths_limits)
{
    // A hand that passes, from which each row changes one segment. The segments are 0 for
    // mcp_to_pip, 1 for pip_to_dip and 2 for dip_to_tip, so the expected message can be traced to
    // that one value.
    BoneLengths good;
    for (auto& finger : good.mm)
        finger[0] = 40, finger[1] = 25, finger[2] = 10;
    struct Case {
        const char* name;
        int finger;
        int segment;
        double value;
        double minimum;
        const char* error; // nullptr = passes
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The distal segment may fall short of its minimum by a rounding error: 5e-10 mm passes, 0.001
    // mm does not. A length of 0.000001 mm already counts as not above zero. NaN must end up in
    // that group too, although comparisons with NaN are false. 200 mm itself is allowed; 200.5 and
    // infinity exceed the limit, and the message prints the value in short form but the limit with
    // three decimals.
    const Case cases[] = {
        {"withinTolerance", 2, 2, 10.0, 10.0000000005, nullptr},
        {"belowMinimum", 1, 2, 10.0, 10.001, "食指 远节(dip_to_tip)=10.000 mm < coil/pad along 下限 10.001 mm"},
        {"tinySegment", 4, 1, 0.000001, 0, "小指 节长必须 > 0"},
        {"zeroSegment", 0, 0, 0.0, 0, "拇指 节长必须 > 0"},
        {"negativeSegment", 3, 0, -5.0, 0, "无名指 节长必须 > 0"},
        {"nanSegment", 2, 1, nan, 0, "中指 节长必须 > 0"},
        {"longestAllowed", 1, 0, 200.0, 0, nullptr},
        {"beyondAnyHand", 1, 0, 200.5, 0, "食指 mcp_to_pip=200.5 mm 超出节长上限 200.000 mm"},
        {"absurdDistal", 4, 2, 1e300, 0, "小指 dip_to_tip=1e+300 mm 超出节长上限 200.000 mm"},
        {"infiniteSegment", 0, 1, std::numeric_limits<double>::infinity(), 0,
         "拇指 pip_to_dip=inf mm 超出节长上限 200.000 mm"},
    };
    for (const Case& c : cases) {
        BoneLengths b = good;
        b.mm[c.finger][c.segment] = c.value;
        AlongBoneMinimums mins;
        mins.mm[c.finger] = c.minimum;
        QString err;
        EXPECT_EQ(validateBoneLengths(b, mins, &err), c.error == nullptr) << c.name;
        // On success the message stays empty, so rows that pass are compared with an empty string.
        EXPECT_EQ(err, c.error ? QString::fromUtf8(c.error) : QString()) << c.name;
    }
}

TEST(CalibrationText, writeBoneLengths_rewritesOnlyTheNumbers)
{
    // The blanks, the tab and the comment differ from line to line and must all be kept. The coil
    // section repeats the key mcp_to_pip with 77, which shows that the search for a thumb length
    // does not run on into the next section.
    QString t = QStringLiteral("[bone_lengths.thumb]\n  mcp_to_pip \t= 1 # a\npip_to_dip=2\ndip_to_tip = 3\n"
                               "[coil_geometry.thumb]\nmcp_to_pip = 77\n");
    // These headers are indented and the writer still has to find them, unlike
    // writeHeadingTrimDeg, which needs its header in column 0.
    for (const char* f : {"index", "middle", "ring", "pinky"})
        t += QStringLiteral("  [bone_lengths.%1]\nmcp_to_pip = 1\npip_to_dip = 2\ndip_to_tip = 3\n").arg(QLatin1String(f));
    BoneLengths b;
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s)
            b.mm[f][s] = 30;
    // One value that differs from the rest shows that segments are not mixed up, and it rounds to
    // 12.346.
    b.mm[0][1] = 12.3456;
    ASSERT_TRUE(writeBoneLengths(&t, b));
    EXPECT_TRUE(t.startsWith(QStringLiteral("[bone_lengths.thumb]\n  mcp_to_pip \t= 30.000 # a\npip_to_dip=12.346\n"
                                            "dip_to_tip = 30.000\n[coil_geometry.thumb]\nmcp_to_pip = 77\n")));
    // Five fingers with three segments make 15 numbers. One of them is the 12.346, which leaves
    // 14.
    EXPECT_EQ(t.count(QStringLiteral("= 30.000")), 14);

    // The window ends at the next '[' anywhere: a key after an array is out of reach.
    QString cut = fullText();
    // The middle finger's 42 now stands behind an array. The array's '[' closes the search window,
    // so the writer reports the key as impossible to rewrite although the text contains it.
    cut.replace(QStringLiteral("[bone_lengths.middle]\nmcp_to_pip = 42\n"),
                QStringLiteral("[bone_lengths.middle]\nnote = [1, 2, 3]\nmcp_to_pip = 42\n"));
    QString err;
    EXPECT_FALSE(writeBoneLengths(&cut, b, &err));
    EXPECT_EQ(err, QStringLiteral("无法改写 bone_lengths.middle.mcp_to_pip"));

    // The thumb is complete, so the error names the index, the next finger in order.
    QString missing = QStringLiteral("[bone_lengths.thumb]\nmcp_to_pip = 1\npip_to_dip = 2\ndip_to_tip = 3\n");
    EXPECT_FALSE(writeBoneLengths(&missing, b, &err));
    EXPECT_EQ(err, QStringLiteral("缺少 [bone_lengths.index]"));
    EXPECT_FALSE(writeBoneLengths(nullptr, b, &err));
    EXPECT_EQ(err, QStringLiteral("text 为空"));
}

TEST(CalibrationText, writeThenParse_roundTripsBoneLengths)
{
    QString t = fullText();
    BoneLengths b;
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s)
            b.mm[f][s] = 10.125 + f * 3 + s;
    ASSERT_TRUE(writeBoneLengths(&t, b));
    BoneLengths back;
    ASSERT_TRUE(parseBoneLengths(t, &back, nullptr));
    for (int f = 0; f < 5; ++f)
        for (int s = 0; s < 3; ++s)
            EXPECT_DOUBLE_EQ(back.mm[f][s], b.mm[f][s]);
    // Everything outside the bone-length numbers is untouched.
    QString again = fullText();
    // The original text and the edited one get the same lengths. That makes their bone-length
    // numbers equal, so a difference that remains must come from damage elsewhere.
    ASSERT_TRUE(writeBoneLengths(&again, BoneLengths{}));
    ASSERT_TRUE(writeBoneLengths(&t, BoneLengths{}));
    EXPECT_EQ(t, again);
}

TEST(CalibrationText, mergeSeedSections_intoEmptyAndExisting)
{
    const QString seed = fullText();
    QString empty;
    ASSERT_TRUE(mergeSeedSections(&empty, seed));
    QStringList headers;
    // A '[' in column 0 marks a header here; the arrays in the text stand behind a key and are not
    // picked up.
    for (const QString& line : empty.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('[')))
            headers << line;
    QStringList expected;
    // The seed lists its sections finger by finger, but the merge appends them kind by kind: five
    // bone_lengths, then five coil_offsets, then five coil_tx_bias. The comparison fixes this
    // order and also shows that no base, coil_geometry or pad_geometry section is taken over.
    for (const char* prefix : {"bone_lengths", "coil_offsets", "coil_tx_bias"})
        for (int f = 0; f < 5; ++f)
            expected << QStringLiteral("[%1.%2]").arg(QLatin1String(prefix), calibFingerKey(f));
    EXPECT_EQ(headers, expected);

    // Existing sections are replaced whole; others stay; a text without a final
    // line break gets one before an appended block.
    QString user = QStringLiteral("[base_calibration]\nheading_trim_deg = 4\n[bone_lengths.thumb]\nmcp_to_pip = 1\n"
                                  "[coil_geometry.thumb]\nalong_bone_mm = 3");
    // The thumb section is exchanged in its old place, including the blank line that ends it in
    // the seed. The coil section keeps the user's 3 even though the seed has 8. Its last line gets
    // a break, and the index section, which the user lacks, follows it.
    ASSERT_TRUE(mergeSeedSections(&user, seed));
    EXPECT_TRUE(user.startsWith(QStringLiteral("[base_calibration]\nheading_trim_deg = 4\n[bone_lengths.thumb]\n"
                                               "mcp_to_pip = 40\npip_to_dip = 25\ndip_to_tip = 20\n\n"
                                               "[coil_geometry.thumb]\nalong_bone_mm = 3\n[bone_lengths.index]\n")));

    QString err;
    QString target;
    QString badSeed = seed;
    // One blank before the header is enough to make the seed incomplete, because the merge wants
    // headers in column 0. The message names the seed, not the target.
    badSeed.replace(QStringLiteral("[coil_tx_bias.ring]"), QStringLiteral(" [coil_tx_bias.ring]"));
    EXPECT_FALSE(mergeSeedSections(&target, badSeed, &err));
    EXPECT_EQ(err, QStringLiteral("种子缺少 [coil_tx_bias.ring]"));
    EXPECT_FALSE(mergeSeedSections(nullptr, seed, &err));
    EXPECT_EQ(err, QStringLiteral("text 为空"));
}
