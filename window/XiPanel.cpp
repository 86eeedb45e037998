/*
 * Paints a gradient with a caption and bevel rings, and turns mouse events into calls of the
 * handlers its owner has set. The gradient is kept as an image: a change of settings or size drops
 * it, and the next paint renders it again before drawing caption and rings over it. On the mouse
 * side, a left press on the panel itself starts a hold, which keeps moves and releases reported,
 * even off the panel, until the left button comes up.
 */
#include "XiPanel.h"

#include <QMouseEvent>
#include <QPainter>
#include <cmath>

TXiPanel::TXiPanel(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, Qt sends moves only while a button is down, and OnMouseMove would miss
    // plain hovering.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TXiPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

// The colour and direction fields are plain members, so writing them leaves the old image in place
// until this drops it.
void TXiPanel::Changed() {
    gradient_ = QImage();
    update();
}

QColor TXiPanel::Blend(const QColor& from, const QColor& to, double t) {
    // Rounds to the nearest step: blue from 210 to 255 at t = 0.5 is 232.5 and gives 233.
    auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}

void TXiPanel::RenderGradient() {
    // Rendered at the screen's own resolution, so that a scaled screen shows as many steps of
    // colour as it has pixels.
    const qreal ratio = devicePixelRatioF();
    const int w = qRound(width() * ratio);
    const int h = qRound(height() * ratio);
    gradient_ = QImage(w, h, QImage::Format_RGB32);
    gradient_.setDevicePixelRatio(ratio);
    gradientSize_ = size();
    if (w <= 0 || h <= 0) return;
    // The largest x + y is (w - 1) + (h - 1). A 4 by 3 image has steps = 5 and six colours, and
    // its lower right pixel takes colours[5], exactly ColorGrad.
    if (FillDirection == fdDiagonal) {
        // Lines of equal colour run from upper right to lower left: x + y is constant on them.
        const int steps = w + h - 2;
        std::vector<QRgb> colours(static_cast<std::size_t>(steps + 1));
        for (int k = 0; k <= steps; ++k)
            colours[k] = Blend(ColorFace, ColorGrad, steps ? double(k) / steps : 0.0).rgb();
        for (int y = 0; y < h; ++y) {
            auto* line = reinterpret_cast<QRgb*>(gradient_.scanLine(y));
            for (int x = 0; x < w; ++x) line[x] = colours[x + y];
        }
        return;
    }
    const bool horizontal = FillDirection == fdHorizontal;
    const int n = horizontal ? w : h;
    std::vector<QRgb> colours(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        colours[i] = Blend(ColorFace, ColorGrad, n > 1 ? double(i) / (n - 1) : 0.0).rgb();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(gradient_.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = colours[horizontal ? x : y];
    }
}

void TXiPanel::resizeEvent(QResizeEvent*) {
    gradient_ = QImage();
}

namespace {

// One ring of a bevel on the rectangle's edge.
void DrawRing(QPainter& p, const QRect& r, TBevelCut cut, const QColor& light, const QColor& dark) {
    if (cut == bvNone || r.width() <= 0 || r.height() <= 0) return;
    if (cut == bvRaised)
        TXiPanel::FillRing(p, r, light, dark);
    else
        TXiPanel::FillRing(p, r, dark, light);
}

}  // namespace

// The bottom and right strips come last, so the upper right and lower left corner pixels get
// bottomRight.
void TXiPanel::FillRing(QPainter& p, const QRect& r, const QColor& topLeft,
                        const QColor& bottomRight) {
    p.fillRect(QRect(r.left(), r.top(), r.width(), 1), topLeft);
    p.fillRect(QRect(r.left(), r.top(), 1, r.height()), topLeft);
    p.fillRect(QRect(r.right(), r.top(), 1, r.height()), bottomRight);
    p.fillRect(QRect(r.left(), r.bottom(), r.width(), 1), bottomRight);
}

void TXiPanel::paintEvent(QPaintEvent*) {
    if (width() <= 0 || height() <= 0) return;
    // The ratio can change while the size stays the same, as on a move to another screen, and no
    // resize event would then drop the image.
    if (gradient_.isNull() || gradientSize_ != size() ||
        gradient_.devicePixelRatio() != devicePixelRatioF())
        RenderGradient();
    QPainter p(this);
    p.drawImage(0, 0, gradient_);
    if (!caption_.isEmpty()) {
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, caption_);
    }
    DrawRing(p, rect(), BevelOuter, ColorLight, ColorDark);
    DrawRing(p, rect().adjusted(1, 1, -1, -1), BevelInner, ColorLight, ColorDark);
}

bool TXiPanel::IsOverPanel(QPoint screenPos) const {
    const QPoint local = mapFromGlobal(screenPos);
    // childAt is null outside the panel too, so the rect test is what rules out points beyond its
    // edge.
    return rect().contains(local) && childAt(local) == nullptr;
}

void TXiPanel::mousePressEvent(QMouseEvent* e) {
    const QPoint screen = e->globalPosition().toPoint();
    // A child that takes no input (a locked button) passes its presses on to the panel; they
    // are still presses on that child.
    if (!IsOverPanel(screen)) {
        e->accept();
        return;
    }
    if (e->button() == Qt::LeftButton) holding_ = true;
    if (OnMouseDown) OnMouseDown(e->button(), e->modifiers(), screen);
    e->accept();
}

void TXiPanel::mouseMoveEvent(QMouseEvent* e) {
    const QPoint screen = e->globalPosition().toPoint();
    if ((holding_ || IsOverPanel(screen)) && OnMouseMove)
        OnMouseMove(Qt::NoButton, e->modifiers(), screen);
    e->accept();
}

void TXiPanel::mouseReleaseEvent(QMouseEvent* e) {
    const QPoint screen = e->globalPosition().toPoint();
    // Read before holding_ is cleared; otherwise the left release that ends a drag off the panel
    // would go unreported.
    const bool told = holding_ || IsOverPanel(screen);
    if (e->button() == Qt::LeftButton) holding_ = false;
    if (told && OnMouseUp) OnMouseUp(e->button(), e->modifiers(), screen);
    e->accept();
}
