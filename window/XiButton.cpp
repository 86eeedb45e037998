#include "XiButton.h"

#include <QEnterEvent>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>

#include "XiPanel.h"

namespace {

QColor Hex(unsigned rgb) {
    return QColor::fromRgb(rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

TXiColorSet Set(unsigned face, unsigned grad, unsigned light, unsigned dark, unsigned border,
                unsigned text = 0x000000) {
    return {Hex(face), Hex(grad), Hex(light), Hex(dark), Hex(border), Hex(text)};
}

const TXiColorSet kDisabled = Set(0xEEEEEE, 0xFFFFFF, 0xFFFFFF, 0xD2D2D2, 0x808080, 0x808080);

}  // namespace

TXiSchemeColors TXiButton::SchemeColors(TColorScheme scheme) {
    switch (scheme) {
        case csNeoDesert:
            return {Set(0xFFECC6, 0xFFBE37, 0xFFE7B9, 0xE89C00, 0x805600),
                    Set(0xFFE7B3, 0xF0A300, 0xFFDA95, 0xD28E00, 0x805600),
                    Set(0xFFBA2B, 0xFFD277, 0xB77700, 0xFFD98A, 0xA67000), kDisabled, true};
        case csNeoSilver:
            return {Set(0xF3F3F3, 0xBCBCBC, 0xF7F7F7, 0xA7A7A7, 0x626262),
                    Set(0xF0F0F0, 0xA6A6A6, 0xEEEEEE, 0xA2A2A2, 0x757575),
                    Set(0xCACACA, 0xDADADA, 0x7C7C7C, 0xE9E9E9, 0x4E4E4E), kDisabled, true};
        case csNeoSky:
            return {Set(0xDDEEFF, 0x6CB6FF, 0xD9ECFF, 0x51A8FF, 0x0059B3),
                    Set(0xD7EBFF, 0x46A3FF, 0xCAE4FF, 0x3E9EFF, 0x0059B3),
                    Set(0x66B3FF, 0x9DCEFF, 0x3E9EFF, 0xA8D3FF, 0x0059B3), kDisabled, true};
        case csNeoRose:
            return {Set(0xFFE8E8, 0xFF9595, 0xFFDDDD, 0xFF8282, 0x9D0000),
                    Set(0xFFDFDF, 0xFF7777, 0xFFD7D7, 0xFF6A6A, 0x9D0000),
                    Set(0xFFA6A6, 0xFFB9B9, 0xFF5E5E, 0xFFCECE, 0x9D0000), kDisabled, true};
        case csNeoGrass:
            return {Set(0xE8F9DD, 0x8EDF5E, 0xDBF5CB, 0x5CB924, 0x376F15),
                    Set(0xD2F2BF, 0x77D83D, 0xCBF0B5, 0x59B423, 0x3D7917),
                    Set(0x83DC4E, 0xA6E680, 0x3E7D17, 0xACE789, 0x397416), kDisabled, true};
        case csGrass:
            // Flat: the face colour fills the button and the gradient colour is unused.
            return {Set(0xB7EB98, 0xB7EB98, 0xDBF5CB, 0x5CB924, 0x376F15),
                    Set(0x96E168, 0x96E168, 0xCBF0B5, 0x59B423, 0x3D7917),
                    Set(0x83DC4E, 0x83DC4E, 0x3E7D17, 0xACE789, 0x397416),
                    Set(0xE2E2E2, 0xE2E2E2, 0xEAEAEA, 0xD8D8D8, 0xC4C4C4, 0x808080), false};
    }
    return SchemeColors(csNeoSilver);
}

TXiButton::TXiButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_OpaquePaintEvent);
    colors_ = SchemeColors(scheme_);
}

void TXiButton::SetCaption(const QString& caption) {
    setText(caption);
    // setText makes an '&' in the text a keyboard shortcut; these buttons are for the mouse (and
    // for a screen reader's press), and the caption is drawn with its '&'.
    setShortcut(QKeySequence());
}

void TXiButton::SetColorScheme(TColorScheme scheme) {
    scheme_ = scheme;
    colors_ = SchemeColors(scheme);
    update();
}

TXiButton::Look TXiButton::CurrentLook() const {
    // Only a button disabled itself wears the disabled set; one locked with its group keeps its
    // normal look but shows no hover or pressed state.
    if (testAttribute(Qt::WA_ForceDisabled)) return Look::Disabled;
    if (!isEnabled()) return Look::Normal;
    // Down while the left button holds it with the cursor over it, and during a press through
    // the accessibility interface.
    if (isDown()) return Look::Down;
    if (over_) return Look::Over;
    return Look::Normal;
}

QSize TXiButton::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    return QSize(metrics.horizontalAdvance(text()) + 12, metrics.height() + 8);
}

void TXiButton::paintEvent(QPaintEvent*) {
    const Look look = CurrentLook();
    const TXiColorSet& set = look == Look::Disabled ? colors_.Disabled
                             : look == Look::Down   ? colors_.Down
                             : look == Look::Over   ? colors_.Over
                                                    : colors_.Normal;
    QPainter p(this);
    const int w = width();
    const int h = height();
    if (colors_.Gradient) {
        // One step of colour per row of the screen's pixels, also on a scaled screen.
        const qreal ratio = devicePixelRatioF();
        const int rows = qRound(h * ratio);
        for (int y = 0; y < rows; ++y) {
            const QColor colour =
                TXiPanel::Blend(set.Face, set.Grad, rows > 1 ? double(y) / (rows - 1) : 0.0);
            p.fillRect(QRectF(0, y / ratio, w, 1 / ratio), colour);
        }
    } else {
        p.fillRect(rect(), set.Face);
    }
    // Border and rings keep their width and place at any screen scale.
    TXiPanel::FillRing(p, rect(), set.Border, set.Border);
    TXiPanel::FillRing(p, rect().adjusted(1, 1, -1, -1), set.Light, set.Dark);
    const QString caption = text();
    if (!caption.isEmpty()) {
        p.setFont(font());
        p.setPen(set.Text);
        const QRect r = look == Look::Down ? rect().translated(1, 1) : rect();
        p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine, caption);
    }
}

bool TXiButton::event(QEvent* e) {
    // QAbstractButton keeps the mouse events of a disabled button. A locked button here lets
    // them through to its parent, as any locked widget does; the title bar sees that the press
    // was on a child and ignores it, and a drag it holds goes on.
    if (!isEnabled()) {
        switch (e->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::MouseMove:
            case QEvent::TabletPress:
            case QEvent::TabletRelease:
            case QEvent::TabletMove:
            case QEvent::HoverEnter:
            case QEvent::HoverLeave:
            case QEvent::HoverMove:
            case QEvent::ContextMenu:
                return QWidget::event(e);
            default:
                break;
        }
    }
    return QAbstractButton::event(e);
}

// Every mouse event on an enabled button is taken here, also those of other buttons than the
// left one, which QAbstractButton passes on: none reaches the parent (a title bar would start
// a drag). The hover state is set before QAbstractButton repaints or emits clicked().

void TXiButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) over_ = rect().contains(e->position().toPoint());
    QAbstractButton::mousePressEvent(e);
    e->accept();
}

void TXiButton::mouseMoveEvent(QMouseEvent* e) {
    const bool over = rect().contains(e->position().toPoint());
    if (over != over_) {
        over_ = over;
        update();
    }
    QAbstractButton::mouseMoveEvent(e);
    e->accept();
}

void TXiButton::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton) {
        over_ = rect().contains(e->position().toPoint());
        update();
    }
    QAbstractButton::mouseReleaseEvent(e);
    e->accept();
}

void TXiButton::enterEvent(QEnterEvent* e) {
    over_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void TXiButton::leaveEvent(QEvent* e) {
    over_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}
