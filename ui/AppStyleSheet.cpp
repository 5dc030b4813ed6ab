/*
 * Holds the dark look of the widgets as one Qt style sheet and hands it out as a QString. The text
 * is a compile-time constant in this translation unit, and the single function converts it on
 * request, so there is no state to set up and no call order to keep. Qt parses the rules only at
 * run time, so the compiler catches no mistake in them. The sheet also leans on names outside
 * itself: the icon images are looked up under :/app/icons/ in the Qt resources, and the
 * #transportBar rule matches a widget by its objectName, so renaming either drops that styling
 * without a build error.
 */
#include "AppStyleSheet.h"

namespace orv {

namespace {

// Rule order matters: among equally specific selectors the later one wins, property by property. A
// held-down button matches :hover and :pressed, so it takes background #222222 from :pressed but
// keeps the white text of :hover; :disabled stands last so that it also overrides :checked. Some
// sizes belong together: the slider handle is 14 px on a 4 px groove, hence the -5 px margins (4 +
// 5 + 5 = 14), and radius 7 makes it round. The group box's 18 px top margin is the room its title
// is drawn in. The pane's top: -1px slides it under the tabs, so the selected tab's bottom border
// covers the pane's line.
const char kSheet[] = R"QSS(
QMainWindow, QDialog { background-color: #1A1A1A; color: #D4D4D4; font-size: 13px; }
QScrollArea { background: transparent; border: none; }
QLabel, QCheckBox, QGroupBox { color: #D4D4D4; font-size: 13px; }
/* Group boxes are separated by their title and white space, never by frame lines. */
QGroupBox { background: transparent; border: none; margin-top: 18px; padding: 2px 0px 0px 0px; font-size: 13px; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; left: 2px; padding: 0px;
  color: #7F868C; font-size: 12px; font-weight: bold; }
QPushButton { background-color: #2D2D2D; border: 1px solid #3E3E3E; border-radius: 4px; padding: 7px 16px;
  color: #CCCCCC; min-height: 20px; font-size: 13px; font-weight: bold; }
QPushButton:hover { background-color: #383838; border-color: #555555; color: #FFFFFF; }
QPushButton:pressed { background-color: #222222; }
QPushButton:checked { background-color: rgba(0, 196, 179, 0.15); border-color: #00C4B3; color: #00C4B3; }
QPushButton:disabled { background-color: #1E1E1E; color: #555555; border-color: #2A2A2A; }
QComboBox { background-color: #262626; border: 1px solid #3A3A3A; border-radius: 5px; padding: 5px 10px;
  min-height: 24px; color: #D4D4D4; font-size: 13px; font-weight: bold; }
QComboBox:hover { border-color: #555555; }
QComboBox:disabled { color: #666666; background-color: #1E1E1E; border-color: #2A2A2A; }
QComboBox::drop-down { subcontrol-origin: border; subcontrol-position: top right; width: 24px; border: none;
  background: transparent; }
QComboBox::down-arrow { image: url(:/app/icons/combo_down.svg); width: 10px; height: 6px; }
QComboBox QAbstractItemView { background-color: #222222; border: 1px solid #444444;
  selection-background-color: rgba(0, 196, 179, 0.22); selection-color: #00C4B3; outline: 0px; padding: 4px;
  color: #D4D4D4; font-size: 13px; }
QLineEdit { background-color: #262626; border: 1px solid #3A3A3A; border-radius: 5px; padding: 4px 10px;
  min-height: 24px; color: #D4D4D4; font-size: 13px; selection-background-color: #00C4B3; selection-color: #1A1A1A; }
QLineEdit:hover { border-color: #555555; }
QLineEdit:focus { border-color: #00C4B3; }
QLineEdit:disabled { color: #666666; background-color: #1E1E1E; border-color: #2A2A2A; }
QPlainTextEdit, QTextEdit { background-color: #171717; border: 1px solid #303030; border-radius: 6px; padding: 4px;
  color: #B9BEC4; font-size: 12px; selection-background-color: #00C4B3; selection-color: #1A1A1A; }
QSpinBox, QDoubleSpinBox { background-color: #262626; border: 1px solid #3A3A3A; border-radius: 5px;
  padding-left: 8px; min-height: 24px; color: #D4D4D4; font-size: 13px; selection-background-color: #00C4B3; }
QSpinBox:hover, QDoubleSpinBox:hover { border-color: #555555; }
QSpinBox:disabled, QDoubleSpinBox:disabled { color: #666666; background-color: #1E1E1E; border-color: #2A2A2A; }
QSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::up-button, QDoubleSpinBox::down-button {
  subcontrol-origin: border; width: 16px; background-color: #383838; border-left: 1px solid #444444; }
QSpinBox::up-button, QDoubleSpinBox::up-button { subcontrol-position: top right; border-top-right-radius: 3px; }
QSpinBox::down-button, QDoubleSpinBox::down-button { subcontrol-position: bottom right;
  border-bottom-right-radius: 3px; }
QSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::up-button:hover,
QDoubleSpinBox::down-button:hover { background-color: #454545; }
QSpinBox::up-button:disabled, QSpinBox::down-button:disabled, QDoubleSpinBox::up-button:disabled,
QDoubleSpinBox::down-button:disabled { background-color: #242424; border-left-color: #2A2A2A; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { width: 10px; height: 6px; image: url(:/app/icons/spinbox_up.svg); }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { width: 10px; height: 6px;
  image: url(:/app/icons/spinbox_down.svg); }
QCheckBox { spacing: 8px; color: #D4D4D4; font-size: 13px; font-weight: bold; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #5A5A5A; border-radius: 3px;
  background-color: #2A2A2A; }
QCheckBox::indicator:hover { border-color: #888888; background-color: #333333; }
QCheckBox::indicator:checked { background-color: #00C4B3; border-color: #00A395;
  image: url(:/app/icons/checkbox_checked.svg); }
QCheckBox::indicator:checked:hover { background-color: #00D4C3; border-color: #00C4B3; }
QCheckBox::indicator:disabled { background-color: #1E1E1E; border-color: #333333; }
QCheckBox::indicator:checked:disabled { background-color: #1E3A36; border-color: #2A4A44; }
/* In the run and configuration tab widgets the selected tab and the pane below it form one card: the
   selected tab shares the pane's background and its bottom border takes the pane's colour. */
QTabWidget::pane { background-color: #202020; border: 1px solid #2E2E2E; border-top-left-radius: 0px;
  border-top-right-radius: 8px; border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; top: -1px; }
QTabWidget::tab-bar { left: 0px; }
QTabBar { background: transparent; }
QTabBar::tab { background-color: #1A1A1A; color: #868D94; padding: 8px 4px 8px 12px; margin-right: 2px;
  border: 1px solid transparent; border-top-left-radius: 8px; border-top-right-radius: 8px; min-width: 0px;
  min-height: 20px; font-size: 14px; font-weight: bold; }
QTabBar::tab:selected { background-color: #202020; color: #00C4B3; border: 1px solid #2E2E2E;
  border-bottom: 1px solid #202020; }
QTabBar::tab:hover:!selected { color: #E6E6E6; background-color: #242424; }
QListWidget { background-color: #2d2d30; border: 1px solid #444; border-radius: 10px; outline: none; padding: 8px;
  color: #D4D4D4; font-size: 13px; }
QListWidget::item { padding: 8px 14px; border-radius: 8px; margin: 1px 0px; }
QListWidget::item:selected { background-color: #3f6db5; color: white; }
QStatusBar { background-color: #1A1A1A; color: #888888; border-top: 1px solid #2A2A2A; }
QSplitter::handle { background-color: #2A2A2A; }
QSlider::groove:horizontal { height: 4px; background: #333333; border-radius: 2px; }
QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0px; border-radius: 7px; background: #00C4B3; }
QSlider::sub-page:horizontal { background: #00A395; border-radius: 2px; }
#transportBar { background-color: #1E1E1E; border-top: 1px solid #2A2A2A; }
QDockWidget { color: #E8E8E8; font-size: 15px; font-weight: bold; titlebar-close-icon: none;
  titlebar-normal-icon: none; }
QDockWidget::title { text-align: left; background-color: #222426; border-bottom: 1px solid #32363A;
  padding: 12px 12px 10px 12px; color: #F0F0F0; font-size: 15px; font-weight: bold; }
)QSS";

} // namespace

// Returns the whole sheet by value, decoded anew on each call, so a caller may append rules to its
// copy without affecting later calls. It touches no widget and needs no application object; the
// styling takes effect only once the text is set on an application or widget. Type selectors such
// as QPushButton also match subclasses, so the scope of the rules is whatever object the sheet is
// set on, with its children.
QString appStyleSheet()
{
    // Reads up to the terminating NUL, so the literal must not contain one, or the rules after it
    // would be lost. Decoding as UTF-8 keeps a non-ASCII character added to the sheet intact,
    // provided the compiler stores the literal as UTF-8. The line break right after the opening
    // delimiter is part of the string, but is mere white space to the style sheet parser.
    return QString::fromUtf8(kSheet);
}

} // namespace orv
