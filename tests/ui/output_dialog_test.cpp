// The output dialog over a real controller without gloves, offscreen: a rate
// typed, completed or chosen from the list is the rate the controller applies,
// logs and shows again when the dialog reopens; a typed port is applied and
// logged once, when its editing ends.
#include "OutputCoordinator.h"
#include "SettingsDialog.h"
#include "WindowRig.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QSettings>
#include <QTest>

namespace orv::uitest {
namespace {

// The controller's "出口设置" lines, the only ones the dialog's edits make.
QStringList settingsLines(const QStringList& logs)
{
    QStringList out;
    for (const QString& l : logs) {
        if (l.startsWith(QStringLiteral("出口设置")))
            out << l;
    }
    return out;
}

void chooseFromList(QComboBox* combo, int row)
{
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    const QRect r = view->visualRect(combo->model()->index(row, 0));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, r.center());
    QCoreApplication::processEvents();
}

TEST(OutputDialogRate, whatTheFieldShowsIsSentLoggedAndShownAgain)
{
    QStringList logs;   // outlives the rig, which still logs while it goes
    WindowRig rig(QStringLiteral("dialog_rate"));
    QObject::connect(rig.controller.get(), &AppController::logMessage, [&logs](const QString& l) { logs << l; });
    enum class Act { TypeAndEnter, CompleteAndEnter, TypeThenChoose };
    struct Case { const char* what; int startPreset; Act act; const char* text; int rate; const char* shownAfter; };
    const Case cases[] = {
        {"240 typed over the 120 preset", 120, Act::TypeAndEnter, "240", 240, "240 Hz"},
        {"150 typed over the 200 preset", 200, Act::TypeAndEnter, "150", 150, "150"},
        {"240 completed to 240 Hz over the 120 preset", 120, Act::CompleteAndEnter, "240 Hz", 240, "240 Hz"},
        {"90 typed, then 240 chosen from the list", 120, Act::TypeThenChoose, "90", 240, "240 Hz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        rig.controller->requestSettings();
        SettingsDialog* d = rig.window->settingsDialog();
        ASSERT_TRUE(d->isVisible());
        d->navigation()->setCurrentRow(2);
        QComboBox* rate = d->rateCombo();
        rate->setCurrentIndex(rate->findData(c.startPreset));
        ASSERT_EQ(rig.controller->outputSettings().sendHz, c.startPreset);
        logs.clear();

        rate->lineEdit()->setFocus();
        rate->lineEdit()->selectAll();
        if (c.act == Act::CompleteAndEnter) {
            // What the inline completion does: the typed digits, then the
            // item's whole text written into the field.
            QTest::keyClicks(rate->lineEdit(), QString::fromLatin1(c.text).left(3));
            rate->setEditText(QString::fromLatin1(c.text));
            QTest::keyClick(rate->lineEdit(), Qt::Key_Return);
        } else {
            QTest::keyClicks(rate->lineEdit(), QString::fromLatin1(c.text));
            if (c.act == Act::TypeAndEnter)
                QTest::keyClick(rate->lineEdit(), Qt::Key_Return);
            else
                chooseFromList(rate, rate->findData(c.rate));
        }
        QCoreApplication::processEvents();

        EXPECT_EQ(rate->currentText().toStdString(), c.shownAfter);
        EXPECT_EQ(rig.controller->outputSettings().sendHz, c.rate);
        EXPECT_EQ(rig.controller->outputCoordinator().rateHz(), c.rate);
        const QStringList lines = settingsLines(logs);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().contains(QStringLiteral(" %1Hz ").arg(c.rate))) << qPrintable(lines.last());

        d->hide();
        rig.controller->requestSettings();   // reopened: filled from the controller
        EXPECT_EQ(rate->currentText().toStdString(), c.shownAfter);
        EXPECT_EQ(d->collectSettings().sendHz, c.rate);
        EXPECT_EQ(rig.controller->outputSettings().sendHz, c.rate) << qPrintable(logs.join('\n'));
        d->hide();
    }
}

TEST(OutputDialogPort, typedPort_isStoredAsTypedButAppliedAndLoggedOnceWhenEditingEnds)
{
    QStringList logs;
    WindowRig rig(QStringLiteral("dialog_port"));
    QObject::connect(rig.controller.get(), &AppController::logMessage, [&logs](const QString& l) { logs << l; });
    rig.controller->requestSettings();
    SettingsDialog* d = rig.window->settingsDialog();
    d->navigation()->setCurrentRow(2);
    QLineEdit* port = d->portEdit();
    logs.clear();

    port->setFocus();
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("15002"));
    EXPECT_TRUE(settingsLines(logs).isEmpty()) << qPrintable(logs.join(QLatin1Char('\n')));
    EXPECT_EQ(QSettings().value(QStringLiteral("output/udp_target_port")).toInt(), 15002);
    EXPECT_TRUE(d->statusLineText().endsWith(QStringLiteral("127.0.0.1:15002"))) << qPrintable(d->statusLineText());
    QTest::keyClick(port, Qt::Key_Return);
    ASSERT_EQ(settingsLines(logs).size(), 1);
    EXPECT_TRUE(settingsLines(logs).first().contains(QStringLiteral("127.0.0.1:15002")));
    EXPECT_EQ(rig.controller->outputSettings().targetPort, 15002);

    // Leaving the field without a change applies nothing again; closing the
    // dialog in the middle of typing applies what was typed, once.
    d->rateCombo()->setFocus();
    port->setFocus();
    d->rateCombo()->setFocus();
    EXPECT_EQ(settingsLines(logs).size(), 1);
    port->setFocus();
    port->selectAll();
    QTest::keyClicks(port, QStringLiteral("15003"));
    d->hide();
    ASSERT_EQ(settingsLines(logs).size(), 2);
    EXPECT_EQ(rig.controller->outputSettings().targetPort, 15003);
}

} // namespace
} // namespace orv::uitest

int main(int argc, char** argv)
{
    return orv::uitest::runUiTests(argc, argv);
}
