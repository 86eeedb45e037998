// Hints: a small pop-up text for a control, shown once the pointer has been on the control for
// THints::kShowMs and hidden THints::kHideMs later, or at once when the pointer leaves the
// control or presses on it. The times come from a Clock, so that tests can move them by hand.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "Clock.h"

class QWidget;

// The pop-up that shows a hint, drawn as the style draws its tool tips.
class THintWindow : public QLabel {
    Q_OBJECT
  public:
    explicit THintWindow(QWidget* owner);
    // Shows the text with its top-left corner near the screen point, inside that point's screen.
    void ShowAt(const QString& text, QPoint screen);

  protected:
    void paintEvent(QPaintEvent*) override;
};

class THints : public QObject {
    Q_OBJECT
  public:
    static constexpr int kShowMs = 500;
    static constexpr int kHideMs = 2500;

    // The hint window is a child of the owner and goes with it.
    THints(tandel::ui::Clock& clock, QWidget* owner);
    ~THints() override;

    // Gives a control its hint, which is also the control's description for a screen reader.
    void Add(QWidget* control, const QString& hint);

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void Enter(QWidget* control);
    void Leave(QWidget* control);
    void Show();
    void Hide();

    THintWindow* window_;
    std::unique_ptr<tandel::ui::Alarm> showAlarm_;
    std::unique_ptr<tandel::ui::Alarm> hideAlarm_;
    QPointer<QWidget> over_;  // the control with a hint that the pointer is on
};
