#include "Unit1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QScreen>
#include <QStyleFactory>
#include <QWindow>
#include <algorithm>

#include "Apply.h"
#include "Create.h"
#include "Desktop.h"
#include "Hints.h"
#include "Messages.h"
#include "Paths.h"
#include "Platform.h"
#include "RunError.h"

using tandel::ui::BoxIcon;
using tandel::ui::CurrentPlatform;

const QString TForm1::kHelpText = QStringLiteral(
    " This tool can create the simple patches\r"
    " (on the basis of the original and modified files)\r"
    " and apply such patches to the target files.\r"
    " ____________________________________________\r"
    " Patches are plain text: offset, new and old data.");

// The icon's resource lives in this static library and is registered by hand.
static void InitResources() {
    Q_INIT_RESOURCE(tandel);
}

namespace {

constexpr int kFontPixels = 11;
constexpr int kTitleFontPixels = 13;
const QString kAnyFile = QStringLiteral("Any file (*.*)|*.*");
// The patch filter first, as the dialog opens with it; then compressed patches, which apply reads
// too.
const QString kPatchFile =
    QStringLiteral("Patch file (*.tdp)|*.tdp|Compressed patch file (*.zst, *.gz)|*.zst;*.gz");

// The window's font family: Tahoma, from the system or (outside Windows) from Wine's fonts, else
// the sans font.
QString FontFamily() {
    static const QString family = [] {
        const QString tahoma = QStringLiteral("Tahoma");
        if (QFontDatabase::hasFamily(tahoma)) return tahoma;
#ifndef Q_OS_WIN
        for (const char* file :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
        if (QFontDatabase::hasFamily(tahoma)) return tahoma;
#endif
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont WindowFont(int pixels, bool bold = false, bool underline = false) {
    QFont font(FontFamily());
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

// The progress bar's width when it fills its frame.
constexpr int kBarFull = 118;

// How much of its frame the progress bar fills, in per cent (a run may leave it a little wider).
int ProgressPercent(const QWidget* bar) {
    return std::min(bar->width(), kBarFull) * 100 / kBarFull;
}

// The progress bar as a screen reader sees it: a progress bar with a value in per cent.
class AccessibleProgress : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit AccessibleProgress(QWidget* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return QString::number(ProgressPercent(widget())) + "%";
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return ProgressPercent(widget()); }
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return 100; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }
};

// What a screen reader sees where Qt's own view falls short: the window as a frame (Qt would make
// a plain widget a filler) and the progress bar (a gradient panel) as a progress bar.
QAccessibleInterface* AccessibleWindow(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("TForm1"))
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == QLatin1String("TXiPanel") &&
        object->objectName() == QLatin1String("iProgress_bar"))
        return new AccessibleProgress(widget);
    return nullptr;
}

// The application-wide settings, made once: the style, the window's role for a screen reader.
void PrepareApplication() {
    static bool done = false;
    if (done) return;
    done = true;
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QAccessible::installFactory(AccessibleWindow);
    InitResources();
}

// A control of a mode that is not shown is parked: moved below the background panel, which clips
// it away, and hidden, so that Tab passes it by and a screen reader does not report it as
// showing. It keeps its left, its size, its contents and its enabled state.
void Park(QWidget* w, int top) {
    w->move(w->x(), top);
    w->hide();
}

// Brings a parked control back at the given top.
void Unpark(QWidget* w, int top) {
    w->move(w->x(), top);
    w->show();
}

std::string PathOf(const QLineEdit* edit) {
    return tandel::ui::EnginePath(edit->text());
}

TXiButton* MakeButton(QWidget* parent, int left, int top, int width, int height,
                      const QString& caption, TColorScheme scheme) {
    auto* b = new TXiButton(parent);
    b->setGeometry(left, top, width, height);
    b->SetCaption(caption);
    b->SetColorScheme(scheme);
    return b;
}

// A label sized to its text; right-aligned labels keep their right edge where it was.
QLabel* MakeLabel(QWidget* parent, int left, int top, int width, const QString& text,
                  bool rightAligned) {
    auto* label = new QLabel(text, parent);
    label->setFont(WindowFont(kFontPixels, true, true));
    label->setFocusPolicy(Qt::NoFocus);
    const int textWidth = label->fontMetrics().horizontalAdvance(text);
    const int right = left + width;
    label->setGeometry(rightAligned ? right - textWidth : left, top, textWidth, 13);
    label->setAlignment((rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop);
    return label;
}

QGroupBox* MakeGroup(QWidget* parent, int top, int height) {
    auto* group = new QGroupBox(parent);
    group->setGeometry(15, top, 320, height);
    group->setFocusPolicy(Qt::NoFocus);
    // Controls locked with their group keep their normal look.
    QPalette pal = group->palette();
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
        const auto r = static_cast<QPalette::ColorRole>(role);
        pal.setBrush(QPalette::Disabled, r, pal.brush(QPalette::Active, r));
    }
    group->setPalette(pal);
    return group;
}

TEdit* MakeEdit(QWidget* parent, int top) {
    auto* edit = new TEdit(parent);
    edit->setGeometry(15, top, 290, 21);
    return edit;
}

TCheckBox* MakeCheck(QWidget* parent, const QString& caption) {
    auto* check = new TCheckBox(caption, parent);
    check->setGeometry(115, 66, 97, 29);
    return check;
}

}  // namespace

TForm1::TForm1(QWidget* parent, tandel::ui::Clock& clock)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    PrepareApplication();
    Hints = new THints(clock, this);
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(tandel::ui::ProgramTitle());
    setWindowIcon(QIcon(QStringLiteral(":/tandel.png")));
    setFont(WindowFont(kFontPixels));
    setFixedSize(350, 250);
    CreateControls();
    FormCreate();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->geometry();
        move(desktop.left() + (desktop.width() - width()) / 2,
             desktop.top() + (desktop.height() - height()) / 2);
    }
    iField1_1->setFocus();
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    iBackground = new TXiPanel(this);
    iBackground->setGeometry(0, 30, 350, 220);
    iBackground->ColorFace = QColor(0x00, 0x69, 0xD2);
    iBackground->ColorGrad = QColor(0x00, 0xFF, 0xFF);
    iBackground->FillDirection = fdDiagonal;
    iBackground->ColorLight = QColor(0x80, 0x00, 0x80);
    iBackground->ColorDark = QColor(0xFF, 0xFF, 0xFF);
    iBackground->BevelOuter = bvRaised;
    iBackground->BevelInner = bvLowered;

    iProgress_Frame = new TBevel(iBackground);
    iProgress_Frame->setGeometry(115, 185, 120, 25);

    iCreate_Mode = MakeButton(iBackground, 15, 15, 100, 25, "Create patch", csNeoDesert);
    iApply_mode = MakeButton(iBackground, 125, 15, 100, 25, "Apply patch", csNeoSilver);
    iHelp_Mode = MakeButton(iBackground, 235, 15, 100, 25, "Help", csNeoSilver);

    iCreate_Group = MakeGroup(iBackground, 40, 135);
    iLabel1_1 = MakeLabel(iCreate_Group, 15, 20, 65, "Original File", false);
    iLabel1_2 = MakeLabel(iCreate_Group, 235, 80, 70, "Modified File", true);
    iBrowse1_1 = MakeButton(iCreate_Group, 220, 15, 85, 20, "Browse", csNeoSky);
    iField1_1 = MakeEdit(iCreate_Group, 40);
    iField1_2 = MakeEdit(iCreate_Group, 100);
    iBrowse1_2 = MakeButton(iCreate_Group, 15, 75, 85, 20, "Browse", csNeoSky);
    iRecover_info = MakeCheck(iCreate_Group, "Including recovery info");
    Hints->Add(iRecover_info, "Includes in the patch the data to restore to the original file.");

    iStart = MakeButton(iBackground, 250, 185, 85, 25, "Start", csNeoRose);
    Hints->Add(iStart, "Start the process");
    iStop = MakeButton(iBackground, 15, 185, 85, 25, "Stop", csGrass);
    Hints->Add(iStop, "Stop the process");
    iStop->setEnabled(false);

    iApply_Group = MakeGroup(iBackground, HiddenTop, 135);
    iApply_Group->hide();
    iLabel2_1 = MakeLabel(iApply_Group, 15, 20, 60, "Target File", false);
    iLabel2_2 = MakeLabel(iApply_Group, 251, 80, 54, "Patch File", true);
    iBrowse2_1 = MakeButton(iApply_Group, 220, 15, 85, 20, "Browse", csNeoSky);
    iField2_1 = MakeEdit(iApply_Group, 40);
    iField2_2 = MakeEdit(iApply_Group, 100);
    iBrowse2_2 = MakeButton(iApply_Group, 15, 75, 85, 20, "Browse", csNeoSky);
    iRecover_File = MakeCheck(iApply_Group, "Recover to original file");
    Hints->Add(iRecover_File,
               "Restores the target file to the original, if it is provided by the patch.");

    iHelp_Group = MakeGroup(iBackground, HiddenTop, 165);
    iHelp_Group->hide();
    iHelp_text = new TStaticText(iHelp_Group);
    iHelp_text->setGeometry(15, 15, 290, 135);

    // For a screen reader: each field is named by its label, each group (drawn without a title)
    // by its mode.
    iLabel1_1->setBuddy(iField1_1);
    iLabel1_2->setBuddy(iField1_2);
    iLabel2_1->setBuddy(iField2_1);
    iLabel2_2->setBuddy(iField2_2);
    iCreate_Group->setAccessibleName(iCreate_Mode->Caption());
    iApply_Group->setAccessibleName(iApply_mode->Caption());
    iHelp_Group->setAccessibleName(iHelp_Mode->Caption());
    // Each Browse button by the field it fills.
    for (const auto& [browse, label] : {std::pair{iBrowse1_1, iLabel1_1},
                                        {iBrowse1_2, iLabel1_2},
                                        {iBrowse2_1, iLabel2_1},
                                        {iBrowse2_2, iLabel2_2}})
        browse->setAccessibleName(browse->Caption() + QLatin1Char(' ') + label->text());

    iProgress_bar = new TXiPanel(iBackground);
    iProgress_bar->setGeometry(116, 186, kBarFull, 23);
    iProgress_bar->ColorFace = QColor(0x00, 0xFF, 0xFF);
    iProgress_bar->ColorGrad = QColor(0xFF, 0xFF, 0xFF);
    iProgress_bar->FillDirection = fdHorizontal;
    iProgress_bar->ColorLight = QColor(0x7D, 0x7D, 0x7D);
    iProgress_bar->ColorDark = QColor(0x62, 0x62, 0x62);
    iProgress_bar->BevelOuter = bvRaised;
    iProgress_bar->BevelInner = bvNone;

    iTitlebar = new TXiPanel(this);
    iTitlebar->setGeometry(0, 0, 350, 30);
    iTitlebar->ColorFace = QColor(0x00, 0x69, 0xD2);
    iTitlebar->ColorGrad = QColor(0x00, 0xFF, 0xFF);
    iTitlebar->FillDirection = fdHorizontal;
    iTitlebar->ColorLight = QColor(0x00, 0x00, 0x00);
    iTitlebar->ColorDark = QColor(0xFF, 0xFF, 0xFF);
    iTitlebar->BevelOuter = bvRaised;
    iTitlebar->BevelInner = bvLowered;
    iTitlebar->setFont(WindowFont(kTitleFontPixels, true));
    QPalette titlePalette = iTitlebar->palette();
    titlePalette.setColor(QPalette::WindowText, Qt::black);
    iTitlebar->setPalette(titlePalette);
    iTitlebar->SetCaption(QStringLiteral("Tandel (v1.2.1)"));
    // A screen reader names the window by the title it shows, not by the program's title that the
    // desktop lists it under.
    setAccessibleName(iTitlebar->Caption());
    iExit = MakeButton(iTitlebar, 321, 2, 25, 25, "X", csNeoRose);
    iExit->setFont(font());
    iExit->setAccessibleName(QStringLiteral("Close"));
    Hints->Add(iExit, "Close");
    iMini = MakeButton(iTitlebar, 3, 2, 25, 25, "_", csNeoGrass);
    iMini->setFont(font());
    iMini->setAccessibleName(QStringLiteral("Minimize"));
    Hints->Add(iMini, "Minimize");

    OpenDialog1 = new QFileDialog(this);
#ifndef Q_OS_WIN
    // Qt's own dialog rather than one of the desktop's (GTK's, a portal's); Windows keeps its
    // common dialog.
    OpenDialog1->setOption(QFileDialog::DontUseNativeDialog);
#endif
    OpenDialog1->setOption(QFileDialog::HideNameFilterDetails);
    OpenDialog1->setAcceptMode(QFileDialog::AcceptOpen);
    OpenDialog1->setFileMode(QFileDialog::AnyFile);

    const std::pair<QObject*, const char*> names[] = {
        {iBackground, "iBackground"},
        {iProgress_Frame, "iProgress_Frame"},
        {iCreate_Mode, "iCreate_Mode"},
        {iApply_mode, "iApply_mode"},
        {iHelp_Mode, "iHelp_Mode"},
        {iCreate_Group, "iCreate_Group"},
        {iLabel1_1, "iLabel1_1"},
        {iLabel1_2, "iLabel1_2"},
        {iBrowse1_1, "iBrowse1_1"},
        {iField1_1, "iField1_1"},
        {iField1_2, "iField1_2"},
        {iBrowse1_2, "iBrowse1_2"},
        {iRecover_info, "iRecover_info"},
        {iStart, "iStart"},
        {iStop, "iStop"},
        {iApply_Group, "iApply_Group"},
        {iLabel2_1, "iLabel2_1"},
        {iLabel2_2, "iLabel2_2"},
        {iBrowse2_1, "iBrowse2_1"},
        {iField2_1, "iField2_1"},
        {iField2_2, "iField2_2"},
        {iBrowse2_2, "iBrowse2_2"},
        {iRecover_File, "iRecover_File"},
        {iHelp_Group, "iHelp_Group"},
        {iHelp_text, "iHelp_text"},
        {iProgress_bar, "iProgress_bar"},
        {iTitlebar, "iTitlebar"},
        {iExit, "iExit"},
        {iMini, "iMini"},
        {OpenDialog1, "OpenDialog1"},
    };
    for (const auto& [object, name] : names) object->setObjectName(QLatin1String(name));
    // After the names, by which a screen reader's view of the bar is chosen (a change of the
    // accessible name makes that view at once). It is told of every change of the bar's width.
    iProgress_bar->setAccessibleName(QStringLiteral("Progress"));
    iProgress_bar->installEventFilter(this);

    // Only the edits and check boxes take the focus, in this order.
    setTabOrder(iField1_1, iField1_2);
    setTabOrder(iField1_2, iRecover_info);
    setTabOrder(iRecover_info, iField2_1);
    setTabOrder(iField2_1, iField2_2);
    setTabOrder(iField2_2, iRecover_File);

    connect(iCreate_Mode, &TXiButton::clicked, this, &TForm1::iCreate_ModeClick);
    connect(iApply_mode, &TXiButton::clicked, this, &TForm1::iApply_modeClick);
    connect(iHelp_Mode, &TXiButton::clicked, this, &TForm1::iHelp_ModeClick);
    connect(iBrowse1_1, &TXiButton::clicked, this, &TForm1::iBrowse1_1Click);
    connect(iBrowse1_2, &TXiButton::clicked, this, &TForm1::iBrowse1_2Click);
    connect(iBrowse2_1, &TXiButton::clicked, this, &TForm1::iBrowse2_1Click);
    connect(iBrowse2_2, &TXiButton::clicked, this, &TForm1::iBrowse2_2Click);
    connect(iStart, &TXiButton::clicked, this, &TForm1::iStartClick);
    connect(iStop, &TXiButton::clicked, this, &TForm1::iStopClick);
    connect(iExit, &TXiButton::clicked, this, &TForm1::iExitClick);
    connect(iMini, &TXiButton::clicked, this, &TForm1::iMiniClick);
    iTitlebar->OnMouseDown = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, QPoint p) {
        iTitlebarMouseDown(b, s, p);
    };
    iTitlebar->OnMouseMove = [this](Qt::MouseButton, Qt::KeyboardModifiers s, QPoint p) {
        iTitlebarMouseMove(s, p);
    };
    iTitlebar->OnMouseUp = [this](Qt::MouseButton b, Qt::KeyboardModifiers s, QPoint p) {
        iTitlebarMouseUp(b, s, p);
    };
}

void TForm1::FormCreate() {
    RunMode = 0;
    iProgress_bar->resize(0, iProgress_bar->height());
    iHelp_text->SetCaption(kHelpText);
}

void TForm1::OpenFiles(const tandel::ui::OpenRequest& request) {
    using Mode = tandel::ui::OpenRequest::Mode;
    if (request.mode == Mode::Apply) {
        iApply_modeClick();
        iField2_2->setText(request.paths[0]);
    } else if (request.mode == Mode::Create) {
        iField1_1->setText(request.paths[0]);
        iField1_2->setText(request.paths[1]);
    }
}

void TForm1::ResetModeLayout() {
    iCreate_Mode->SetColorScheme(csNeoSilver);
    iApply_mode->SetColorScheme(csNeoSilver);
    iHelp_Mode->SetColorScheme(csNeoSilver);
    for (QWidget* w : {static_cast<QWidget*>(iCreate_Group), static_cast<QWidget*>(iApply_Group),
                       static_cast<QWidget*>(iHelp_Group), static_cast<QWidget*>(iStart),
                       static_cast<QWidget*>(iStop), static_cast<QWidget*>(iProgress_Frame),
                       static_cast<QWidget*>(iProgress_bar)})
        Park(w, HiddenTop);
    iProgress_bar->resize(0, iProgress_bar->height());
}

void TForm1::iCreate_ModeClick() {
    RunMode = 0;
    ResetModeLayout();
    iCreate_Mode->SetColorScheme(csNeoDesert);
    Unpark(iCreate_Group, 40);
    Unpark(iProgress_Frame, 185);
    Unpark(iProgress_bar, 186);
    Unpark(iStart, 185);
    Unpark(iStop, 185);
    KeepFocusInView();
}

void TForm1::iApply_modeClick() {
    RunMode = 1;
    ResetModeLayout();
    iApply_mode->SetColorScheme(csNeoDesert);
    Unpark(iApply_Group, 40);
    Unpark(iProgress_Frame, 185);
    Unpark(iProgress_bar, 186);
    Unpark(iStart, 185);
    KeepFocusInView();
}

void TForm1::iHelp_ModeClick() {
    ResetModeLayout();
    iHelp_Mode->SetColorScheme(csNeoDesert);
    Unpark(iHelp_Group, 40);
    KeepFocusInView();
}

void TForm1::KeepFocusInView() {
    // The focus was in a field or box that is parked now: it goes to the first field of the
    // mode shown, and in help mode, which has none, to no control.
    QWidget* focused = focusWidget();
    if (!focused || focused == this || focused->isVisibleTo(this)) return;
    if (iCreate_Group->isVisibleTo(this))
        iField1_1->setFocus();
    else if (iApply_Group->isVisibleTo(this))
        iField2_1->setFocus();
    else
        focused->clearFocus();
}

void TForm1::SetOpenDialogFilter(const QString& filter) {
    // "description|pattern" pairs. The dialog shows the description; "*.*" means every file,
    // as the pattern "*" does here.
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString pattern = parts[i + 1];
        pattern.replace(QLatin1Char(';'), QLatin1Char(' '));
        if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
        filters << parts[i] + QStringLiteral(" (") + pattern + QLatin1Char(')');
    }
    OpenDialog1->setNameFilters(filters);
    if (!filters.isEmpty()) OpenDialog1->selectNameFilter(filters.first());
}

void TForm1::BrowseIntoEdit(QLineEdit* edit) {
    if (lastOpenedFile_.isEmpty()) {
        OpenDialog1->setDirectory(QDir::currentPath());
        OpenDialog1->selectFile(QString());
    } else {
        const QFileInfo last(lastOpenedFile_);
        OpenDialog1->setDirectory(last.absolutePath());
        OpenDialog1->selectFile(last.fileName());
    }
    const std::optional<QString> file = CurrentPlatform().RunOpenDialog(*OpenDialog1);
    if (!file) return;
    const QFileInfo chosen(*file);
    lastOpenedFile_ = chosen.absoluteFilePath();
    // As the system writes paths: with "\" on Windows.
    edit->setText(QDir::toNativeSeparators(lastOpenedFile_));
    QDir::setCurrent(chosen.absolutePath());
}

void TForm1::BrowseClick(QLineEdit* edit, const QString& filter) {
    SetOpenDialogFilter(filter);
    BrowseIntoEdit(edit);
}

// Each Browse button: its edit and its filter.
void TForm1::iBrowse1_1Click() {
    BrowseClick(iField1_1, kAnyFile);
}
void TForm1::iBrowse1_2Click() {
    BrowseClick(iField1_2, kAnyFile);
}
void TForm1::iBrowse2_1Click() {
    BrowseClick(iField2_1, kAnyFile);
}
void TForm1::iBrowse2_2Click() {
    BrowseClick(iField2_2, kPatchFile);
}

void TForm1::iExitClick() {
    close();
}

void TForm1::iMiniClick() {
    showMinimized();
}

void TForm1::iTitlebarMouseDown(Qt::MouseButton button, Qt::KeyboardModifiers, QPoint screen) {
    // Where only the compositor can move windows, it runs the drag and sees its end; the window
    // then keeps no drag of its own, which no release would end.
    if (tandel::ui::MovesBySystem(QGuiApplication::platformName(), button) && windowHandle() &&
        windowHandle()->startSystemMove())
        return;
    Dragging = 1;
    DragOffsetX = screen.x() - x();
    DragOffsetY = screen.y() - y();
}

void TForm1::iTitlebarMouseMove(Qt::KeyboardModifiers, QPoint screen) {
    if (Dragging != 1) return;
    move(screen.x() - DragOffsetX, screen.y() - DragOffsetY);
}

void TForm1::iTitlebarMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, QPoint) {
    Dragging = 0;
}

void TForm1::SetRunControlsEnabled(bool enabled) {
    for (QObject* child : iBackground->children()) {
        if (auto* button = qobject_cast<TXiButton*>(child))
            button->setEnabled(enabled);
        else if (auto* group = qobject_cast<QGroupBox*>(child))
            group->setEnabled(enabled);
    }
}

void TForm1::iStartClick() {
    QLineEdit* first = RunMode == 0 ? iField1_1 : iField2_1;
    QLineEdit* second = RunMode == 0 ? iField1_2 : iField2_2;
    if (!tandel::IsExistingFile(PathOf(first)) || !tandel::IsExistingFile(PathOf(second))) {
        ShowMessage(tandel::MessageType::Warning, tandel::msg::kPathsNotSet);
        return;
    }
    SetRunControlsEnabled(false);
    iStop->setEnabled(true);
    iExit->setEnabled(false);
    busy_ = true;
    try {
        if (RunMode == 0) {
            ShowOutcome(tandel::RunCreate(*this, State, PathOf(iField1_1), PathOf(iField1_2),
                                          iRecover_info->isChecked()));
        } else {
            // Every application keeps what it replaces, for tandel-cli undo.
            const std::string patch = PathOf(iField2_2);
            tandel::UndoStore undo(tandel::UndoStore::DefaultFolder());
            ShowOutcome(tandel::RunApply(*this, State, PathOf(iField2_1), patch,
                                         iRecover_File->isChecked(), tandel::ApplyGuard::Study,
                                         undo.folder().empty() ? nullptr : &undo),
                        patch);
        }
    } catch (const std::exception& e) {
        // Not one of the run's own errors (no memory, say): shown the same way.
        ShowErrorBox(e.what());
    }
    busy_ = false;
    SetRunControlsEnabled(true);
    iStop->setEnabled(false);
    iExit->setEnabled(true);
    if (closePending_) close();
}

void TForm1::iStopClick() {
    tandel::RequestStop(State);
    ShowMessage(tandel::MessageType::Warning, tandel::msg::kAborted);
    State.ProceedFlag = 0;
}

void TForm1::ShowErrorBox(const std::string& text) {
    if (closePending_) return;
    CurrentPlatform().MessageBox(this, BoxIcon::Stop, tandel::ui::ProgramTitle(),
                                 QString::fromStdString(tandel::ErrorBoxText(text)));
}

void TForm1::ShowOutcome(const tandel::CreateResult& result) {
    if (result.outcome == tandel::CreateOutcome::Failed) {
        ShowErrorBox(result.failure.text);
        return;
    }
    if (const auto message = tandel::msg::ForCreate(result))
        ShowMessage(message->type, message->text);
}

void TForm1::ShowOutcome(const tandel::ApplyResult& result, const std::string& patchPath) {
    if (result.outcome == tandel::ApplyOutcome::Failed) {
        if (result.failure.file == tandel::FileRole::Undo) {
            // The target is untouched: what stopped the run is the folder of the undo data.
            ShowErrorBox(tandel::ErrorBoxText(result.failure.text) + "\r" +
                         tandel::msg::UndoNotKept(result.failure.folder));
            return;
        }
        ShowErrorBox(result.failure.text);
        return;
    }
    if (const auto message = tandel::msg::ForApply(result, patchPath))
        ShowMessage(message->type, message->text);
}

void TForm1::WarnSizesDiffer() {
    ShowMessage(tandel::MessageType::Warning, tandel::msg::kSizeDiffers);
}

void TForm1::ShowMessage(tandel::MessageType type, const std::string& text) {
    if (closePending_) return;
    const BoxIcon icon = type == tandel::MessageType::Warning ? BoxIcon::Exclamation
                         : type == tandel::MessageType::Error ? BoxIcon::Stop
                                                              : BoxIcon::Information;
    CurrentPlatform().MessageBox(this, icon, QString::fromLatin1(tandel::MessageCaption(type)),
                                 QString::fromStdString(text));
}

std::optional<std::string> TForm1::PickFolder() {
    if (closePending_) return std::nullopt;
    const std::optional<QString> folder = CurrentPlatform().PickFolder(this);
    if (!folder) return std::nullopt;
    return tandel::ui::EnginePath(*folder);
}

void TForm1::ReportProgress(int64_t position, int64_t commonLength) {
    // The bar's full width stands for the common length, rounded towards zero; the last block
    // of a short pair can carry it past the full width.
    constexpr int kFullBar = 118;
    const auto width = static_cast<int>(static_cast<__int128>(position) * kFullBar / commonLength);
    iProgress_bar->resize(width, iProgress_bar->height());
}

void TForm1::ProcessEvents() {
    QCoreApplication::processEvents();
}

bool TForm1::eventFilter(QObject* watched, QEvent* e) {
    if (watched == iProgress_bar && e->type() == QEvent::Resize && QAccessible::isActive()) {
        QAccessibleValueChangeEvent change(iProgress_bar, ProgressPercent(iProgress_bar));
        QAccessible::updateAccessibility(&change);
    }
    return QWidget::eventFilter(watched, e);
}

void TForm1::closeEvent(QCloseEvent* e) {
    if (busy_) {
        closePending_ = true;
        e->ignore();
        return;
    }
    e->accept();
}
