// Drives the extension tab offscreen over a real AppController whose headset
// receiver is fed by orvelle-pico-sim on a free loopback port: connect (with
// the wait shown), the status texts as the stream runs and stops, half-body
// mode, spatial locate and disconnect.
#include "AppController.h"
#include "BodyIkService.h"
#include "TrackerPoseService.h"
#include "IsolatedFolders.h"
#include "ExtensionTab.h"
#include "PicoSimProcess.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

using namespace orv;
using namespace orv::testsupport;

// Each slot builds its own controller and tab under a settings name of its own, so the two run in
// either order.
class ExtensionTabTest : public QObject {
    Q_OBJECT
private slots:
    void connectStaleAndDisconnect_showTheReceiverState();
    void noSenderOrNoConnection_explainedInABox();
};

namespace {

// Closes the next message box and hands back its title and text.
void answerNextBox(QString* title, QString* text)
{
    // A modal box blocks its caller, so this is armed before the action that opens it; the timer
    // then fires inside the box's own event loop. With no box up yet it re-arms every 50 ms, so
    // both strings must live until a box has been answered.
    QTimer::singleShot(50, [title, text] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(title, text);
            return;
        }
        *title = box->windowTitle();
        *text = box->text();
        // Ends the box's event loop and lets the blocked caller go on, so the texts are read
        // first.
        box->done(QMessageBox::Ok);
    });
}

} // namespace

void ExtensionTabTest::connectStaleAndDisconnect_showTheReceiverState()
{
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("exttab"));
    AppController ctl;
    ctl.initialize();
    ExtensionTab tab(&ctl);
    tab.resize(320, 360);
    tab.show();
    QCOMPARE(tab.statusLabel()->text(), QStringLiteral("未连接"));
    QCOMPARE(tab.portSpin()->value(), 16000);
    QVERIFY(!tab.spatialButton()->isEnabled());

    // Binding to port 0 lets the system pick a free port. The probe closes at the end of the
    // block, which frees the number for the tab's receiver.
    quint16 port = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
    }
    trackingtest::PicoSimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--port"), QString::number(port)}));
    tab.portSpin()->setValue(port);

    bool sawWait = false;
    // Queued before the click because the click returns only once connecting is over. The timer
    // can run only if the wait handles events, so sawWait also shows that the window stays alive
    // meanwhile.
    QTimer::singleShot(0, this, [&] {
        sawWait = !tab.connectButton()->isEnabled() && tab.connectButton()->text() == QStringLiteral("连接中…");
    });
    QTest::mouseClick(tab.connectButton(), Qt::LeftButton);
    QVERIFY(sawWait);
    QCOMPARE(tab.statusLabel()->text(), QStringLiteral("已连接"));
    QVERIFY(tab.statusLabel()->styleSheet().contains(QStringLiteral("#6bcb6b")));
    QCOMPARE(tab.connectButton()->text(), QStringLiteral("断开"));
    QVERIFY(!tab.portSpin()->isEnabled());
    QVERIFY(tab.spatialButton()->isEnabled());

    tab.halfBodyCheck()->setChecked(true);
    QVERIFY(ctl.bodyIkService().halfBody());
    QTest::mouseClick(tab.spatialButton(), Qt::LeftButton);
    QVERIFY(ctl.trackerPoseService().spatialLocate());
    QCOMPARE(tab.spatialButton()->text(), QStringLiteral("关闭空间定位"));
    tab.grab().save(QStringLiteral("/tmp/orvelle_extension_tab.png"));

    // Only the sender goes away; the receiver keeps listening, so the tab must report a connection
    // without data and not a disconnect.
    sim.stop();
    QVERIFY(QTest::qWaitFor([&] { return tab.statusLabel()->text() == QStringLiteral("已连接无数据"); }, 5000));
    QVERIFY(tab.statusLabel()->styleSheet().contains(QStringLiteral("#e0a845")));

    // The same button now disconnects, and that must also end the spatial locate switched on
    // above.
    QTest::mouseClick(tab.connectButton(), Qt::LeftButton);
    QCOMPARE(tab.statusLabel()->text(), QStringLiteral("未连接"));
    QCOMPARE(tab.connectButton()->text(), QStringLiteral("连接"));
    QVERIFY(tab.portSpin()->isEnabled());
    QVERIFY(!ctl.trackerPoseService().isPicoListening());
    QVERIFY(!ctl.trackerPoseService().spatialLocate());
}

void ExtensionTabTest::noSenderOrNoConnection_explainedInABox()
{
    IsolatedFolders::forProcess().useFreshSettings(QStringLiteral("exttab_fail"));
    AppController ctl;
    ctl.initialize();
    ExtensionTab tab(&ctl);
    tab.show();
    QString title, text;
    // One answer serves both lines below: the click on the disabled button opens nothing, so
    // polling goes on until the direct call, which gets past the disabled button, brings up the
    // box.
    answerNextBox(&title, &text);
    QTest::mouseClick(tab.spatialButton(), Qt::LeftButton);   // disabled: nothing happens
    tab.toggleSpatialLocate();
    QCOMPARE(title, QStringLiteral("PICO空间定位"));
    QCOMPARE(text, QStringLiteral("请先连接 PICO 数据。"));

    quint16 port = 0;
    {
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
    }
    tab.portSpin()->setValue(port);
    // Each call answers a single box, so it is armed again; it keeps polling through the whole
    // wait for a packet.
    answerNextBox(&title, &text);
    QTest::mouseClick(tab.connectButton(), Qt::LeftButton);   // nobody sends: about 3 s
    QCOMPARE(text, QStringLiteral("3s 内未收到合法 Pico 数据包"));
    // A failed connect must leave the tab as it was at first, ready for another try.
    QCOMPARE(tab.statusLabel()->text(), QStringLiteral("未连接"));
    QCOMPARE(tab.connectButton()->text(), QStringLiteral("连接"));
    QVERIFY(tab.connectButton()->isEnabled());
}

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();
    QApplication app(argc, argv);
    ExtensionTabTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "extension_tab_test.moc"
