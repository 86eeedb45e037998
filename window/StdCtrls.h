// The plain controls of the window: path edit, word-wrapping check box, static text, bevel frame.
#pragma once

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QString>

// A single-line edit for a path; a file dropped onto it puts its local path into it.
class TEdit : public QLineEdit {
    Q_OBJECT
  public:
    explicit TEdit(QWidget* parent = nullptr);

  protected:
    void dragEnterEvent(QDragEnterEvent*) override;
    void dragMoveEvent(QDragMoveEvent*) override;
    void dropEvent(QDropEvent*) override;

  private:
    // Accepts a drag carrying a local file, refuses any while the edit is locked; false when
    // the drag is left to the line edit itself.
    bool HandleDrag(QDropEvent* e);
};

// A check box whose caption wraps within its width, next to a vertically centred box.
class TCheckBox : public QCheckBox {
    Q_OBJECT
  public:
    explicit TCheckBox(const QString& caption, QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    // The part of the control that holds the caption.
    QRect CaptionRect() const;
};

// A static text with a sunken border; a carriage return in its caption starts a new line.
class TStaticText : public QLabel {
    Q_OBJECT
  public:
    explicit TStaticText(QWidget* parent = nullptr);
    void SetCaption(const QString& caption);
    QString Caption() const { return caption_; }

  private:
    QString caption_;
};

// A lowered box: a sunken one-pixel rectangular frame that lets the mouse through.
class TBevel : public QWidget {
    Q_OBJECT
  public:
    explicit TBevel(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent*) override;
};
