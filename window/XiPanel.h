// The gradient panel: a linear gradient, an optional centred caption and one or two bevel rings.
#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>
#include <functional>

class QPainter;

enum TFillDirection { fdHorizontal, fdVertical, fdDiagonal };
enum TBevelCut { bvNone, bvLowered, bvRaised };

class TXiPanel : public QWidget {
    Q_OBJECT
  public:
    // Mouse handlers: button, modifiers and the cursor's position on the screen.
    using MouseHandler = std::function<void(Qt::MouseButton, Qt::KeyboardModifiers, QPoint)>;

    explicit TXiPanel(QWidget* parent = nullptr);

    QColor ColorFace{0x00, 0x69, 0xD2};
    QColor ColorGrad{0x00, 0xFF, 0xFF};
    TFillDirection FillDirection = fdHorizontal;
    QColor ColorLight{0xFF, 0xFF, 0xFF};
    QColor ColorDark{0x80, 0x80, 0x80};
    TBevelCut BevelOuter = bvRaised;
    TBevelCut BevelInner = bvNone;

    // Told of a press on the panel itself (not on a child).
    MouseHandler OnMouseDown;
    // Told of moves over the panel, and of every move while the left button holds the mouse.
    MouseHandler OnMouseMove;
    // Told of releases over the panel, and of every release while the left button holds it.
    MouseHandler OnMouseUp;

    // The caption drawn centred over the gradient.
    void SetCaption(const QString& caption);
    QString Caption() const { return caption_; }
    // Repaints after the colour or bevel settings above have changed.
    void Changed();
    // The colour the gradient has at a position between 0 (ColorFace) and 1 (ColorGrad).
    static QColor Blend(const QColor& from, const QColor& to, double t);
    // Fills a ring one pixel of the layout wide on r's edge: top and left in topLeft, right and
    // bottom in bottomRight. Filled rather than stroked, so that it stays that wide, and inside
    // r, at any screen scale.
    static void FillRing(QPainter& p, const QRect& r, const QColor& topLeft,
                         const QColor& bottomRight);

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

  private:
    // True when the screen point lies over the panel itself and not over one of its children.
    bool IsOverPanel(QPoint screenPos) const;
    void RenderGradient();

    QString caption_;
    QImage gradient_;       // at the screen's resolution
    QSize gradientSize_;    // the panel's size it was rendered for
    bool holding_ = false;  // the left button was pressed here and is still down
};
