// The gradient push button: four colour sets chosen by a named scheme, hover and pressed looks,
// hand cursor, no keyboard focus, acts on a left click.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>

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

class TXiButton : public QWidget {
    Q_OBJECT
  public:
    explicit TXiButton(QWidget* parent = nullptr);

    // Called on a left click (press and release over the button).
    std::function<void()> OnClick;

    void SetCaption(const QString& caption);
    QString Caption() const { return caption_; }
    // Replaces all four colour sets and the gradient switch with the scheme's.
    void SetColorScheme(TColorScheme scheme);
    TColorScheme ColorScheme() const { return scheme_; }
    const TXiSchemeColors& Colors() const { return colors_; }
    // The colours of a named scheme.
    static TXiSchemeColors SchemeColors(TColorScheme scheme);

    // The look drawn now: normal, hover, pressed or disabled.
    enum class Look { Normal, Over, Down, Disabled };
    Look CurrentLook() const;

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void changeEvent(QEvent*) override;

  private:
    QString caption_;
    TColorScheme scheme_ = csNeoSilver;
    TXiSchemeColors colors_;
    bool leftDown_ = false;  // the left button was pressed here and is still down
    bool over_ = false;      // the cursor is over the button
};
