// The main window over a real controller without gloves, offscreen, with
// temporary settings and scripted prompts: the developer password gate, the
// port list that must not overwrite configured ports, the recording refusals
// the bar must show, the output dialog refusing an unusable target, and the
// progress dialog of a playback session that opens slowly (its session.json a
// pipe the test holds shut, as a slow disk would).
#include "CapturePlaybackWidget.h"
#include "ConfigTab.h"
#include "CsvSessionWriter.h"
#include "HeldSessionJson.h"
#include "DeveloperPassword.h"
#include "orvelle_magsensor.h"
#include "RunPage.h"
#include "SettingsDialog.h"
#include "UserRow.h"
#include "VerticalRenderTabBar.h"
#include "WindowRig.h"
#include "Wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QDir>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QScreen>

namespace orv::uitest {
namespace {

// A fresh WindowRig per case keeps one stored password from leaking into the next. Case and spaces
// count: "secret1" and " Secret1" both fail against "Secret1", for a hashed and for a plain stored
// text. An empty stored value counts as no password set, so entering nothing does not match it.
TEST(DeveloperGate, passwordTable_opensOnlyForTheRightEntryAndSaysWhy)
{
    // The same hash serves the right, wrong case, leading space and cancel cases, so those four
    // differ only in how the prompt is answered.
    const QString hash = DeveloperPassword::hash(QStringLiteral("Secret1"), 1000);
    struct Case {
        const char* name;
        bool set;
        QString stored;
        bool ok;          // the password question was answered, not cancelled
        QString entered;
        bool opens;
        const char* message;   // part of the warning; empty: none
    } cases[] = {
        {"missing", false, {}, true, QStringLiteral("Secret1"), false, "未设置开发者密码"},
        {"empty", true, QString(), true, QString(), false, "未设置开发者密码"},
        {"right", true, hash, true, QStringLiteral("Secret1"), true, ""},
        {"wrong case", true, hash, true, QStringLiteral("secret1"), false, "密码错误"},
        {"leading space", true, hash, true, QStringLiteral(" Secret1"), false, "密码错误"},
        {"cancel", true, hash, false, QStringLiteral("Secret1"), false, ""},
        {"plain right", true, QStringLiteral("Secret1"), true, QStringLiteral("Secret1"), true, ""},
        {"plain leading space", true, QStringLiteral("Secret1"), true, QStringLiteral(" Secret1"), false, "密码错误"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WindowRig rig(QStringLiteral("gate"));
        {
            // QSettings saves pending changes when it is destroyed, so the inner block ends its
            // life before the window reads the key.
            QSettings s;
            if (c.set)
                s.setValue(QLatin1String(DeveloperPassword::kKey), c.stored);
        }
        // The answer must be queued before openDeveloperConfig, which takes it from the scripted
        // prompts while it runs.
        rig.prompts.passwords.push_back({c.ok, c.entered});
        rig.window->openDeveloperConfig();
        EXPECT_EQ(rig.window->developerDialog()->isVisible(), c.opens);
        // An empty message demands that no warning appears at all, which covers the two accepted
        // entries and the cancelled question.
        const QString message = QString::fromUtf8(c.message);
        if (message.isEmpty())
            EXPECT_FALSE(rig.shownContains(QStringLiteral("warning|")));
        else
            EXPECT_TRUE(rig.shownContains(message)) << qPrintable(rig.prompts.shown.join('\n'));
        // The password never reaches a message, nor (once accepted) the settings file.
        EXPECT_FALSE(rig.shownContains(QStringLiteral("Secret1")));
        // Read back through a new QSettings. In the "plain right" case the stored "Secret1" must
        // have been replaced by a hash that still matches the same password.
        const QString stored = QSettings().value(QLatin1String(DeveloperPassword::kKey)).toString();
        if (c.opens) {
            EXPECT_TRUE(DeveloperPassword::isHashText(stored));
            EXPECT_TRUE(DeveloperPassword::matches(stored, QStringLiteral("Secret1")));
            // Open already: a second press asks nothing.
            const qsizetype asked = rig.prompts.shown.size();
            // The dialog is still visible here and no second answer is queued, so an unchanged
            // length of the shown list proves that no question was put.
            rig.window->openDeveloperConfig();
            EXPECT_EQ(rig.prompts.shown.size(), asked);
            rig.window->developerDialog()->hide();
        } else if (c.set) {
            // A refusal or a cancel must not convert the stored text: "plain leading space" still
            // holds the plain "Secret1" afterwards, not a hash.
            EXPECT_EQ(stored, c.stored);
        }
    }
}

// Each string breaks the four-part form in one place: a count that is no number, a huge count, a
// third part with characters outside Base64, and a missing fourth part. The huge count matters
// because PBKDF2 work grows with it, so computing first and comparing later would stall the
// caller.
TEST(DeveloperGate, malformedOrHugeStoredHash_isRefusedWithoutRunning)
{
    for (const char* stored : {"pbkdf2-sha256$abc$AAAA$AAAA", "pbkdf2-sha256$999999999$AAAA$AAAA",
                               "pbkdf2-sha256$1000$!!$AAAA", "pbkdf2-sha256$1000$AAAA"}) {
        EXPECT_FALSE(DeveloperPassword::matches(QString::fromLatin1(stored), QStringLiteral("x"))) << stored;
    }
}

// Runs the command line tool as a separate process and then checks its file with the program's own
// DeveloperPassword code, so the two must agree on file name, key, hash format and text encoding.
TEST(DeveloperGate, passwordToolWritesTheHashTheProgramReads)
{
    QTemporaryDir config;
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // On Unix QSettings takes its folder from XDG_CONFIG_HOME. Setting it in the child's
    // environment alone sends the tool's file to the temporary folder and leaves this process's
    // settings where they are.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    tool.setProcessEnvironment(env);
    QString bin = qEnvironmentVariable("ORV_BIN_DIR");
    // Without ORV_BIN_DIR the tool is looked for relative to the test executable, two folders up
    // and then in bin, so moving either one in the build tree breaks this fallback.
    if (bin.isEmpty())
        bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../../bin");
    tool.start(bin + QStringLiteral("/orvelle-devpass"),
               {QStringLiteral("set"), QStringLiteral("--iterations"), QStringLiteral("1000")});
    ASSERT_TRUE(tool.waitForStarted(5000)) << qPrintable(tool.errorString());
    // The newline ends the entry and is not part of the password, as the check below accepts the
    // text without it. The non-ASCII letter makes the tool and the program agree on how input
    // bytes become text.
    tool.write("Tür auf 7\n");
    // Closing the channel gives the tool end of input, so it cannot wait for more text.
    tool.closeWriteChannel();
    ASSERT_TRUE(tool.waitForFinished(10000));
    ASSERT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().constData();
    const QString file = config.path() + QStringLiteral("/Velantro/new_orvelle.conf");
    // Opened by explicit path, because a default QSettings in this process would look in its own
    // folder and not in the child's.
    QSettings settings(file, QSettings::IniFormat);
    const QString stored = settings.value(QLatin1String(DeveloperPassword::kKey)).toString();
    EXPECT_TRUE(DeveloperPassword::isHashText(stored)) << qPrintable(stored);
    EXPECT_EQ(DeveloperPassword::check(settings, QStringLiteral("Tür auf 7")), DevPasswordCheck::Accepted);
    // One trailing space is enough to be wrong, so neither the tool nor the check may trim the
    // text.
    EXPECT_EQ(DeveloperPassword::check(settings, QStringLiteral("Tür auf 7 ")), DevPasswordCheck::Wrong);
    QFile raw(file);
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    const QByteArray bytes = raw.readAll();
    EXPECT_TRUE(bytes.contains("pbkdf2-sha256$1000$"));
    // Searches the raw bytes for the ASCII part alone, so the result does not depend on how the
    // file would encode the "ü".
    EXPECT_FALSE(bytes.contains("auf 7"));
    // The mask keeps the read bits of group and others; an empty result means that neither may
    // read the hash.
    EXPECT_EQ(QFile(file).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
}

// port1 is the left glove's port and port2 the right one's. Refilling a combo box changes its
// current text without any user action, and such a change must not reach the controller as if it
// were a choice.
TEST(RunPagePorts, emptyOrShortPortList_keepsTheConfiguredPorts)
{
    WindowRig rig(QStringLiteral("ports"));
    AppController& c = *rig.controller;
    c.setHandTopology(1);
    c.setLeftPort(QStringLiteral("/dev/glove-a"));
    c.setRightPort(QStringLiteral("/dev/glove-b"));
    RunPage* page = rig.window->runPage();
    page->setPorts({});
    EXPECT_EQ(c.state().port1, QStringLiteral("/dev/glove-a"));
    EXPECT_EQ(c.state().port2, QStringLiteral("/dev/glove-b"));
    // With one port listed, the right combo has no entry for its configured port, yet it must go
    // on showing that port and not jump to /dev/glove-a.
    page->setPorts({QStringLiteral("/dev/glove-a")});   // the right glove unplugged
    EXPECT_EQ(c.state().port2, QStringLiteral("/dev/glove-b"));
    EXPECT_EQ(page->port2Combo()->currentText(), QStringLiteral("/dev/glove-b"));
    // The saved setting is checked besides the state, since a lost value there would show up at
    // the next start.
    EXPECT_EQ(QSettings().value(QStringLiteral("connection/right_port")).toString(), QStringLiteral("/dev/glove-b"));
    // A user's choice still goes to the controller.
    page->setPorts({QStringLiteral("/dev/glove-a"), QStringLiteral("/dev/glove-c")});
    page->port2Combo()->setCurrentText(QStringLiteral("/dev/glove-c"));
    EXPECT_EQ(c.state().port2, QStringLiteral("/dev/glove-c"));

    // Nothing configured: the first port is taken and told.
    c.setLeftPort(QString());
    // The same list left port1 alone a moment ago; it is the empty left port that now lets
    // /dev/glove-a in.
    page->setPorts({QStringLiteral("/dev/glove-a"), QStringLiteral("/dev/glove-c")});
    EXPECT_EQ(c.state().port1, QStringLiteral("/dev/glove-a"));
}

// Walks the start button through refused login, login and logout. One button does both: the click
// after "bad/name" fails, the click with "tester" logs in, and the next click logs out.
TEST(RunPageLogin, startButton_saysWhyItIsDisabledUntilLogin)
{
    WindowRig rig(QStringLiteral("login"));
    RunPage* page = rig.window->runPage();
    EXPECT_FALSE(page->startButton()->isEnabled());
    EXPECT_EQ(page->startButton()->toolTip(), QStringLiteral("请先登录"));
    page->userRow()->userCombo()->setEditText(QStringLiteral("bad/name"));
    page->userRow()->loginButton()->click();
    EXPECT_FALSE(page->startButton()->isEnabled());
    const QString error = page->userRow()->statusLabel()->text();
    EXPECT_FALSE(error.isEmpty());
    // The refusal must read differently from the plain logged-out text, or the user could not tell
    // that the attempt failed.
    EXPECT_NE(error, QStringLiteral("未登录"));
    rig.controller->setHandTopology(1);   // a state change keeps the error visible
    EXPECT_EQ(page->userRow()->statusLabel()->text(), error);
    page->userRow()->userCombo()->setEditText(QStringLiteral("tester"));
    page->userRow()->loginButton()->click();
    EXPECT_TRUE(page->startButton()->isEnabled());
    EXPECT_TRUE(page->startButton()->toolTip().isEmpty());
    EXPECT_EQ(page->userRow()->statusLabel()->text(), QStringLiteral("登录成功：tester"));
    // The name is locked while logged in, so the field cannot drift from the user who is really
    // logged in.
    EXPECT_FALSE(page->userRow()->userCombo()->isEnabled());
    page->userRow()->loginButton()->click();
    EXPECT_EQ(page->userRow()->statusLabel()->text(), QStringLiteral("未登录"));

    // Deleting the typed user clears the field; logged in, deletion is refused.
    page->userRow()->userCombo()->setEditText(QStringLiteral("tester"));
    page->userRow()->deleteUser(QStringLiteral("tester"));
    EXPECT_TRUE(rig.shownContains(QStringLiteral("将删除用户「tester」的全部标定数据，无法恢复。")));
    EXPECT_EQ(page->userRow()->userCombo()->currentText(), QString());
    // An empty field alone would not show that the user is gone. findText gives -1 when no entry
    // matches, so the name must have left the drop-down list too.
    EXPECT_EQ(page->userRow()->userCombo()->findText(QStringLiteral("tester")), -1);
}

// Covers two refusals at different depths: an empty folder setting, answered with a request to
// configure one, and a folder that fails once the recorder tries to use it. Both must leave the
// bar looking as if recording had never started.
TEST(RecordingRefusal, noFolderOrUnusableFolder_barReturnsToOffAndSaysSo)
{
    WindowRig rig(QStringLiteral("record"));
    CapturePlaybackWidget* bar = rig.window->transportBar();
    // The lookup goes by object name, so that name is part of what this test relies on.
    auto* record = bar->findChild<QPushButton*>(QStringLiteral("recordButton"));
    OutputSettings s = rig.controller->outputSettings();
    s.storageDirectory.clear();
    rig.controller->applyOutputSettings(s);
    record->click();
    EXPECT_TRUE(rig.shownContains(QStringLiteral("请先在设置中配置存储目录。")));
    // A click on a checkable button checks it first, so the refusal has to uncheck it again;
    // otherwise the bar would show a recording that does not exist.
    EXPECT_FALSE(record->isChecked());
    EXPECT_EQ(bar->statusText(), QStringLiteral("状态: 空闲"));

    // A folder that cannot be made (a file is in the way): refused by the recorder.
    QTemporaryDir tmp;
    QFile blocker(tmp.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A path below a regular file cannot be created whatever rights the user has, so this fails
    // for root too, which a read-only folder would not.
    s.storageDirectory = tmp.path() + QStringLiteral("/blocker/sub");
    rig.controller->applyOutputSettings(s);
    // Emptied so that the message of the first refusal cannot satisfy the checks of the second.
    rig.prompts.shown.clear();
    record->click();
    // The failure comes from another thread, so the event loop has to run before the controller
    // and the bar can react to it.
    testsupport::spinFor(300);
    EXPECT_FALSE(rig.controller->state().recording);
    EXPECT_FALSE(record->isChecked());
    EXPECT_EQ(bar->statusText(), QStringLiteral("状态: 空闲"));
    // The recorder fails on its writer thread: the take ends by itself.
    EXPECT_TRUE(rig.shownContains(QStringLiteral("warning|录制|录制已中止"))) << qPrintable(rig.prompts.shown.join(QLatin1Char(10)));
}

// A session of two-hand rows written by the recorder's own writer.
QString writeSession(const QString& dir, int rows)
{
    // The checks in this helper are EXPECTs because GoogleTest's ASSERT macros return without a
    // value and do not compile in a function that returns one.
    CsvSessionWriter w;
    QString error;
    EXPECT_TRUE(w.openInFolder(dir, &error)) << qPrintable(error);
    for (int i = 0; i < rows; ++i) {
        CsvRow row;
        // Rows are 8333333 ns apart, about 120 per second, starting at one second. For 200 rows
        // the last is 199 steps on, so the session lasts about 1.66 s. The cast keeps the product
        // in 64 bits for larger row counts.
        row.timestampNs = 1000000000ull + quint64(i) * 8333333ull;
        row.frameIndex = i;
        row.flags = 3;
        // The left value cycles from 0.01 to 0.07 and starts over at i = 7, so neighbouring rows
        // differ, while the right value stays fixed.
        row.left[0].pos[0] = 0.01f * float(i % 7 + 1);
        row.right[0].pos[1] = 0.02f;
        w.writeRow(row);
    }
    EXPECT_TRUE(w.close(&error)) << qPrintable(error);
    return dir;
}

void saveShot(QWidget* w, const QString& name)
{
    // With the variable unset or empty the function returns here, so an ordinary run writes no
    // pictures.
    const QString dir = qEnvironmentVariable("ORV_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    w->grab().save(QDir(dir).filePath(name + QStringLiteral(".png")));
    // Under a display also the dialog over its window, as a user sees it.
    QWidget* top = w->parentWidget() ? w->parentWidget()->window() : nullptr;
    // Grabbing the screen needs a real display, so this part is limited to the xcb platform. A
    // widget without a parent has no window to show behind it and is skipped as well.
    if (top && QGuiApplication::platformName() == QLatin1String("xcb") && w->screen()) {
        // Gives the window system time to put both windows on the screen, since grabWindow copies
        // what is displayed there at that moment.
        testsupport::spinFor(200);
        // The union of both frames keeps the whole dialog in the picture even where it reaches
        // past its parent.
        const QRect r = top->frameGeometry().united(w->frameGeometry());
        w->screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height())
            .save(QDir(dir).filePath(name + QStringLiteral("_window.png")));
    }
}

// The test runs once for each way to cancel. The held session.json keeps the open pending for as
// long as the test needs, so every state in between can be checked without a race.
TEST(PlaybackOpen, slowOpen_showsTheProgressDialogAndCancelReturnsToLive)
{
    for (const bool byEscape : {false, true}) {
        SCOPED_TRACE(byEscape ? "escape" : "cancel button");
        WindowRig rig(QStringLiteral("slowopen"));
        QTemporaryDir tmp;
        const QString dir = writeSession(tmp.path(), 200);
        // Must come after writeSession, which writes the real session, and before the open, which
        // would otherwise finish at once.
        testsupport::HeldSessionJson held(dir);
        ASSERT_TRUE(held.made);
        // Attached before the open starts, so no log line of this session can be missed.
        QSignalSpy log(rig.controller.get(), &AppController::logMessage);
        rig.prompts.directories.push_back(dir);
        rig.window->openPlaybackSession();
        auto* dlg = rig.window->findChild<QProgressDialog*>(QStringLiteral("playbackOpenProgress"));
        ASSERT_NE(dlg, nullptr);
        EXPECT_FALSE(dlg->isVisible());   // not before the short delay
        EXPECT_TRUE(rig.controller->isPlaybackOpening());
        EXPECT_TRUE(rig.controller->isPlaybackActive());   // the gate is shut while it opens, as always

        // The window stays live while the open waits.
        ASSERT_TRUE(testsupport::waitUntil([dlg] { return dlg->isVisible(); }, 5000));
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("回放"));
        EXPECT_EQ(dlg->labelText(), QStringLiteral("正在打开回放会话…"));
        EXPECT_EQ(dlg->windowModality(), Qt::WindowModal);
        auto* cancel = dlg->findChild<QPushButton*>(QStringLiteral("cancelButton"));
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
        if (!byEscape)
            saveShot(dlg, QStringLiteral("playback_open_progress"));
        // The modal dialog keeps user input from the window, so the method is called directly to
        // reach its own guard. The directory question must not be asked again, hence the count of
        // one below.
        rig.window->openPlaybackSession();   // a second open is not started meanwhile
        EXPECT_EQ(rig.prompts.shown.count(QStringLiteral("directory|选择回放会话目录（CSV）")), 1);

        if (byEscape)
            QTest::keyClick(dlg, Qt::Key_Escape);
        else
            cancel->click();
        // The file is still held at this point, so the dialog must close on the cancel itself and
        // not wait for the open to end.
        EXPECT_FALSE(dlg->isVisible());
        // The pending read can go on only once the pipe is released; until then the controller may
        // still count as opening.
        ASSERT_TRUE(held.release());
        ASSERT_TRUE(testsupport::waitUntil([&rig] { return !rig.controller->isPlaybackOpening(); }, 10000));
        const AppState st = rig.controller->state();
        EXPECT_FALSE(st.playbackOpen);
        // The session has 200 rows and its file is now readable, so a late result could still
        // arrive. It must be dropped and not appear as an open session.
        EXPECT_EQ(st.playbackCount, 0);
        EXPECT_FALSE(rig.controller->isPlaybackActive());
        // Checked a second time because the late end of the open must not bring the dialog back.
        EXPECT_FALSE(dlg->isVisible());
        bool logged = false;
        // Other lines may be logged as well, so the whole list is searched for the cancel message
        // with this session's path.
        for (const QList<QVariant>& args : log) {
            logged = logged
                || args.at(0).toString()
                    == QStringLiteral("已取消打开回放会话:\n%1").arg(QDir::toNativeSeparators(dir));
        }
        EXPECT_TRUE(logged);
        EXPECT_FALSE(rig.shownContains(QStringLiteral("warning|")));   // a cancel is no failure
        EXPECT_EQ(rig.window->transportBar()->statusText(), QStringLiteral("状态: 空闲"));
    }
}

TEST(PlaybackOpen, shortSession_opensWithoutShowingTheDialogAndPlays)
{
    WindowRig rig(QStringLiteral("quickopen"));
    QTemporaryDir tmp;
    const QString dir = writeSession(tmp.path(), 200);
    rig.prompts.directories.push_back(dir);
    rig.window->openPlaybackSession();
    auto* dlg = rig.window->findChild<QProgressDialog*>(QStringLiteral("playbackOpenProgress"));
    ASSERT_NE(dlg, nullptr);
    // Counts Show events, because a dialog that flashed up briefly would be hidden again by the
    // time isVisible is asked. Returning false lets each event go on to the dialog.
    struct ShowCounter : QObject {
        int shows = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            shows += e->type() == QEvent::Show;
            return false;
        }
    } counter;
    dlg->installEventFilter(&counter);
    ASSERT_TRUE(testsupport::waitUntil([&rig] { return rig.controller->state().playbackOpen; }, 5000));
    EXPECT_EQ(rig.controller->state().playbackCount, 200);
    EXPECT_TRUE(rig.controller->isPlaybackActive());
    EXPECT_TRUE(rig.window->transportBar()->isVisible());
    // Nothing here presses play: an opened session must start by itself.
    ASSERT_TRUE(testsupport::waitUntil([&rig] { return rig.controller->state().playbackPlaying; }, 5000));
    testsupport::spinFor(400);   // past the delay: the finished open leaves it hidden
    EXPECT_EQ(counter.shows, 0);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(rig.shownContains(QStringLiteral("warning|")));

    // A folder that is no session still says why in a warning.
    rig.controller->exitPlayback();
    rig.prompts.directories.push_back(tmp.path() + QStringLiteral("/missing"));
    rig.window->openPlaybackSession();
    ASSERT_TRUE(testsupport::waitUntil([&rig] { return !rig.controller->isPlaybackOpening(); }, 5000));
    EXPECT_TRUE(rig.shownContains(QStringLiteral("warning|回放|会话目录不存在: ")))
        << qPrintable(rig.prompts.shown.join(QLatin1Char(10)));
    EXPECT_FALSE(rig.controller->isPlaybackActive());
}

// Goes from a valid default target through a bad address and a bad port back to a valid pair. The
// send button must follow the validity of the target at each stage.
TEST(OutputDialog, targetThatIsNoAddressNorHost_isRefusedWithAClearLine)
{
    WindowRig rig(QStringLiteral("target"));
    rig.controller->requestSettings();
    SettingsDialog* d = rig.window->settingsDialog();
    ASSERT_TRUE(d->isVisible());
    EXPECT_TRUE(d->sendButton()->isEnabled());
    EXPECT_TRUE(d->statusLineText().startsWith(QStringLiteral("已配置: 线圈位姿 + 磁源IMU (VKRT v2) · 120 Hz · 127.0.0.1:15001")));
    d->addressEdit()->setText(QStringLiteral("not a host"));
    // The verdict on text that is no numeric address may take time, so the test waits for the
    // status line to change.
    ASSERT_TRUE(testsupport::waitUntil([d] { return d->statusLineText().contains(QStringLiteral("目标地址无效")); }, 10000))
        << qPrintable(d->statusLineText());
    EXPECT_FALSE(d->sendButton()->isEnabled());
    emit d->toggleUdpSendRequested();   // even a direct request does not switch sending on
    EXPECT_FALSE(rig.controller->outputSettings().udpEnabled);
    d->portEdit()->setText(QStringLiteral("abc"));
    EXPECT_EQ(d->statusLineText(), QStringLiteral("未设置有效 IP/端口"));
    // "abc" must not leave the earlier port 15001 in the settings; the stored value reads as 0,
    // which is no usable port.
    EXPECT_EQ(QSettings().value(QStringLiteral("output/udp_target_port")).toInt(), 0);
    d->addressEdit()->setText(QStringLiteral("127.0.0.1"));
    d->portEdit()->setText(QStringLiteral("15002"));
    // A numeric address needs no name lookup, so the button is expected to be enabled at once,
    // without a wait.
    EXPECT_TRUE(d->sendButton()->isEnabled());
    d->sendButton()->click();
    EXPECT_TRUE(rig.controller->outputSettings().udpEnabled);
    EXPECT_EQ(rig.controller->outputSettings().targetPort, 15002);
    EXPECT_EQ(d->sendButton()->text(), QStringLiteral("停止发送"));
    // The target is locked while sending, so the address shown stays the one in use; the next
    // click on the same button stops sending.
    EXPECT_FALSE(d->addressEdit()->isEnabled());
    d->sendButton()->click();
    EXPECT_FALSE(rig.controller->outputSettings().udpEnabled);
}

TEST(OutputDialog, picoModeWithdrawnOrStoredWithoutData_fallsBackToTheFirstMode)
{
    // This test builds the dialog without a WindowRig, so it has to ask for fresh settings itself
    // before the first QSettings access.
    testsupport::IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("pico_mode"));
    // Stored before the dialog exists, because the dialog takes its starting mode from the
    // settings as it is built.
    QSettings().setValue(QStringLiteral("output/udp_mode"), 2);
    SettingsDialog d;
    EXPECT_EQ(d.modeCombo()->currentData().toInt(), 0);
    // Falling back at start changes the display alone. The stored 2 survives, so the user's choice
    // is not lost because the mode is not available yet.
    EXPECT_EQ(QSettings().value(QStringLiteral("output/udp_mode")).toInt(), 2);   // untouched

    d.setPicoModeAvailable(true);
    // Looked up by its data value, as the position of the item in the list need not be 2.
    d.modeCombo()->setCurrentIndex(d.modeCombo()->findData(2));
    ASSERT_EQ(d.modeCombo()->currentData().toInt(), 2);
    // Puts a foreign text in the status line, so that the check after the withdrawal can tell that
    // the line was written anew.
    d.setStatus(QStringLiteral("外部状态"), 3);
    EXPECT_EQ(d.statusLineText(), QStringLiteral("外部状态"));
    // Created after the setup steps, so the count of one belongs to the withdrawal alone: the
    // fallback must tell its listeners once, not once per changed widget.
    QSignalSpy changed(&d, &SettingsDialog::settingsChanged);
    d.setPicoModeAvailable(false);
    EXPECT_EQ(d.modeCombo()->currentData().toInt(), 0);
    // Unlike the fallback at start, losing a mode that was selected is saved: the stored 2 becomes
    // 0.
    EXPECT_EQ(QSettings().value(QStringLiteral("output/udp_mode")).toInt(), 0);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(d.statusLineText().startsWith(QStringLiteral("已配置: 线圈位姿 + 磁源IMU (VKRT v2)")));

    // A rate outside the presets: no item, the bare number; a format change keeps a status set from outside.
    OutputSettings o = d.collectSettings();
    o.sendHz = 150;
    d.loadSettings(o);
    EXPECT_EQ(d.rateCombo()->currentIndex(), -1);
    EXPECT_EQ(d.rateCombo()->currentText(), QStringLiteral("150"));
    // With no item selected the rate has to come back from the shown text, so 150 survives a load
    // and a collect unchanged.
    EXPECT_EQ(d.collectSettings().sendHz, 150);
    d.setStatus(QStringLiteral("外部状态"), 3);
    d.formatCombo()->setCurrentIndex(1);
    EXPECT_EQ(d.statusLineText(), QStringLiteral("外部状态"));
    EXPECT_EQ(QSettings().value(QStringLiteral("output/record_file_format")).toInt(), 1);
}

// Starts with motorGlitch on and staticResidual off, the opposite of what a careless overwrite by
// the sensitivity choice would be likely to leave, so each effect can be seen.
TEST(ConfigTab, sensitivityAndExclusiveFollow_reachTheControllerAsChosen)
{
    WindowRig rig(QStringLiteral("config"));
    AppController& c = *rig.controller;
    ConfigTab* tab = rig.window->runPage()->configTab();
    MagInterfOptions o = c.magInterfOptions();
    o.motorGlitch = true;
    o.staticResidual = false;
    c.setMagInterfOptions(o);
    // QComboBox sends activated for a user's pick and not for setCurrentIndex, so the test emits
    // the signal itself to stand for the user.
    emit tab->sensitivityCombo()->activated(1);   // "较强"
    EXPECT_TRUE(c.magInterfOptions().positionJump);
    EXPECT_TRUE(c.magInterfOptions().attitudeVsVqf);
    EXPECT_TRUE(c.magInterfOptions().staticResidual);
    emit tab->sensitivityCombo()->activated(0);   // "正常"
    EXPECT_FALSE(c.magInterfOptions().positionJump);
    EXPECT_FALSE(c.magInterfOptions().attitudeVsVqf);
    EXPECT_TRUE(c.magInterfOptions().motorGlitch);   // never touched

    tab->wristRotationBox()->setChecked(true);
    EXPECT_TRUE(c.state().wristRotationFromForearm);
    // The two follow options exclude each other: turning this one on must clear the other in the
    // controller's state and also uncheck its box.
    tab->ahrsFollowBox()->setChecked(true);
    EXPECT_TRUE(c.state().ahrsFollow);
    EXPECT_FALSE(c.state().wristRotationFromForearm);
    EXPECT_FALSE(tab->wristRotationBox()->isChecked());

    // A state that moves a slider does not call the setter back, but the label follows.
    AppState s = c.state();
    // Only the local copy is changed. If applyState passed the slider's move on to the controller,
    // its own value would become 12 and not stay 0.
    s.capsuleThicknessPct[2] = 12;
    tab->applyState(s);
    EXPECT_EQ(tab->capsuleLabel(2)->text(), QStringLiteral("12%"));
    EXPECT_EQ(c.state().capsuleThicknessPct[2], 0);
    tab->magDisturbBox()->setChecked(false);
    EXPECT_FALSE(tab->sensitivityCombo()->isEnabled());
}

TEST(RenderTabs, bodyModeAddsOneBodyTabAndLeavingItReturnsToTheControllersPage)
{
    WindowRig rig(QStringLiteral("tabs"));
    AppController& c = *rig.controller;
    VerticalRenderTabBar* tabs = rig.window->renderTabs();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("传\n感\n器"));
    emit c.bodyIkModeChanged(true);
    // The repeated signal must not add a second body tab, so the count goes from 2 to 3 and no
    // further.
    emit c.bodyIkModeChanged(true);
    ASSERT_EQ(tabs->count(), 3);
    EXPECT_EQ(tabs->tabData(tabs->currentIndex()).toString(), QStringLiteral("body"));
    emit c.bodyIkModeChanged(false);
    ASSERT_EQ(tabs->count(), 2);
    // The signals were emitted by hand, so the selection must come from the page the controller
    // holds and not from whichever tab is left next to the removed one.
    EXPECT_EQ(tabs->tabData(tabs->currentIndex()).toString(), c.state().page);
    // A user's pick goes to the controller; a page no tab carries selects the hand models.
    tabs->setCurrentIndex(0);
    EXPECT_EQ(c.state().page, QStringLiteral("raw"));
    // The body tab is gone by now, so "body" is treated like an unknown name and gives index 1.
    EXPECT_EQ(renderTabIndexForPage(QStringLiteral("body"), tabs), 1);
    EXPECT_EQ(renderTabIndexForPage(QStringLiteral("nothing"), tabs), 1);
    // An angle of -120 is one wheel step down, which moves a plain QTabBar to the next tab.
    // Starting from tab 0 there is a next tab, so a wheel that still worked would show.
    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(tabs, &wheel);
    EXPECT_EQ(tabs->currentIndex(), 0);
}

TEST(RunLog, loginOutcomes_stayInTheStatusRowNotTheLog)
{
    WindowRig rig(QStringLiteral("log"));
    RunPage* page = rig.window->runPage();
    // Cleared first, since lines from building the window would spoil the exact comparisons below.
    page->runLog()->clear();
    // The filter has to catch a phrase at the start of a line as well as one further in, as in the
    // fourth entry.
    for (const char* line : {"已登录：tester", "登录失败: x", "请先登录", "用户 已登录用户 a", "已退出登录"})
        page->appendLog(QString::fromUtf8(line));
    EXPECT_TRUE(page->runLog()->toPlainText().isEmpty());
    page->appendLog(QStringLiteral("用户已登录"));   // "已登录" after the first character, no filtered phrase
    page->appendLog(QStringLiteral("<b>不是粗体</b>"));
    // The exact text shows three things: the filtered lines left no blank lines behind, the order
    // is kept, and the tags appear as typed instead of being read as markup.
    EXPECT_EQ(page->runLog()->toPlainText(), QStringLiteral("用户已登录\n<b>不是粗体</b>"));
}

} // namespace
} // namespace orv::uitest

// Widgets need a QApplication, which GoogleTest's stock main does not create, so the program has
// its own. The result of runUiTests becomes the exit code that a test runner sees.
int main(int argc, char** argv)
{
    return orv::uitest::runUiTests(argc, argv);
}
