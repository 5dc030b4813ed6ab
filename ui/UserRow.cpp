/*
 * Lets the user type or pick a name, log in or out through the controller, and delete a stored
 * user from the drop-down list. The delegate paints a bin at the right end of a list entry, and
 * the event filter on the popup's viewport tests clicks against the same deleteZone rectangle, so
 * drawing and hit-testing agree. Who is logged in is not stored here: loggedIn asks the
 * controller, and setLoginState only dresses the dot, button and status line. The status text also
 * serves as memory, since applyState reads it back to decide which message to keep.
 */
#include "UserRow.h"

#include "AppController.h"
#include "AppState.h"
#include "MessageLevel.h"
#include "UiPrompts.h"
#include "UserStore.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace orv {

namespace {

// Width in pixels of the clickable strip; the text limit in paint must stay larger than this.
constexpr int kDeleteZone = 27;

// QRect::right() is the last pixel inside, hence the + 1: an item with left 0 and width 200 has
// right 199, so the zone starts at 173 and covers 173 to 199.
QRect deleteZone(const QRect& item)
{
    return {item.right() - kDeleteZone + 1, item.top(), kDeleteZone, item.height()};
}

void drawTrashGlyph(QPainter* p, const QRectF& r, const QColor& colour)
{
    const QPointF c = r.center();
    // The strokes below are placed as fractions of s around the centre, so the glyph scales with
    // the row: a 27 by 26 zone gives s = 0.42 * 26 = 10.92.
    const double s = 0.42 * std::min(r.width(), r.height());
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    QPen pen(colour, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    p->drawLine(QPointF(c.x() - 0.42 * s, c.y() - 0.28 * s), QPointF(c.x() + 0.42 * s, c.y() - 0.28 * s));
    p->drawLine(QPointF(c.x() - 0.12 * s, c.y() - 0.42 * s), QPointF(c.x() + 0.12 * s, c.y() - 0.42 * s));
    QPainterPath body;
    body.moveTo(c.x() - 0.32 * s, c.y() - 0.22 * s);
    body.lineTo(c.x() - 0.26 * s, c.y() + 0.42 * s);
    body.lineTo(c.x() + 0.26 * s, c.y() + 0.42 * s);
    body.lineTo(c.x() + 0.32 * s, c.y() - 0.22 * s);
    p->drawPath(body);
    p->drawLine(QPointF(c.x(), c.y() - 0.08 * s), QPointF(c.x(), c.y() + 0.28 * s));
    p->drawLine(QPointF(c.x() - 0.12 * s, c.y() - 0.08 * s), QPointF(c.x() - 0.09 * s, c.y() + 0.28 * s));
    p->drawLine(QPointF(c.x() + 0.12 * s, c.y() - 0.08 * s), QPointF(c.x() + 0.09 * s, c.y() + 0.28 * s));
    p->restore();
}

// Draws each user with a waste-bin glyph at its right end; the name never
// runs under the glyph.
class UserComboDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws panel and text in separate steps because the text rectangle has to be shortened before
    // the name is elided to fit it. Without a widget there is no style to ask, and the base class
    // paints the item.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        QStyle* style = opt.widget ? opt.widget->style() : nullptr;
        if (style) {
            const QString text = opt.text;
            opt.text.clear();
            style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
            QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget);
            // One pixel more than the delete zone: with right at 199 the text ends at 171 at the
            // latest, and the zone starts at 173.
            textRect.setRight(std::min(textRect.right(), opt.rect.right() - 28));
            painter->save();
            painter->setPen(opt.state & QStyle::State_Selected ? opt.palette.color(QPalette::HighlightedText)
                                                                : opt.palette.color(QPalette::Text));
            painter->setFont(opt.font);
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              opt.fontMetrics.elidedText(text, Qt::ElideRight, textRect.width()));
            painter->restore();
        } else {
            QStyledItemDelegate::paint(painter, option, index);
        }
        // Drawn last, so the item's panel does not cover it.
        drawTrashGlyph(painter, deleteZone(option.rect), QColor(142, 142, 142, 200));
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // A minimum height keeps the bin large enough to see and hit with a small font.
        s.setHeight(std::max(s.height(), 26));
        return s;
    }
};

} // namespace

UserRow::UserRow(AppController* controller, QWidget* parent) : QWidget(parent), m_controller(controller)
{
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(new QLabel(QStringLiteral("用户"), this));
    m_combo = new QComboBox(this);
    m_combo->setEditable(true);
    // Pressing Enter must not add the typed name to the list, which is filled from listUsers
    // alone.
    m_combo->setInsertPolicy(QComboBox::NoInsert);
    // setItemDelegate does not take ownership; the combo box as parent deletes the delegate.
    m_combo->setItemDelegate(new UserComboDelegate(m_combo));
    m_combo->lineEdit()->setPlaceholderText(QStringLiteral("输入用户名"));
    // Mouse events of an item view arrive at its viewport, so a filter on the view itself would
    // not see them.
    m_combo->view()->viewport()->installEventFilter(this);
    // Without tracking, moves are reported only while a button is held, and the hand cursor over
    // the bin needs plain hovering.
    m_combo->view()->viewport()->setMouseTracking(true);
    row->addWidget(m_combo, 1);
    m_login = new QPushButton(QStringLiteral("登录"), this);
    m_login->setFixedWidth(64);
    row->addWidget(m_login);
    v->addLayout(row);

    auto* statusRow = new QHBoxLayout;
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    m_dot = new QLabel(this);
    m_dot->setFixedSize(8, 8);
    m_status = new QLabel(this);
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(false);
    statusRow->addWidget(m_dot, 0, Qt::AlignVCenter);
    statusRow->addWidget(m_status, 1, Qt::AlignVCenter);
    v->addLayout(statusRow);

    connect(m_login, &QPushButton::clicked, this, [this] { onLoginClicked(); });

    refreshUserList();
    if (!loggedIn()) {
        if (m_controller && !m_controller->lastUserName().isEmpty())
            m_combo->setEditText(m_controller->lastUserName());
        setLoginState(false, QStringLiteral("未登录"), false);
    } else {
        m_combo->setEditText(m_controller->currentUser());
        m_combo->setEnabled(false);
        setLoginState(true, QStringLiteral("已登录 · %1").arg(m_controller->currentUser()), true);
    }
}

// The fallback is static, so the returned reference stays valid and callers need no null check.
UiPrompts& UserRow::prompts()
{
    static UiPrompts fallback;
    return m_prompts ? *m_prompts : fallback;
}

// A null controller counts as logged out, so code that has seen true may use m_controller
// unchecked.
bool UserRow::loggedIn() const
{
    return m_controller && !m_controller->currentUser().isEmpty();
}

void UserRow::refreshUserList()
{
    // Filling an empty combo box makes its first entry current and overwrites the edit text, so
    // what the user typed is saved here and put back afterwards.
    const QString text = m_combo->currentText();
    m_combo->clear();
    m_combo->addItems(listUsers());
    m_combo->setEditText(text);
}

void UserRow::setLoginState(bool in, const QString& text, bool highlight)
{
    m_dot->setStyleSheet(in ? QStringLiteral("background-color: #6BCB6B; border-radius: 4px;")
                            : QStringLiteral("background-color: #555555; border-radius: 4px;"));
    m_dot->setToolTip(in ? QStringLiteral("已登录") : QStringLiteral("未登录"));
    if (in) {
        m_login->setText(QStringLiteral("退出"));
        m_login->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: #242424; border: 1px solid #3A3A3A; color: #8E8E8E; font-weight: 600; }"
            "QPushButton:hover { background-color: #2E2E2E; border-color: #4A4A4A; color: #B0B0B0; }"
            "QPushButton:pressed { background-color: #1A1A1A; }"));
    } else {
        m_login->setText(QStringLiteral("登录"));
        m_login->setStyleSheet(QString());
    }
    // Settled before the level is chosen, because the level below compares the text actually
    // shown.
    const QString shown = !text.isEmpty() ? text : (in ? QStringLiteral("已登录") : QStringLiteral("未登录"));
    m_status->setText(shown);
    // While logged out, a text other than the plain logged-out one is taken as an error unless
    // highlight is set: (false, "登录失败", false) gives Failure, (false, "未登录", false) gives Neutral.
    MessageLevel level;
    if (in)
        level = highlight ? MessageLevel::Success : MessageLevel::Neutral;
    else
        level = (highlight || shown == QStringLiteral("未登录")) ? MessageLevel::Neutral : MessageLevel::Failure;
    applyLevelStyle(m_status, level);
}

// One button does both jobs, chosen by the controller's state at the click. A failed login leaves
// the name field as it was, so the user can correct the name and try again.
void UserRow::onLoginClicked()
{
    if (!m_controller)
        return;
    if (!loggedIn()) {
        const QString name = m_combo->currentText().trimmed();
        QString error;
        if (m_controller->loginUser(name, &error)) {
            // Read again in case the login added a user; the field then takes the controller's
            // form of the name, not the typed one.
            refreshUserList();
            m_combo->setEditText(m_controller->currentUser());
            m_combo->setEnabled(false);
            setLoginState(true, QStringLiteral("登录成功：%1").arg(m_controller->currentUser()), true);
        } else {
            setLoginState(false, error.isEmpty() ? QStringLiteral("登录失败") : error, false);
        }
    } else {
        m_controller->logoutUser();
        // setLoginState does not touch the name field, so enabling it again after a logout is left
        // to applyState.
        setLoginState(false, QStringLiteral("未登录"), false);
    }
    // Optional callback; it runs after a failed login too, so a listener must check the state
    // itself.
    if (onLoginChanged)
        onLoginChanged();
}

// Brings the row in line with the controller without losing a message the user may still be
// reading. The prefixes tested here must match the texts set in the constructor and
// onLoginClicked.
void UserRow::applyState(const AppState&, bool editable)
{
    const bool in = loggedIn();
    m_combo->setEnabled(editable && !in);
    // Logging out stays possible while editing is locked; logging in does not.
    m_login->setEnabled(in || editable);
    const QString current = m_status->text();
    if (in && m_combo->currentText() != m_controller->currentUser())
        m_combo->setEditText(m_controller->currentUser());   // a login made elsewhere (scripted run)
    if (in) {
        // Keeps the message of a fresh login, which would otherwise turn into the plain logged-in
        // text at the next update.
        if (current.startsWith(QStringLiteral("登录成功")))
            setLoginState(true, current, true);
        else
            setLoginState(true, QStringLiteral("已登录 · %1").arg(m_controller->currentUser()), true);
    } else if (current.isEmpty() || current.startsWith(QStringLiteral("已登录")) ||
               current.startsWith(QStringLiteral("登录成功"))) {
        // A text left from a login that has since ended is replaced.
        setLoginState(false, QStringLiteral("未登录"), false);
    } else {
        // Other texts, such as a login error, survive the update and get the same level again.
        setLoginState(false, current, false);
    }
}

void UserRow::deleteUser(const QString& name)
{
    if (!m_controller || name.isEmpty())
        return;
    // Deletion is refused while anyone is logged in, not just the user to be deleted.
    if (loggedIn()) {
        prompts().information(this, QStringLiteral("删除用户数据"), QStringLiteral("请先退出登录"));
        return;
    }
    if (!prompts().confirm(this, QStringLiteral("删除用户数据？"),
                           QStringLiteral("将删除用户「%1」的全部标定数据，无法恢复。").arg(name),
                           QStringLiteral("删除"), QStringLiteral("取消")))
        return;
    QString error;
    if (m_controller->deleteUser(name, &error)) {
        // refreshUserList restores the edit text, so the deleted name would stay in the field
        // unless it is cleared here.
        const bool typed = m_combo->currentText().trimmed() == name;
        refreshUserList();
        if (typed)
            m_combo->setEditText(QString());
    } else {
        prompts().warning(this, QStringLiteral("删除用户数据"), error.isEmpty() ? QStringLiteral("删除失败") : error);
    }
}

// A deletion needs a left press and a release in the bin of the same row. Returning true keeps
// those two events from the list, which would otherwise treat them as picking the user.
bool UserRow::eventFilter(QObject* watched, QEvent* event)
{
    QAbstractItemView* view = m_combo->view();
    if (watched != view->viewport())
        return QWidget::eventFilter(watched, event);
    auto zoneAt = [view](const QPoint& pos, QModelIndex* outIndex) {
        const QModelIndex idx = view->indexAt(pos);
        if (outIndex)
            *outIndex = idx;
        return idx.isValid() && deleteZone(view->visualRect(idx)).contains(pos);
    };
    switch (event->type()) {
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        view->viewport()->setCursor(zoneAt(me->position().toPoint(), nullptr) ? Qt::PointingHandCursor : Qt::ArrowCursor);
        return false;
    }
    case QEvent::Leave:
        view->viewport()->unsetCursor();
        // Leaving the list cancels a press that has not been released yet.
        m_deletePressArmed = false;
        return false;
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton)
            return false;
        QModelIndex idx;
        if (zoneAt(me->position().toPoint(), &idx)) {
            m_deletePressArmed = true;
            // Remembered so that pressing on one bin and releasing on another deletes nothing.
            m_deletePressRow = idx.row();
            return true;
        }
        m_deletePressArmed = false;
        return false;
    }
    case QEvent::MouseButtonRelease: {
        if (!m_deletePressArmed)
            return false;
        // Disarmed before the checks, so one press leads to at most one deletion.
        m_deletePressArmed = false;
        auto* me = static_cast<QMouseEvent*>(event);
        QModelIndex idx;
        const bool inZone = zoneAt(me->position().toPoint(), &idx);
        if (me->button() == Qt::LeftButton && idx.isValid() && idx.row() == m_deletePressRow && inZone) {
            // Copied as a string because the deletion runs later, when the index may no longer be
            // valid.
            const QString name = idx.data(Qt::DisplayRole).toString();
            m_combo->hidePopup();
            // The boxes of the deletion open only after this filter has returned.
            QTimer::singleShot(0, this, [this, name] { deleteUser(name); });
        }
        // Swallowed even when the release missed the bin, since the list never saw the matching
        // press.
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace orv
