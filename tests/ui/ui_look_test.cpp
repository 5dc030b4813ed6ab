// The window's widgets as the user sees and handles them, offscreen with the
// program's style sheet and Qt's Chinese translations: the playback slider
// seeks wherever its handle goes, Qt's own buttons and the folder chooser are
// Chinese, disabled fields look disabled, and the low-battery card drawn
// inside the main window.
#include "AppState.h"
#include "AppStyleSheet.h"
#include "CapturePlaybackWidget.h"
#include "LowBatteryOverlay.h"
#include "StartUp.h"
#include "UiTestSupport.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <functional>
#include <iterator>

namespace orv {
namespace {

// A paused take at frame 11 of 100: every way of moving the handle without a
// drag asks for a seek to the frame the handle then shows.
TEST(TransportBar, grooveClickKeyAndWheel_seekWhereTheHandleGoes)
{
    const std::function<void(QSlider*)> moves[] = {
        [](QSlider* s) { QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() - 4, s->height() / 2)); },
        [](QSlider* s) { QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(2, s->height() / 2)); },
        [](QSlider* s) { QTest::keyClick(s, Qt::Key_End); },
        [](QSlider* s) { QTest::keyClick(s, Qt::Key_PageUp); },
        [](QSlider* s) {
            QWheelEvent wheel(QPointF(10, 5), s->mapToGlobal(QPointF(10, 5)), {}, QPoint(0, -120), Qt::NoButton, {},
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(s, &wheel);
        },
    };
    for (std::size_t i = 0; i < std::size(moves); ++i) {
        CapturePlaybackWidget bar;
        AppState s;
        s.playbackOpen = true;
        s.playbackPath = QStringLiteral("/x");
        s.playbackCount = 100;
        s.playbackIndex = 10;
        bar.applyState(s);
        bar.resize(700, bar.sizeHint().height());
        bar.show();
        auto* slider = bar.findChild<QSlider*>(QStringLiteral("timeline"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        slider->setFocus();
        QSignalSpy seeks(&bar, &CapturePlaybackWidget::seekRequested);
        moves[i](slider);
        ASSERT_NE(slider->value(), 10) << "move " << i;
        ASSERT_EQ(seeks.count(), 1) << "move " << i;
        EXPECT_EQ(seeks.at(0).at(0).toInt(), slider->value()) << "move " << i;
    }
}

// Qt's own buttons and the folder chooser speak the program's language; a
// folder without the catalogues installs none and says so.
TEST(QtTranslations, dialogButtonsAndFolderChooser_areChinese)
{
    auto& app = *static_cast<QApplication*>(QCoreApplication::instance());
    EXPECT_EQ(installQtTranslations(app, QStringLiteral("/nonexistent")), 0);
    ASSERT_EQ(installQtTranslations(app), 1) << "qt6-translations-l10n (scripts/install-deps.sh) is missing";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Ok)->text(), QStringLiteral("确定"));
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
    QFileDialog chooser(nullptr, QStringLiteral("选择目录"));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setFileMode(QFileDialog::Directory);
    chooser.setOption(QFileDialog::ShowDirsOnly);
    auto* buttons = chooser.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    for (QAbstractButton* b : buttons->buttons())
        EXPECT_FALSE(b->text().contains(QRegularExpression(QStringLiteral("[A-Za-z]{3,}")))) << qPrintable(b->text());
    EXPECT_EQ(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
}

// Under the program's style sheet a disabled field looks disabled: its face
// and its text are darker than the same field enabled.
TEST(StyleSheet, disabledSpinBoxesAndLineEdits_lookDisabled)
{
    const std::function<QWidget*(QWidget*)> makers[] = {
        [](QWidget* p) { return new QLineEdit(QStringLiteral("88888888"), p); },
        [](QWidget* p) { auto* s = new QSpinBox(p); s->setRange(0, 99999999); s->setValue(88888888); return s; },
        [](QWidget* p) { auto* s = new QDoubleSpinBox(p); s->setRange(0, 1e7); s->setValue(8888888); return s; },
    };
    for (std::size_t i = 0; i < std::size(makers); ++i) {
        QWidget host;
        host.setStyleSheet(appStyleSheet());
        QWidget* on = makers[i](&host);
        QWidget* off = makers[i](&host);
        off->setEnabled(false);
        for (QWidget* w : {on, off})
            w->setFixedSize(160, 32);
        off->move(0, 40);
        host.resize(160, 72);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const auto face = [](QWidget* w) {
            const QImage img = w->grab().toImage();
            // Mean lightness of the face and of its brightest pixels (the text).
            double sum = 0;
            int brightest = 0;
            int n = 0;
            for (int y = 6; y < img.height() - 6; ++y)
                for (int x = 6; x < img.width() - 24; ++x) {
                    const int l = QColor(img.pixel(x, y)).lightness();
                    sum += l;
                    brightest = std::max(brightest, l);
                    ++n;
                }
            return std::pair<double, int>(sum / n, brightest);
        };
        const auto [onFace, onText] = face(on);
        const auto [offFace, offText] = face(off);
        EXPECT_LT(offFace, onFace - 2) << "field " << i;
        EXPECT_LT(offText, onText - 40) << "field " << i;
    }
}

// Drawn inside the main window (no compositor), the card is a child the size
// of the card, laid in the middle of the view, with a close circle of its own.
TEST(LowBatteryCard, embedded_isAChildCardInTheMiddleOfTheView)
{
    QWidget window;
    window.resize(1200, 700);
    auto* view = new QWidget(&window);
    view->setGeometry(300, 50, 600, 500);
    LowBatteryOverlay card(&window, LowBatteryOverlay::Placement::Embedded);
    positionOverWidget(&card, view);
    EXPECT_FALSE(card.isWindow());
    QRect middle(0, 0, 420, 148);
    middle.moveCenter(view->geometry().center());
    EXPECT_EQ(card.geometry(), middle);
    EXPECT_EQ(card.cardRect(), QRect(0, 0, 420, 148));
    int dismissed = 0;
    card.onDismiss = [&dismissed] { ++dismissed; };
    window.show();
    card.show();
    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(200, 80));   // on the card
    EXPECT_EQ(dismissed, 0);
    QTest::mouseClick(&card, Qt::LeftButton, {}, card.closeButtonRect().center());
    EXPECT_EQ(dismissed, 1);
}

} // namespace
} // namespace orv

int main(int argc, char** argv)
{
    return orv::uitest::runUiTests(argc, argv);
}
