/*
 * Adapts stock Qt widgets to the window: file drops in the edit, hand-drawn check boxes, captions
 * with carriage returns, and a bare frame. In the edit, HandleDrag answers both enter and move
 * events, and dropEvent repeats its tests before changing the text. In the check box, CaptionRect
 * fixes the area in which both the caption and its focus frame are laid out.
 */
#include "StdCtrls.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyleOptionButton>
#include <QUrl>

#include "XiPanel.h"

namespace {

// The local path of the first dropped file, or an empty text when the drop holds none.
QString DroppedFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return {};
    // Links that are not local files are skipped, so a mixed drop still yields its first local
    // file.
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) return QDir::toNativeSeparators(url.toLocalFile());
    return {};
}

}  // namespace

TEdit::TEdit(QWidget* parent) : QLineEdit(parent) {}

// True means the event has been answered, by accepting or refusing it; on false the caller must
// pass it to QLineEdit.
bool TEdit::HandleDrag(QDropEvent* e) {
    // A locked edit takes no drop: its path must not change during a run.
    if (!isEnabled()) {
        e->ignore();
        return true;
    }
    if (!DroppedFile(e->mimeData()).isEmpty()) {
        e->acceptProposedAction();
        return true;
    }
    return false;
}

void TEdit::dragEnterEvent(QDragEnterEvent* e) {
    if (!HandleDrag(e)) QLineEdit::dragEnterEvent(e);
}

void TEdit::dragMoveEvent(QDragMoveEvent* e) {
    if (!HandleDrag(e)) QLineEdit::dragMoveEvent(e);
}

void TEdit::dropEvent(QDropEvent* e) {
    if (!isEnabled()) {
        e->ignore();
        return;
    }
    const QString path = DroppedFile(e->mimeData());
    if (path.isEmpty()) {
        QLineEdit::dropEvent(e);
        return;
    }
    // Replaces the whole text, where the line edit's own drop would insert at the drop position.
    setText(path);
    e->acceptProposedAction();
}

TCheckBox::TCheckBox(const QString& caption, QWidget* parent) : QCheckBox(caption, parent) {
    setFocusPolicy(Qt::StrongFocus);
}

QRect TCheckBox::CaptionRect() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const int box = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    // With a 13-pixel box and a gap of 4, a control 97 wide leaves 80 pixels for the caption,
    // starting at x = 17.
    return rect().adjusted(box + gap, 0, 0, 0);
}

// The whole control is clickable, including every line of a wrapped caption and the space around
// it.
bool TCheckBox::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void TCheckBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A check box locked with its group keeps its normal look.
    QStyleOptionButton option;
    initStyleOption(&option);
    // The state flag and the colour group are both set, as a style may look at either when drawing
    // the box.
    option.state |= QStyle::State_Enabled;
    option.palette.setCurrentColorGroup(QPalette::Active);
    const int boxW = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int boxH = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    QStyleOptionButton indicator = option;
    // Centred vertically: a 13-pixel box in a control 29 high starts at y = 8.
    indicator.rect = QRect(0, (height() - boxH) / 2, boxW, boxH);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &indicator, &p, this);

    const QRect captionArea = CaptionRect();
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
    p.setPen(palette().color(QPalette::Active, QPalette::WindowText));
    p.drawText(captionArea, flags, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        // The frame hugs the wrapped text, one pixel wider on the left and right, and is clipped
        // to the control.
        focus.rect = p.boundingRect(captionArea, flags, text()).adjusted(-1, 0, 1, 0) & rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}

TStaticText::TStaticText(QWidget* parent) : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFocusPolicy(Qt::NoFocus);
    setTextFormat(Qt::PlainText);
}

void TStaticText::SetCaption(const QString& caption) {
    // Caption() returns the text as given, carriage returns included; only the copy for the label
    // is converted.
    caption_ = caption;
    QString shown = caption;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setText(shown);
}

TBevel::TBevel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

// In the main window the 120 by 25 frame leaves 118 by 23 pixels inside its border, exactly the
// size of the full progress bar.
void TBevel::paintEvent(QPaintEvent*) {
    // The frame's outermost pixels on every side, shaded dark above and left, light below and
    // right.
    QPainter p(this);
    TXiPanel::FillRing(p, rect(), QColor(0xA0, 0xA0, 0xA0), QColor(0xFF, 0xFF, 0xFF));
}
