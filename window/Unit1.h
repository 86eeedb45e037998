// The main window: title bar, three modes, browsing, Start and Stop.
#pragma once

#include <QPoint>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "Clock.h"
#include "Desktop.h"
#include "Host.h"
#include "Messages.h"
#include "RunResult.h"
#include "RunState.h"
#include "StdCtrls.h"
#include "XiButton.h"
#include "XiPanel.h"

class QFileDialog;
class QGroupBox;
class QLabel;
class THints;

class TForm1 : public QWidget, public tandel::Host {
    Q_OBJECT
  public:
    // The hints take their time from the clock.
    explicit TForm1(QWidget* parent = nullptr,
                    tandel::ui::Clock& clock = tandel::ui::SystemClock());
    ~TForm1() override;

    // The top at which a mode's control is parked out of sight.
    static constexpr int HiddenTop = 250;
    // The help text shown in help mode.
    static const QString kHelpText;
    // The window's own caption, which is drawn nowhere.
    QString Caption() const { return QStringLiteral("Form1"); }

    // Run state: mode, difference list, ProceedFlag and scan state.
    tandel::RunState State;
    int RunMode = 0;  // 0 create, 1 apply; help mode leaves it as it was
    int Dragging = 0;
    int DragOffsetX = 0;
    int DragOffsetY = 0;

    // Start-up settings: create mode, empty progress bar, the help text.
    void FormCreate();
    // Fills the window with the files the program was started with: a patch into the patch
    // field, in apply mode (the focus in the target's field); an original and a modified file
    // into the create mode's fields.
    void OpenFiles(const tandel::ui::OpenRequest& request);
    // Parks every mode-dependent control, empties the bar, gives the mode buttons csNeoSilver.
    void ResetModeLayout();
    // Sets the enabled state of the gradient buttons and group boxes on iBackground.
    void SetRunControlsEnabled(bool enabled);
    // True while a run is going on.
    bool Busy() const { return busy_; }

    void iCreate_ModeClick();
    void iApply_modeClick();
    void iHelp_ModeClick();
    void iBrowse1_1Click();
    void iBrowse1_2Click();
    void iBrowse2_1Click();
    void iBrowse2_2Click();
    void iExitClick();
    void iMiniClick();
    void iStartClick();
    void iStopClick();
    void iTitlebarMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint screen);
    void iTitlebarMouseMove(Qt::KeyboardModifiers shift, QPoint screen);
    void iTitlebarMouseUp(Qt::MouseButton button, Qt::KeyboardModifiers shift, QPoint screen);

    // The file the open-file dialog confirmed last; empty before the first confirmation.
    QString LastOpenedFile() const { return lastOpenedFile_; }

    // Shows a modal message box of the type's caption and icon.
    void ShowMessage(tandel::MessageType type, const std::string& text);

    // tandel::Host: what the runs call back into.
    void WarnSizesDiffer() override;
    std::optional<std::string> PickFolder() override;
    void ReportProgress(int64_t position, int64_t commonLength) override;
    void ProcessEvents() override;

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void CreateControls();
    // Sets the open-file dialog's filter from "description|pattern" pairs.
    void SetOpenDialogFilter(const QString& filter);
    // What each Browse button does: the dialog with the filter, into the edit.
    void BrowseClick(QLineEdit* edit, const QString& filter);
    // Runs OpenDialog1 with its current filter and puts a confirmed file's path into the edit.
    void BrowseIntoEdit(QLineEdit* edit);
    // Moves the focus out of a control that a mode switch parked.
    void KeepFocusInView();
    // Shows the standard error box for an error that ended a run.
    void ShowErrorBox(const std::string& text);
    // Shows the message a run's result ends with, or the error box for a failure.
    void ShowOutcome(const tandel::CreateResult& result);
    void ShowOutcome(const tandel::ApplyResult& result, const std::string& patchPath);

    // The controls, named as their objects are (tests find them by these names).
    TXiPanel* iBackground;
    TBevel* iProgress_Frame;
    TXiButton* iCreate_Mode;
    TXiButton* iApply_mode;
    TXiButton* iHelp_Mode;
    QGroupBox* iCreate_Group;
    QLabel* iLabel1_1;
    QLabel* iLabel1_2;
    TXiButton* iBrowse1_1;
    TEdit* iField1_1;
    TEdit* iField1_2;
    TXiButton* iBrowse1_2;
    TCheckBox* iRecover_info;
    TXiButton* iStart;
    TXiButton* iStop;
    QGroupBox* iApply_Group;
    QLabel* iLabel2_1;
    QLabel* iLabel2_2;
    TXiButton* iBrowse2_1;
    TEdit* iField2_1;
    TEdit* iField2_2;
    TXiButton* iBrowse2_2;
    TCheckBox* iRecover_File;
    QGroupBox* iHelp_Group;
    TStaticText* iHelp_text;
    TXiPanel* iProgress_bar;
    TXiPanel* iTitlebar;
    TXiButton* iExit;
    TXiButton* iMini;
    QFileDialog* OpenDialog1;

    THints* Hints;

    bool busy_ = false;
    bool closePending_ = false;  // a close request arrived during a run
    QString lastOpenedFile_;
};
