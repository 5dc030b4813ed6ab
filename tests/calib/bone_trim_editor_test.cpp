// Drives the bone-length and heading-trim editor on its own, with a session
// manager that has no gloves: profiles are written into a temporary data root
// and read back, the trim's debounce runs on the test's event loop.
#include "BoneTrimEditor.h"

#include "CalibrationText.h"
#include "DataPaths.h"
#include "HandId.h"
#include "ProfileStore.h"
#include "SessionManager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace orv;

namespace {

QString uniqueUser(const char* base)
{
    static int n = 0;
    return QStringLiteral("%1_%2").arg(QLatin1String(base)).arg(++n);
}

double storedTrim(const QString& user, HandId hand)
{
    QString text;
    double trim = std::numeric_limits<double>::quiet_NaN();
    if (!loadProfileText(profilePath(hand, user), &text) || !readHeadingTrimDeg(text, &trim))
        return std::numeric_limits<double>::quiet_NaN();
    return trim;
}

void spinFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct Editor {
    QStringList logs;
    SessionManager sessions{[this](const QString& l) { logs << l; }};
    BoneTrimEditor editor{sessions, [this](const QString& l) { logs << l; }};
};

} // namespace

// A pending save is written by the quiet time or by a flush, dropped by a
// cancel, and always for the user it was made for.
TEST(BoneTrimEditor, pendingTrimSaveTable)
{
    struct Case {
        const char* name;
        void (*act)(BoneTrimEditor&);
        bool writtenAtOnce;
        bool writtenLater;
    } cases[] = {
        {"quietTime", [](BoneTrimEditor&) {}, false, true},
        {"flush", [](BoneTrimEditor& e) { e.flushHeadingSaves(); }, true, true},
        {"cancel", [](BoneTrimEditor& e) { e.cancelHeadingSave(0); }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor e;
        const QString user = uniqueUser(c.name);
        e.editor.setUser(user);
        e.editor.loadBaselines();
        e.editor.setHeadingTrimDeg(0, 2.5);
        e.editor.setHeadingTrimDeg(0, 6.5);
        c.act(e.editor);
        EXPECT_EQ(c.writtenAtOnce, storedTrim(user, Left) == 6.5);
        // A later user does not receive the earlier one's save.
        e.editor.setUser(uniqueUser("other"));
        spinFor(BoneTrimEditor::kHeadingSaveDelayMs * 2);
        EXPECT_EQ(c.writtenLater, storedTrim(user, Left) == 6.5) << e.logs.join(" | ").toStdString();
        EXPECT_TRUE(std::isnan(storedTrim(user, Right)));
    }
}

TEST(BoneTrimEditor, applyWithoutStreamingHand_writesLengthsAndTrimInOneWrite)
{
    Editor e;
    const QString user = uniqueUser("apply");
    e.editor.setUser(user);
    e.editor.loadBaselines();
    BoneLengths edited = e.editor.editedBoneLengths(1);
    edited.mm[3][1] += 1.5;
    e.editor.setEditedBoneLengths(1, edited);
    e.editor.setHeadingTrimDeg(1, -4.0);
    QString error;
    ASSERT_TRUE(e.editor.applyBoneLengths(1, &error)) << error.toStdString();
    EXPECT_DOUBLE_EQ(-4.0, storedTrim(user, Right)) << "before the quiet time";
    EXPECT_TRUE(e.logs.contains(QStringLiteral("[骨长] 该手未在跑，下次开流时会用新档案")));

    // Read back by a fresh editor.
    Editor again;
    again.editor.setUser(user);
    again.editor.loadBaselines();
    BoneLengths baseline;
    ASSERT_TRUE(again.editor.baselineBoneLengths(1, &baseline));
    EXPECT_NEAR(edited.mm[3][1], baseline.mm[3][1], 5e-4);
    EXPECT_DOUBLE_EQ(-4.0, again.editor.headingTrimDeg(1));
    EXPECT_DOUBLE_EQ(0.0, again.editor.headingTrimDeg(0));
}

TEST(BoneTrimEditor, nobodyLoggedIn_refusesEveryWrite)
{
    Editor e;
    e.editor.loadBaselines();
    BoneLengths out;
    EXPECT_TRUE(e.editor.baselineBoneLengths(0, &out)) << "the factory seed";
    QString error;
    EXPECT_FALSE(e.editor.applyBoneLengths(0, &error));
    EXPECT_EQ(QStringLiteral("请先登录用户"), error);
    error.clear();
    EXPECT_FALSE(e.editor.restoreDefaultCalibration(1, &error));
    EXPECT_EQ(QStringLiteral("请先登录用户"), error);
    error.clear();
    EXPECT_FALSE(e.editor.saveHeadingTrim(0, &error));
    EXPECT_EQ(QStringLiteral("请先登录用户"), error);
}

int main(int argc, char** argv)
{
    QTemporaryDir root;
    qputenv("ORVELLE_DATA_ROOT", (root.path() + QStringLiteral("/data")).toUtf8());
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
