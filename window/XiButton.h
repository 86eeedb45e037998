// The gradient push button: four colour sets chosen by a named scheme, hover and pressed looks,
// hand cursor, no keyboard focus, acts on a left click. Pressing, clicking and what a screen
// reader sees (a push button named by its caption, with a "Press" action) come from
// QAbstractButton.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

enum TColorScheme { csNeoDesert, csNeoSilver, csNeoSky, csNeoRose, csNeoGrass, csGrass };

// One colour set of a button.
struct TXiColorSet {
    QColor Face, Grad, Light, Dark, Border, Text;
};

// A whole scheme: the four sets and whether the face is a gradient.
struct TXiSchemeColors {
    TXiColorSet Normal, Over, Down, Disabled;
    bool Gradient = true;
};

class TXiButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit TXiButton(QWidget* parent = nullptr);

    // The caption is the button's text: drawn as it is (an '&' is no mnemonic) and its name for
    // a screen reader unless an accessible name is set.
    void SetCaption(const QString& caption);
    QString Caption() const { return text(); }
    // Replaces all four colour sets and the gradient switch with the scheme's.
    void SetColorScheme(TColorScheme scheme);
    TColorScheme ColorScheme() const { return scheme_; }
    const TXiSchemeColors& Colors() const { return colors_; }
    // The colours of a named scheme.
    static TXiSchemeColors SchemeColors(TColorScheme scheme);

    // The look drawn now: normal, hover, pressed or disabled.
    enum class Look { Normal, Over, Down, Disabled };
    Look CurrentLook() const;

    // The caption with room for the border, the rings and a little space around it.
    QSize sizeHint() const override;

  protected:
    bool event(QEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    TColorScheme scheme_ = csNeoSilver;
    TXiSchemeColors colors_;
    bool over_ = false;  // the cursor is over the button
};
