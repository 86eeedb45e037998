/*
 * Shows one shared pop-up for the controls registered with Add, driven by an event filter on them.
 * Enter records the control in over_ and starts the show alarm; Show places the window and starts
 * the hide alarm; Leave clears over_ and stops both. The filter swallows tool tip events only, so
 * controls still get their mouse events.
 */
#include "Hints.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QToolTip>

THintWindow::THintWindow(QWidget* owner)
    : QLabel(owner, Qt::ToolTip | Qt::BypassGraphicsProxyWidget) {
    setObjectName(QStringLiteral("Hint"));
    setForegroundRole(QPalette::ToolTipText);
    setBackgroundRole(QPalette::ToolTipBase);
    setPalette(QToolTip::palette());
    setFont(QToolTip::font());
    setTextFormat(Qt::PlainText);
    setMargin(1 + style()->pixelMetric(QStyle::PM_ToolTipLabelFrameWidth, nullptr, this));
    setFrameStyle(QFrame::NoFrame);
    setAlignment(Qt::AlignLeft);
    setIndent(1);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void THintWindow::ShowAt(const QString& text, QPoint screen) {
    setText(text);
    // Must come before the placing below, which reads width() and height().
    adjustSize();
    // Below and right of the pointer, as tool tips are; kept inside the pointer's screen.
    QPoint at = screen + QPoint(2, 16);
    if (QScreen* s = QGuiApplication::screenAt(screen)) {
        const QRect area = s->geometry();
        // QRect::right() is left + width - 1, hence the + 1. On a screen 1920 wide, a 100-pixel
        // hint for x = 1900 would start at 1902, so it moves to 1820.
        if (at.x() + width() > area.right() + 1) at.setX(area.right() + 1 - width());
        // Flips above the pointer instead of sliding up, which would put the hint under it.
        if (at.y() + height() > area.bottom() + 1) at.setY(screen.y() - 4 - height());
        at.setX(qMax(at.x(), area.left()));
        at.setY(qMax(at.y(), area.top()));
    }
    move(at);
    show();
    raise();
}

void THintWindow::paintEvent(QPaintEvent* e) {
    QStylePainter p(this);
    QStyleOptionFrame panel;
    panel.initFrom(this);
    p.drawPrimitive(QStyle::PE_PanelTipLabel, panel);
    // QLabel::paintEvent opens its own painter on this widget, so this one has to end first.
    p.end();
    QLabel::paintEvent(e);
}

THints::THints(tandel::ui::Clock& clock, QWidget* owner)
    : QObject(owner),
      window_(new THintWindow(owner)),
      showAlarm_(clock.NewAlarm([this] { Show(); })),
      hideAlarm_(clock.NewAlarm([this] { Hide(); })) {}

THints::~THints() = default;

void THints::Add(QWidget* control, const QString& hint) {
    control->setToolTip(hint);
    control->installEventFilter(this);
}

bool THints::eventFilter(QObject* watched, QEvent* e) {
    auto* control = qobject_cast<QWidget*>(watched);
    if (!control) return false;
    switch (e->type()) {
        case QEvent::ToolTip:
            // The toolkit's own tool tip would come on its own timers; this class shows the hint.
            return true;
        case QEvent::Enter:
            Enter(control);
            break;
        case QEvent::Leave:
        case QEvent::Hide:
            Leave(control);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // A press puts the hint away; it comes again only after the pointer has left.
            if (control == over_) {
                showAlarm_->Stop();
                Hide();
            }
            break;
        default:
            break;
    }
    return false;
}

void THints::Enter(QWidget* control) {
    // A press or the hide alarm leaves over_ set, so another Enter for the same control does not
    // bring the hint back.
    if (control == over_) return;
    Hide();
    over_ = control;
    showAlarm_->Start(kShowMs);
}

void THints::Leave(QWidget* control) {
    // A late Leave or Hide from an earlier control must not cancel the current one's hint.
    if (control != over_) return;
    over_ = nullptr;
    showAlarm_->Stop();
    Hide();
}

void THints::Show() {
    // over_ is a QPointer and turns null if the control is destroyed while the alarm runs.
    if (!over_) return;
    window_->ShowAt(over_->toolTip(), QCursor::pos());
    hideAlarm_->Start(kHideMs);
}

void THints::Hide() {
    hideAlarm_->Stop();
    window_->hide();
}
