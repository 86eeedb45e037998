// The main window: controls, look, modes, browsing, dragging, title.
#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScreen>
#include <QTreeView>
#include <QtTest>
#include <memory>
#include <optional>
#include <vector>

#include "Desktop.h"
#include "FakePlatform.h"
#include "FolderDialog.h"
#include "FormControls.h"
#include "ManualClock.h"
#include "Platform.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace {

QRgb PixelOf(QWidget* w, int x, int y) {
    return w->grab().toImage().pixel(x, y);
}

// True when every channel differs by at most tolerance.
bool Near(QRgb actual, QRgb expected, int tolerance = 2) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

QByteArray Hex(QRgb c) {
    return QColor(c).name().toUpper().toLatin1();
}

#define QCOMPARE_RGB(actual, expected, ...)                     \
    QVERIFY2(Near(actual, expected __VA_OPT__(, ) __VA_ARGS__), \
             Hex(actual) + " instead of " + Hex(expected))

// Whether a child of iBackground can be seen: it overlaps the panel's area.
bool Shown(const FormControls& ui, QWidget* w) {
    return ui.iBackground->rect().intersects(w->geometry());
}

}  // namespace

class WindowTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<FakePlatform> platform;
    ManualClock clock;
    std::unique_ptr<TForm1> form;
    FormControls ui;
    QString startFolder = QDir::currentPath();

    // Sends a mouse event through the window, as the window system would, at a screen point.
    void Mouse(QEvent::Type type, QPoint screen, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QWindow* window = form->windowHandle();
        const QPointF local = screen - form->pos();
        QMouseEvent e(type, local, local, screen, button, buttons, Qt::NoModifier);
        QGuiApplication::sendEvent(window, &e);
    }

    // The file the last dialog was opened on. On the offscreen platform the dialog is Qt's own
    // also on Windows, and tells the file it preselects.
    void ExpectPreselected(const QStringList& files) {
        QCOMPARE(platform->openCalls.back().preselected, files);
    }

  private slots:
    void initTestCase() { EXPECT_OFFSCREEN_PLATFORM(); }
    void init() {
        platform = std::make_unique<FakePlatform>();
        form = std::make_unique<TForm1>(nullptr, clock);
        ui = FormControls(*form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() {
        form.reset();
        platform.reset();
        QDir::setCurrent(startFolder);
    }

    void controls() {
        // Name, parent, left, top, width, height, text, enabled: the window at start-up.
        TForm1& f = *form;
        struct Row {
            const char* name;
            QWidget* control;
            QWidget* parent;
            QRect geometry;
            QString text;
            bool enabled;
        };
        auto caption = [](QWidget* w) -> QString {
            if (auto* b = qobject_cast<TXiButton*>(w)) return b->Caption();
            if (auto* p = qobject_cast<TXiPanel*>(w)) return p->Caption();
            if (auto* c = qobject_cast<QCheckBox*>(w)) return c->text();
            if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
            if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
            if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title();
            return {};
        };
        const Row rows[] = {
            {"iBackground", ui.iBackground, &f, {0, 30, 350, 220}, "", true},
            {"iProgress_Frame", ui.iProgress_Frame, ui.iBackground, {115, 185, 120, 25}, "", true},
            {"iCreate_Mode",
             ui.iCreate_Mode,
             ui.iBackground,
             {15, 15, 100, 25},
             "Create patch",
             true},
            {"iApply_mode",
             ui.iApply_mode,
             ui.iBackground,
             {125, 15, 100, 25},
             "Apply patch",
             true},
            {"iHelp_Mode", ui.iHelp_Mode, ui.iBackground, {235, 15, 100, 25}, "Help", true},
            {"iCreate_Group", ui.iCreate_Group, ui.iBackground, {15, 40, 320, 135}, "", true},
            {"iBrowse1_1", ui.iBrowse1_1, ui.iCreate_Group, {220, 15, 85, 20}, "Browse", true},
            {"iField1_1", ui.iField1_1, ui.iCreate_Group, {15, 40, 290, 21}, "", true},
            {"iField1_2", ui.iField1_2, ui.iCreate_Group, {15, 100, 290, 21}, "", true},
            {"iBrowse1_2", ui.iBrowse1_2, ui.iCreate_Group, {15, 75, 85, 20}, "Browse", true},
            {"iRecover_info",
             ui.iRecover_info,
             ui.iCreate_Group,
             {115, 66, 97, 29},
             "Including recovery info",
             true},
            {"iStart", ui.iStart, ui.iBackground, {250, 185, 85, 25}, "Start", true},
            {"iStop", ui.iStop, ui.iBackground, {15, 185, 85, 25}, "Stop", false},
            {"iApply_Group", ui.iApply_Group, ui.iBackground, {15, 250, 320, 135}, "", true},
            {"iBrowse2_1", ui.iBrowse2_1, ui.iApply_Group, {220, 15, 85, 20}, "Browse", true},
            {"iField2_1", ui.iField2_1, ui.iApply_Group, {15, 40, 290, 21}, "", true},
            {"iField2_2", ui.iField2_2, ui.iApply_Group, {15, 100, 290, 21}, "", true},
            {"iBrowse2_2", ui.iBrowse2_2, ui.iApply_Group, {15, 75, 85, 20}, "Browse", true},
            {"iRecover_File",
             ui.iRecover_File,
             ui.iApply_Group,
             {115, 66, 97, 29},
             "Recover to original file",
             true},
            {"iHelp_Group", ui.iHelp_Group, ui.iBackground, {15, 250, 320, 165}, "", true},
            {"iHelp_text", ui.iHelp_text, ui.iHelp_Group, {15, 15, 290, 135}, "", true},
            {"iProgress_bar", ui.iProgress_bar, ui.iBackground, {116, 186, 0, 23}, "", true},
            {"iTitlebar", ui.iTitlebar, &f, {0, 0, 350, 30}, "Tandel (v1.2.1)", true},
            {"iExit", ui.iExit, ui.iTitlebar, {321, 2, 25, 25}, "X", true},
            {"iMini", ui.iMini, ui.iTitlebar, {3, 2, 25, 25}, "_", true},
        };
        for (const Row& r : rows) {
            QVERIFY2(r.control->parentWidget() == r.parent, r.name);
            QVERIFY2(r.control->geometry() == r.geometry, r.name);
            if (r.control != ui.iHelp_text) QVERIFY2(caption(r.control) == r.text, r.name);
            QVERIFY2(r.control->isEnabled() == r.enabled, r.name);
            const bool takesFocus =
                qobject_cast<QLineEdit*>(r.control) || qobject_cast<QCheckBox*>(r.control);
            QVERIFY2((r.control->focusPolicy() != Qt::NoFocus) == takesFocus, r.name);
        }
        // Creation order is the panel's child order.
        QList<QWidget*> order;
        for (QObject* o : ui.iBackground->children())
            if (auto* w = qobject_cast<QWidget*>(o)) order << w;
        const QList<QWidget*> expected{
            ui.iProgress_Frame, ui.iCreate_Mode, ui.iApply_mode,  ui.iHelp_Mode,  ui.iCreate_Group,
            ui.iStart,          ui.iStop,        ui.iApply_Group, ui.iHelp_Group, ui.iProgress_bar};
        QCOMPARE(order, expected);
        // Labels size themselves; the right-aligned ones end at 305 like the edits.
        QCOMPARE(ui.iLabel1_1->geometry().topLeft(), QPoint(15, 20));
        QCOMPARE(ui.iLabel2_1->geometry().topLeft(), QPoint(15, 20));
        QCOMPARE(ui.iLabel1_2->geometry().right() + 1, 305);
        QCOMPARE(ui.iLabel2_2->geometry().right() + 1, 305);
        QCOMPARE(ui.iLabel1_2->y(), 80);
        QCOMPARE(ui.iLabel1_1->text(), QString("Original File"));
        QCOMPARE(ui.iLabel1_2->text(), QString("Modified File"));
        QCOMPARE(ui.iLabel2_1->text(), QString("Target File"));
        QCOMPARE(ui.iLabel2_2->text(), QString("Patch File"));
        for (QLabel* l : {ui.iLabel1_1, ui.iLabel1_2, ui.iLabel2_1, ui.iLabel2_2}) {
            QVERIFY(l->font().bold() && l->font().underline());
            QCOMPARE(l->width(), l->fontMetrics().horizontalAdvance(l->text()));
        }
        QVERIFY(!ui.iRecover_info->isChecked() && !ui.iRecover_File->isChecked());
    }

    void schemes() {
        TForm1& f = *form;
        QCOMPARE(ui.iCreate_Mode->ColorScheme(), csNeoDesert);
        QCOMPARE(ui.iApply_mode->ColorScheme(), csNeoSilver);
        QCOMPARE(ui.iHelp_Mode->ColorScheme(), csNeoSilver);
        for (TXiButton* b : {ui.iBrowse1_1, ui.iBrowse1_2, ui.iBrowse2_1, ui.iBrowse2_2})
            QCOMPARE(b->ColorScheme(), csNeoSky);
        QCOMPARE(ui.iStart->ColorScheme(), csNeoRose);
        QCOMPARE(ui.iExit->ColorScheme(), csNeoRose);
        QCOMPARE(ui.iMini->ColorScheme(), csNeoGrass);
        QCOMPARE(ui.iStop->ColorScheme(), csGrass);
        for (TXiButton* b : f.findChildren<TXiButton*>()) {
            QCOMPARE(b->cursor().shape(), Qt::PointingHandCursor);
            QCOMPARE(b->focusPolicy(), Qt::NoFocus);
        }
        // Setting a scheme replaces every set and the gradient switch.
        TXiButton b;
        b.SetColorScheme(csGrass);
        QVERIFY(!b.Colors().Gradient);
        QCOMPARE(b.Colors().Disabled.Face, QColor("#E2E2E2"));
        b.SetColorScheme(csNeoDesert);
        QVERIFY(b.Colors().Gradient);
        QCOMPARE(b.Colors().Down.Face, QColor("#FFBA2B"));
        QCOMPARE(b.Colors().Over.Grad, QColor("#F0A300"));
        QCOMPARE(b.Colors().Disabled.Border, QColor("#808080"));
    }

    void startUp() {
        TForm1& f = *form;
        QCOMPARE(f.RunMode, 0);
        QCOMPARE(f.size(), QSize(350, 250));
        QVERIFY(f.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(f.Caption(), QString("Form1"));
        QCOMPARE(f.windowTitle(), tandel::ui::ProgramTitle());
        const QRect desktop = QGuiApplication::primaryScreen()->geometry();
        QCOMPARE(f.geometry().center(), desktop.center());
        const QList<QSize> iconSizes = f.windowIcon().availableSizes();
        QVERIFY(iconSizes.contains(QSize(48, 48)));
        QCOMPARE(QImage(":/tandel.png").depth(), 32);
        QCOMPARE(ui.iHelp_text->Caption(), TForm1::kHelpText);
        QApplication::setActiveWindow(&f);
        QVERIFY(QTest::qWaitForWindowActive(&f));
        QCOMPARE(QApplication::focusWidget(), ui.iField1_1);
    }

    void helpText() {
        const QStringList lines = TForm1::kHelpText.split('\r');
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QString(" This tool can create the simple patches"));
        QCOMPARE(lines[1], QString(" (on the basis of the original and modified files)"));
        QCOMPARE(lines[2], QString(" and apply such patches to the target files."));
        QCOMPARE(lines[3], " " + QString(44, '_'));
        QVERIFY(lines[4].startsWith(' ') && lines[4].size() > 1);
        QVERIFY(!TForm1::kHelpText.contains('\n'));
    }

    void fonts() {
        TForm1& f = *form;
        QCOMPARE(f.font().pixelSize(), 11);
        QVERIFY(!f.font().bold());
        QCOMPARE(ui.iTitlebar->font().pixelSize(), 13);
        QVERIFY(ui.iTitlebar->font().bold());
        QCOMPARE(ui.iField1_1->font().pixelSize(), 11);
#ifdef _WIN32
        // The system's Tahoma, where the platform's font list has it.
        const bool tahoma = QFontDatabase::hasFamily("Tahoma");
#else
        const bool tahoma = QFile::exists("/usr/share/wine/fonts/tahoma.ttf");
#endif
        if (tahoma) {
            QCOMPARE(QFontInfo(f.font()).family(), QString("Tahoma"));
            QVERIFY(QFontInfo(ui.iTitlebar->font()).bold());
        }
    }

    void tabOrder() {
        // Tab and Shift+Tab go round the fields and the box of the mode shown, in this order;
        // the controls of the modes parked below the window are passed by.
        TForm1& f = *form;
        QApplication::setActiveWindow(&f);
        QVERIFY(QTest::qWaitForWindowActive(&f));
        const struct {
            const char* mode;
            void (TForm1::*click)();
            QList<QWidget*> order;
        } modes[] = {
            {"create", &TForm1::iCreate_ModeClick, {ui.iField1_1, ui.iField1_2, ui.iRecover_info}},
            {"apply", &TForm1::iApply_modeClick, {ui.iField2_1, ui.iField2_2, ui.iRecover_File}},
            {"create again",
             &TForm1::iCreate_ModeClick,
             {ui.iField1_1, ui.iField1_2, ui.iRecover_info}},
        };
        for (const auto& m : modes) {
            (f.*m.click)();
            m.order.first()->setFocus();
            QList<QWidget*> forward, backward;
            for (int i = 0; i < m.order.size(); ++i) {
                forward << QApplication::focusWidget();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QVERIFY2(forward == m.order, m.mode);
            QVERIFY2(QApplication::focusWidget() == m.order.first(), m.mode);
            for (int i = 0; i < m.order.size(); ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
                backward.prepend(QApplication::focusWidget());
            }
            QVERIFY2(backward == m.order, m.mode);
        }
        // Help mode has no field: Tab finds no control of the window.
        f.iHelp_ModeClick();
        QTest::keyClick(&f, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        QVERIFY2(!focused || focused == &f,
                 focused ? focused->objectName().toLatin1().constData() : "");
    }

    void focusAfterModeSwitches() {
        // A click on a gradient button leaves the focus where it was, unless the mode it switches
        // to parks that control: then the focus goes to the shown mode's first field, and in help
        // mode to no control.
        TForm1& f = *form;
        QApplication::setActiveWindow(&f);
        QVERIFY(QTest::qWaitForWindowActive(&f));
        ui.iField1_2->setFocus();
        QTest::mouseClick(ui.iCreate_Mode, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), ui.iField1_2);
        QTest::mouseClick(ui.iApply_mode, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), ui.iField2_1);
        ui.iRecover_File->setFocus();
        QTest::mouseClick(ui.iHelp_Mode, Qt::LeftButton);
        QWidget* focused = QApplication::focusWidget();
        QVERIFY(!focused || focused == &f);
        QTest::mouseClick(ui.iCreate_Mode, Qt::LeftButton);
        QTest::keyClick(&f, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), ui.iField1_1);
    }

    void hints() {
        // Exactly six controls have a hint; it is also their description for a screen reader.
        TForm1& f = *form;
        const QList<QPair<QWidget*, QString>> expected{
            {ui.iRecover_info, "Includes in the patch the data to restore to the original file."},
            {ui.iStart, "Start the process"},
            {ui.iStop, "Stop the process"},
            {ui.iRecover_File,
             "Restores the target file to the original, if it is provided by the patch."},
            {ui.iExit, "Close"},
            {ui.iMini, "Minimize"},
        };
        int withHint = 0;
        for (QWidget* w : f.findChildren<QWidget*>())
            if (w->window() == &f && !w->toolTip().isEmpty()) ++withHint;
        QCOMPARE(withHint, int(expected.size()));
        for (const auto& [w, hint] : expected) QCOMPARE(w->toolTip(), hint);
        // The hint is a pop-up window of its own.
        auto* hint = f.findChild<QLabel*>("Hint");
        QVERIFY(hint);
        QCOMPARE(hint->windowType(), Qt::ToolTip);
        QVERIFY(!hint->isVisible());
    }

    void hintTimes() {
        // What hint shows after each step, on the window's clock moved by hand: a hint comes
        // 500 ms after the pointer came onto its control and goes 2500 ms later, or when the
        // pointer leaves or presses.
        TForm1& f = *form;
        auto* hint = f.findChild<QLabel*>("Hint");
        QVERIFY(hint);
        enum Kind { Enter, Leave, Press, Wait };
        struct Step {
            Kind kind;
            QWidget* on;    // for Wait: unused
            int ms;         // for Wait
            QString shown;  // the hint's text after the step; empty: none shown
        };
        const QString start = "Start the process", stop = "Stop the process", close = "Close";
        const QString info = "Includes in the patch the data to restore to the original file.";
        const struct {
            const char* name;
            std::vector<Step> steps;
        } cases[] = {
            {"rests",
             {{Enter, ui.iStart, 0, ""},
              {Wait, nullptr, 499, ""},
              {Wait, nullptr, 1, start},
              {Wait, nullptr, 2499, start},
              {Wait, nullptr, 1, ""},
              {Wait, nullptr, 10000, ""}}},
            {"leaves before its time",
             {{Enter, ui.iStart, 0, ""},
              {Wait, nullptr, 499, ""},
              {Leave, ui.iStart, 0, ""},
              {Wait, nullptr, 5000, ""}}},
            {"leaves while shown, and comes back",
             {{Enter, ui.iExit, 0, ""},
              {Wait, nullptr, 1000, close},
              {Leave, ui.iExit, 0, ""},
              {Enter, ui.iExit, 0, ""},
              {Wait, nullptr, 499, ""},
              {Wait, nullptr, 1, close}}},
            {"a locked control has its hint too; the next control's time starts anew",
             {{Enter, ui.iStart, 0, ""},
              {Wait, nullptr, 300, ""},
              {Leave, ui.iStart, 0, ""},
              {Enter, ui.iStop, 0, ""},
              {Wait, nullptr, 300, ""},
              {Wait, nullptr, 200, stop}}},
            {"a press puts it away until the pointer leaves",
             {{Enter, ui.iRecover_info, 0, ""},
              {Wait, nullptr, 600, info},
              {Press, ui.iRecover_info, 0, ""},
              {Wait, nullptr, 5000, ""},
              {Leave, ui.iRecover_info, 0, ""},
              {Enter, ui.iRecover_info, 0, ""},
              {Wait, nullptr, 500, info}}},
            {"a press before its time",
             {{Enter, ui.iRecover_info, 0, ""},
              {Wait, nullptr, 200, ""},
              {Press, ui.iRecover_info, 0, ""},
              {Wait, nullptr, 5000, ""}}},
        };
        for (const auto& c : cases) {
            for (std::size_t i = 0; i < c.steps.size(); ++i) {
                const Step& s = c.steps[i];
                switch (s.kind) {
                    case Enter: {
                        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                        QApplication::sendEvent(s.on, &enter);
                        break;
                    }
                    case Leave: {
                        QEvent leave(QEvent::Leave);
                        QApplication::sendEvent(s.on, &leave);
                        break;
                    }
                    case Press:
                        QTest::mousePress(s.on, Qt::LeftButton, {}, QPoint(5, 5));
                        QTest::mouseRelease(s.on, Qt::LeftButton, {}, QPoint(5, 5));
                        break;
                    case Wait:
                        clock.Advance(s.ms);
                        break;
                }
                const QString shown = hint->isVisible() ? hint->text() : QString();
                QVERIFY2(shown == s.shown, QByteArray(c.name) + ", step " + QByteArray::number(i) +
                                               ": shows \"" + shown.toUtf8() + "\"");
            }
            // The pointer goes away.
            for (QWidget* w : {(QWidget*)ui.iStart, (QWidget*)ui.iStop, (QWidget*)ui.iExit,
                               (QWidget*)ui.iRecover_info}) {
                QEvent leave(QEvent::Leave);
                QApplication::sendEvent(w, &leave);
            }
            clock.Advance(10000);
            QVERIFY(!hint->isVisible());
        }
    }

    void modeSwitches() {
        TForm1& f = *form;
        auto check = [&](QGroupBox* shownGroup, bool start, bool stop, int runMode,
                         TXiButton* active) {
            for (QGroupBox* g : {ui.iCreate_Group, ui.iApply_Group, ui.iHelp_Group}) {
                QCOMPARE(Shown(ui, g), g == shownGroup);
                QCOMPARE(g->y(), g == shownGroup ? 40 : 250);
            }
            QCOMPARE(Shown(ui, ui.iStart), start);
            QCOMPARE(Shown(ui, ui.iProgress_Frame), start);
            QCOMPARE(ui.iProgress_bar->y(), start ? 186 : 250);
            QCOMPARE(Shown(ui, ui.iStop), stop);
            QCOMPARE(f.RunMode, runMode);
            for (TXiButton* b : {ui.iCreate_Mode, ui.iApply_mode, ui.iHelp_Mode})
                QCOMPARE(b->ColorScheme(), b == active ? csNeoDesert : csNeoSilver);
            QCOMPARE(ui.iProgress_bar->width(), 0);
            // A parked control is hidden as well, a shown one not.
            for (QWidget* w : {(QWidget*)ui.iCreate_Group, (QWidget*)ui.iApply_Group,
                               (QWidget*)ui.iHelp_Group, (QWidget*)ui.iStart, (QWidget*)ui.iStop,
                               (QWidget*)ui.iProgress_Frame, (QWidget*)ui.iProgress_bar})
                QVERIFY2(w->isVisibleTo(ui.iBackground) == Shown(ui, w),
                         w->objectName().toLatin1());
            // Parking keeps left and size.
            QCOMPARE(ui.iStop->geometry().left(), 15);
            QCOMPARE(ui.iHelp_Group->size(), QSize(320, 165));
        };
        check(ui.iCreate_Group, true, true, 0, ui.iCreate_Mode);
        ui.iField1_1->setText("one");
        ui.iField1_2->setText("two");
        ui.iRecover_info->setChecked(true);
        ui.iField2_2->setText("four");

        // Create, help, apply, help, create: views follow the last click, RunMode the last of
        // create and apply.
        QTest::mouseClick(ui.iHelp_Mode, Qt::LeftButton);
        check(ui.iHelp_Group, false, false, 0, ui.iHelp_Mode);
        QTest::mouseClick(ui.iApply_mode, Qt::LeftButton);
        check(ui.iApply_Group, true, false, 1, ui.iApply_mode);
        QTest::mouseClick(ui.iHelp_Mode, Qt::LeftButton);
        check(ui.iHelp_Group, false, false, 1, ui.iHelp_Mode);
        QTest::mouseClick(ui.iCreate_Mode, Qt::LeftButton);
        check(ui.iCreate_Group, true, true, 0, ui.iCreate_Mode);

        // Pressing the active mode again keeps the view and empties the bar.
        f.ReportProgress(118, 118);
        QCOMPARE(ui.iProgress_bar->width(), 118);
        QTest::mouseClick(ui.iCreate_Mode, Qt::LeftButton);
        check(ui.iCreate_Group, true, true, 0, ui.iCreate_Mode);
        f.ReportProgress(60, 118);
        QTest::mouseClick(ui.iApply_mode, Qt::LeftButton);
        check(ui.iApply_Group, true, false, 1, ui.iApply_mode);

        // Edits and check boxes keep their contents.
        QCOMPARE(ui.iField1_1->text(), QString("one"));
        QCOMPARE(ui.iField1_2->text(), QString("two"));
        QCOMPARE(ui.iField2_2->text(), QString("four"));
        QVERIFY(ui.iRecover_info->isChecked());
        QVERIFY(!ui.iRecover_File->isChecked());

        // Only a left click acts.
        QTest::mouseClick(ui.iHelp_Mode, Qt::RightButton);
        QTest::mouseClick(ui.iHelp_Mode, Qt::MiddleButton);
        check(ui.iApply_Group, true, false, 1, ui.iApply_mode);
    }

    void browse() {
        TForm1& f = *form;
        tandel::test::TempDir dir;
        const QString a = QDir::fromNativeSeparators(QString::fromStdString(dir / "a.bin"));
        const QString b = QDir::fromNativeSeparators(QString::fromStdString(dir / "sub/b.TDP"));
        QDir().mkpath(QString::fromStdString(dir / "sub"));
        // Files that an open dialog can give: ones that exist.
        tandel::test::WriteFile(dir / "a.bin", {1});
        tandel::test::WriteFile(dir / "sub/b.TDP", {1});

        // Cancel leaves a typed text alone and remembers nothing.
        ui.iField1_1->setText("typed by hand");
        platform->openAnswers = {QString()};
        f.iBrowse1_1Click();
        QCOMPARE(ui.iField1_1->text(), QString("typed by hand"));
        QCOMPARE(f.LastOpenedFile(), QString());
        QCOMPARE(platform->openCalls.back().directory, QDir::currentPath());

        // A confirmed file goes into the edit; its folder becomes the current folder.
        platform->openAnswers = {a};
        QTest::mouseClick(ui.iBrowse1_2, Qt::LeftButton);
        QCOMPARE(ui.iField1_2->text(), QDir::toNativeSeparators(a));
        QCOMPARE(QDir::currentPath(), QDir(QString::fromStdString(dir.path())).canonicalPath());

        // The next dialog, from any button, opens on that file; the patch button lists *.tdp.
        platform->openAnswers = {b};
        f.iApply_modeClick();
        QTest::mouseClick(ui.iBrowse2_2, Qt::LeftButton);
        ExpectPreselected(QStringList{a});
        QCOMPARE(ui.iField2_2->text(), QDir::toNativeSeparators(b));
        platform->openAnswers = {QString()};
        f.iBrowse2_1Click();
        ExpectPreselected(QStringList{b});
        QCOMPARE(ui.iField2_1->text(), QString());
        // A cancel keeps the remembered file.
        platform->openAnswers = {QString()};
        f.iBrowse1_1Click();
        ExpectPreselected(QStringList{b});

        // Filters: "*.*" lists every file (also names without a dot); the patch filter *.tdp.
        QCOMPARE(platform->openCalls.size(), std::size_t(5));
        for (std::size_t i : {0, 1, 3, 4}) {
            QCOMPARE(platform->openCalls[i].filters, QStringList{"Any file (*.*) (*)"});
            // The dialog shows the description alone.
            QCOMPARE(platform->openCalls[i].selectedFilter, QString("Any file (*.*)"));
        }
        QCOMPARE(platform->openCalls[2].filters,
                 (QStringList{"Patch file (*.tdp) (*.tdp)",
                              "Compressed patch file (*.zst, *.gz) (*.zst *.gz)"}));
#ifdef _WIN32
        // The system's own dialog.
        QVERIFY(!ui.OpenDialog1->testOption(QFileDialog::DontUseNativeDialog));
#else
        QVERIFY(ui.OpenDialog1->testOption(QFileDialog::DontUseNativeDialog));
#endif
        QVERIFY(ui.OpenDialog1->testOption(QFileDialog::HideNameFilterDetails));
        QCOMPARE(ui.OpenDialog1->fileMode(), QFileDialog::AnyFile);
    }

    void dropFile() {
        ui.iField2_1->setText("old text");
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile("/tmp/some file.bin")});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui.iField2_1, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui.iField2_1, &drop);
        QCOMPARE(ui.iField2_1->text(), QDir::toNativeSeparators("/tmp/some file.bin"));
        // A locked edit takes no drop.
        ui.iApply_Group->setEnabled(false);
        mime.setUrls({QUrl::fromLocalFile("/tmp/other")});
        QDropEvent late(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(ui.iField2_1, &late);
        QCOMPARE(ui.iField2_1->text(), QDir::toNativeSeparators("/tmp/some file.bin"));
    }

    void dragWithLeftButton() {
        TForm1& f = *form;
        const QPoint start = f.pos();
        const QPoint grab = start + QPoint(100, 10);
        Mouse(QEvent::MouseButtonPress, grab, Qt::LeftButton, Qt::LeftButton);
        QCOMPARE(f.Dragging, 1);
        QCOMPARE(QPoint(f.DragOffsetX, f.DragOffsetY), QPoint(100, 10));
        // The held mouse follows the cursor anywhere, even far off the screen.
        const QPoint far(-500, 5000);
        Mouse(QEvent::MouseMove, far, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(f.pos(), far - QPoint(100, 10));
        const QPoint beside = far + QPoint(0, 100);  // below the window, not over the title bar
        Mouse(QEvent::MouseMove, beside, Qt::NoButton, Qt::LeftButton);
        QCOMPARE(f.pos(), beside - QPoint(100, 10));
        Mouse(QEvent::MouseButtonRelease, beside + QPoint(0, 200), Qt::LeftButton, Qt::NoButton);
        QCOMPARE(f.Dragging, 0);
        const QPoint left = f.pos();
        Mouse(QEvent::MouseMove, f.pos() + QPoint(50, 10), Qt::NoButton, Qt::NoButton);
        QCOMPARE(f.pos(), left);
    }

    void dragWithOtherButtons() {
        TForm1& f = *form;
        for (Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
            f.move(200, 200);
            Mouse(QEvent::MouseButtonPress, QPoint(300, 210), button, button);
            QCOMPARE(f.Dragging, 1);
            // Over the title bar the window follows.
            Mouse(QEvent::MouseMove, QPoint(310, 215), Qt::NoButton, button);
            QCOMPARE(f.pos(), QPoint(210, 205));
            // Off the title bar (here below it, over the background) nothing moves.
            Mouse(QEvent::MouseMove, QPoint(310, 300), Qt::NoButton, button);
            QCOMPARE(f.pos(), QPoint(210, 205));
            // A release away from the title bar does not end the drag ...
            Mouse(QEvent::MouseButtonRelease, QPoint(310, 300), button, Qt::NoButton);
            QCOMPARE(f.Dragging, 1);
            // ... so a later move over it, with no button down, still moves the window,
            Mouse(QEvent::MouseMove, QPoint(320, 215), Qt::NoButton, Qt::NoButton);
            QCOMPARE(f.pos(), QPoint(220, 205));
            // but not a move over the close button,
            Mouse(QEvent::MouseMove, f.pos() + QPoint(330, 10), Qt::NoButton, Qt::NoButton);
            QCOMPARE(f.pos(), QPoint(220, 205));
            // until some button is released over the title bar.
            Mouse(QEvent::MouseButtonPress, QPoint(330, 215), Qt::LeftButton, Qt::LeftButton);
            Mouse(QEvent::MouseButtonRelease, QPoint(330, 215), Qt::LeftButton, Qt::NoButton);
            QCOMPARE(f.Dragging, 0);
            Mouse(QEvent::MouseMove, QPoint(340, 220), Qt::NoButton, Qt::NoButton);
            QCOMPARE(f.pos(), QPoint(220, 205));
        }
    }

    void titleButtonsNeverDrag() {
        // Enabled, or locked as during a run: a press on either button is not the title bar's.
        TForm1& f = *form;
        for (bool enabled : {true, false}) {
            f.move(100, 100);
            ui.iExit->setEnabled(enabled);
            ui.iMini->setEnabled(enabled);
            for (TXiButton* b : {ui.iExit, ui.iMini}) {
                const QPoint over = f.pos() + b->geometry().center();
                for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
                    const QByteArray what = b->Caption().toLatin1() + (enabled ? "" : " locked");
                    Mouse(QEvent::MouseButtonPress, over, button, button);
                    QVERIFY2(f.Dragging == 0, what);
                    Mouse(QEvent::MouseMove, over + QPoint(3, 3), Qt::NoButton, button);
                    QVERIFY2(f.pos() == QPoint(100, 100), what);
                    if (button == Qt::LeftButton) {  // release away from the button: no click
                        Mouse(QEvent::MouseButtonRelease, over + QPoint(0, 40), button,
                              Qt::NoButton);
                    } else {
                        Mouse(QEvent::MouseButtonRelease, over, button, Qt::NoButton);
                    }
                    QVERIFY2(f.Dragging == 0, what);
                    QVERIFY(f.isVisible());
                    QVERIFY(!f.isMinimized());
                }
            }
        }
    }

    void startedWithFiles() {
        // The program's arguments: one patch opens apply mode with it in the patch field, two
        // files open create mode with both fields filled; a file that does not exist is put
        // there all the same; no file, or more than two, leave the window as at every start.
        tandel::test::TempDir dir;
        const QString patch = QString::fromStdString(dir / "setup.dat.TDP");
        tandel::test::WriteFile(dir / "setup.dat.TDP", {'4'});
        const QString missing = QString::fromStdString(dir / "no such file");
        const QString here = QDir::currentPath() + "/relative.bin";
        auto native = [](const QString& path) { return QDir::toNativeSeparators(path); };
        const struct {
            QStringList arguments;
            int runMode;
            QString field1_1, field1_2, field2_1, field2_2;
        } cases[] = {
            {{}, 0, "", "", "", ""},
            {{patch}, 1, "", "", "", native(patch)},
            {{missing}, 1, "", "", "", native(missing)},
            {{QUrl::fromLocalFile(patch).toString()}, 1, "", "", "", native(patch)},
            {{patch, missing}, 0, native(patch), native(missing), "", ""},
            {{"relative.bin", patch}, 0, native(here), native(patch), "", ""},
            {{patch, patch, patch}, 0, "", "", "", ""},
        };
        for (const auto& c : cases) {
            const QByteArray what = "arguments: " + c.arguments.join(' ').toUtf8();
            TForm1 f(nullptr, clock);
            const FormControls w(f);
            f.OpenFiles(tandel::ui::ReadArguments(c.arguments));
            f.show();
            QApplication::setActiveWindow(&f);
            QVERIFY(QTest::qWaitForWindowActive(&f));
            QVERIFY2(f.RunMode == c.runMode, what);
            QGroupBox* shown = c.runMode == 0 ? w.iCreate_Group : w.iApply_Group;
            QVERIFY2(shown->y() == 40 && shown->isVisible(), what);
            QVERIFY2(w.iField1_1->text() == c.field1_1, what);
            QVERIFY2(w.iField1_2->text() == c.field1_2, what);
            QVERIFY2(w.iField2_1->text() == c.field2_1, what);
            QVERIFY2(w.iField2_2->text() == c.field2_2, what);
            // The focus waits in the first field of the mode.
            QVERIFY2(QApplication::focusWidget() == (c.runMode == 0 ? w.iField1_1 : w.iField2_1),
                     what);
            // As at every start otherwise.
            QVERIFY2(!w.iRecover_info->isChecked() && !w.iRecover_File->isChecked(), what);
            QVERIFY2(w.iProgress_bar->width() == 0, what);
        }
    }

    void desktopChoices() {
        // The platform plugin asked for: X11 first wherever an X display is named, unless the
        // user chose one.
        using tandel::ui::PreferredPlatform;
        const struct {
            QByteArray user, display, expected;
        } platforms[] = {
            {"", ":0", "xcb;wayland"},  // a Wayland session with XWayland, or plain X11
            {"", "", ""},               // Wayland only: Qt's own choice
            {"wayland", ":0", ""},      // the user's choice wins
            {"offscreen", "", ""},
            {"xcb", "localhost:10.0", ""},
        };
        for (const auto& p : platforms)
            QVERIFY2(PreferredPlatform(p.user, p.display) == p.expected, p.user + "|" + p.display);

        // Who moves the window on a title-bar drag: the compositor only on Wayland, and only for
        // the left button, the one that holds the mouse.
        using tandel::ui::MovesBySystem;
        const struct {
            const char* platform;
            Qt::MouseButton button;
            bool bySystem;
        } moves[] = {
            {"wayland", Qt::LeftButton, true},   {"wayland-egl", Qt::LeftButton, true},
            {"wayland", Qt::RightButton, false}, {"wayland", Qt::MiddleButton, false},
            {"xcb", Qt::LeftButton, false},      {"offscreen", Qt::LeftButton, false},
        };
        for (const auto& m : moves)
            QVERIFY2(MovesBySystem(m.platform, m.button) == m.bySystem, m.platform);
        // Here (offscreen) a left press starts the window's own drag.
        QVERIFY(!MovesBySystem(QGuiApplication::platformName(), Qt::LeftButton));
    }

    void minimizeAndClose() {
        TForm1& f = *form;
        QTest::mouseClick(ui.iMini, Qt::LeftButton);
        QVERIFY(f.windowState() & Qt::WindowMinimized);
        f.showNormal();
        QTest::mouseClick(ui.iExit, Qt::LeftButton);
        QVERIFY(!f.isVisible());
    }

    void gradients() {
        TForm1& f = *form;
        // Title bar: horizontal, inside its two rings.
        QCOMPARE_RGB(PixelOf(ui.iTitlebar, 2, 15), qRgb(0x00, 0x69, 0xD2));
        QCOMPARE_RGB(PixelOf(ui.iTitlebar, 347, 15), qRgb(0x00, 0xFF, 0xFF));
        QCOMPARE(PixelOf(ui.iTitlebar, 0, 15), qRgb(0, 0, 0));          // raised: light left
        QCOMPARE(PixelOf(ui.iTitlebar, 349, 15), qRgb(255, 255, 255));  // dark right
        QCOMPARE(PixelOf(ui.iTitlebar, 1, 15), qRgb(255, 255, 255));    // lowered inner ring
        // Background: diagonal, corner to corner.
        QCOMPARE_RGB(PixelOf(ui.iBackground, 2, 2), qRgb(0x00, 0x69, 0xD2));
        QCOMPARE_RGB(PixelOf(ui.iBackground, 347, 217), qRgb(0x00, 0xFF, 0xFF));
        QCOMPARE(PixelOf(ui.iBackground, 0, 100), qRgb(0x80, 0x00, 0x80));
        // Equal colour along lines from upper right to lower left.
        QCOMPARE(PixelOf(ui.iBackground, 200, 3), PixelOf(ui.iBackground, 3, 200));
        // Progress bar: the whole gradient at any width.
        for (int width : {118, 40}) {
            f.ReportProgress(width, 118);
            const QColor cyan("#00FFFF"), white("#FFFFFF");
            const double step = 1.0 / (width - 1);
            QCOMPARE(PixelOf(ui.iProgress_bar, 1, 11), TXiPanel::Blend(cyan, white, step).rgb());
            QCOMPARE(PixelOf(ui.iProgress_bar, width - 2, 11),
                     TXiPanel::Blend(cyan, white, 1 - step).rgb());
            QCOMPARE(PixelOf(ui.iProgress_bar, 0, 11), qRgb(0x7D, 0x7D, 0x7D));
            QCOMPARE(PixelOf(ui.iProgress_bar, width - 1, 11), qRgb(0x62, 0x62, 0x62));
        }
    }

    void progressFrame() {
        // The frame's outermost pixels on all four sides; the bar lies one pixel inside, so a full
        // bar leaves the frame whole.
        TForm1& f = *form;
        const QRect frame = ui.iProgress_Frame->geometry();
        QCOMPARE(frame, QRect(115, 185, 120, 25));
        const QRgb shadow = qRgb(0xA0, 0xA0, 0xA0), light = qRgb(0xFF, 0xFF, 0xFF);
        for (int width : {0, 60, 118}) {
            f.ReportProgress(width, 118);
            const QImage image = ui.iBackground->grab().toImage();
            auto at = [&](int x, int y) { return image.pixel(frame.left() + x, frame.top() + y); };
            const QByteArray what = "bar width " + QByteArray::number(width);
            for (int y : {1, 12, 23}) {
                QVERIFY2(at(0, y) == shadow, what);
                QVERIFY2(at(119, y) == light, what);
            }
            for (int x : {1, 60, 118}) {
                QVERIFY2(at(x, 0) == shadow, what);
                QVERIFY2(at(x, 24) == light, what);
            }
            if (width == 118) {  // the bar's own dark ring, just inside the frame
                QCOMPARE(at(118, 12), qRgb(0x62, 0x62, 0x62));
                QCOMPARE(at(60, 23), qRgb(0x62, 0x62, 0x62));
            }
        }
    }

    void buttonLooks() {
        // The disabled Stop button: flat grey with its own border and rings.
        QCOMPARE(ui.iStop->CurrentLook(), TXiButton::Look::Disabled);
        QCOMPARE(PixelOf(ui.iStop, 0, 0), qRgb(0xC4, 0xC4, 0xC4));
        QCOMPARE(PixelOf(ui.iStop, 1, 5), qRgb(0xEA, 0xEA, 0xEA));
        QCOMPARE(PixelOf(ui.iStop, 83, 5), qRgb(0xD8, 0xD8, 0xD8));
        QCOMPARE(PixelOf(ui.iStop, 5, 3), qRgb(0xE2, 0xE2, 0xE2));
        QCOMPARE(PixelOf(ui.iStop, 5, 21), qRgb(0xE2, 0xE2, 0xE2));
        // The active mode button: top-to-bottom gradient.
        QCOMPARE(PixelOf(ui.iCreate_Mode, 0, 0), qRgb(0x80, 0x56, 0x00));
        const QColor face("#FFECC6"), grad("#FFBE37");
        QCOMPARE(PixelOf(ui.iCreate_Mode, 5, 2), TXiPanel::Blend(face, grad, 2 / 24.0).rgb());
        QCOMPARE(PixelOf(ui.iCreate_Mode, 5, 22), TXiPanel::Blend(face, grad, 22 / 24.0).rgb());
        // Pressed with the left button: the pressed set.
        TXiButton* b = ui.iBrowse1_1;
        QTest::mousePress(b, Qt::RightButton, {}, QPoint(40, 10));
        QVERIFY(b->CurrentLook() != TXiButton::Look::Down);
        QTest::mouseRelease(b, Qt::RightButton, {}, QPoint(40, 10));
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(40, 10));
        QCOMPARE(b->CurrentLook(), TXiButton::Look::Down);
        QCOMPARE(PixelOf(b, 1, 5), qRgb(0x3E, 0x9E, 0xFF));
        QCOMPARE(PixelOf(b, 5, 2),
                 TXiPanel::Blend(QColor("#66B3FF"), QColor("#9DCEFF"), 2 / 19.0).rgb());
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(40, 200));  // released outside
        QVERIFY(b->CurrentLook() != TXiButton::Look::Down);
        QVERIFY(platform->openCalls.empty());
        // Hover.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(ui.iStart, &enter);
        QCOMPARE(ui.iStart->CurrentLook(), TXiButton::Look::Over);
        QCOMPARE(PixelOf(ui.iStart, 1, 5), qRgb(0xFF, 0xD7, 0xD7));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(ui.iStart, &leave);
        QCOMPARE(ui.iStart->CurrentLook(), TXiButton::Look::Normal);
        QCOMPARE(PixelOf(ui.iStart, 1, 5), qRgb(0xFF, 0xDD, 0xDD));
    }

    void buttonGestures() {
        // Mouse gestures on a gradient button as the window system delivers them: its look
        // after each step, and how often it acted (a Browse button opens a dialog per click).
        TForm1& f = *form;
        TXiButton* b = ui.iBrowse1_1;
        const QPoint in = f.pos() + b->mapTo(&f, b->rect().center());
        const QPoint out = in + QPoint(0, 40);
        using L = TXiButton::Look;
        constexpr Qt::MouseButton left = Qt::LeftButton, right = Qt::RightButton,
                                  middle = Qt::MiddleButton, none = Qt::NoButton;
        struct Step {
            QEvent::Type type;
            QPoint at;
            Qt::MouseButton button;
            Qt::MouseButtons held;  // after the step
            std::optional<L> look;
        };
        constexpr auto press = QEvent::MouseButtonPress, move = QEvent::MouseMove,
                       release = QEvent::MouseButtonRelease;
        const struct {
            const char* name;
            bool locked;
            std::vector<Step> steps;
            std::size_t clicks;
        } gestures[] = {
            {"left click",
             false,
             {{press, in, left, left, L::Down}, {release, in, left, none, L::Over}},
             1},
            {"right and middle clicks",
             false,
             {{press, in, right, right, {}},
              {release, in, right, none, {}},
              {press, in, middle, middle, {}},
              {release, in, middle, none, {}}},
             0},
            {"left released outside",
             false,
             {{press, in, left, left, L::Down},
              {move, out, none, left, L::Normal},
              {release, out, left, none, L::Normal}},
             0},
            {"left released outside without a move",
             false,
             {{press, in, left, left, L::Down}, {release, out, left, none, L::Normal}},
             0},
            {"left out and back in",
             false,
             {{press, in, left, left, L::Down},
              {move, out, none, left, L::Normal},
              {move, in, none, left, L::Down},
              {release, in, left, none, L::Over}},
             1},
            {"left click while the right button is held",
             false,
             {{press, in, right, right, {}},
              {press, in, left, left | right, L::Down},
              {release, in, left, right, L::Over},
              {release, in, right, none, L::Over}},
             1},
            {"locked",
             true,
             {{press, in, left, left, L::Disabled}, {release, in, left, none, L::Disabled}},
             0},
        };
        for (const auto& g : gestures) {
            b->setEnabled(!g.locked);
            platform->openCalls.clear();
            for (std::size_t i = 0; i < g.steps.size(); ++i) {
                const Step& s = g.steps[i];
                Mouse(s.type, s.at, s.button, s.held);
                const QByteArray what = QByteArray(g.name) + ", step " + QByteArray::number(i);
                if (s.look) QVERIFY2(b->CurrentLook() == *s.look, what);
            }
            QVERIFY2(platform->openCalls.size() == g.clicks, g.name);
        }
    }

    void titleButtonsAndAHeldDrag() {
        // With the title bar's drag left holding by a release elsewhere (see
        // dragWithOtherButtons), a button pressed on X and moved over the title bar: an enabled X
        // keeps the mouse, so the window stays and the drag holds; a locked X passes it on to the
        // title bar, as any locked widget does, so the window follows and the release there ends
        // the drag.
        TForm1& f = *form;
        for (bool enabled : {true, false}) {
            for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
                const QByteArray what = QByteArray(enabled ? "enabled" : "locked") +
                                        (button == Qt::LeftButton ? " left" : " right");
                f.move(200, 200);
                ui.iExit->setEnabled(enabled);
                Mouse(QEvent::MouseButtonPress, QPoint(300, 210), Qt::RightButton, Qt::RightButton);
                Mouse(QEvent::MouseButtonRelease, QPoint(310, 300), Qt::RightButton, Qt::NoButton);
                QVERIFY2(f.Dragging == 1, what);
                Mouse(QEvent::MouseButtonPress, f.pos() + ui.iExit->geometry().center(), button,
                      button);
                QVERIFY2(f.pos() == QPoint(200, 200), what);
                Mouse(QEvent::MouseMove, QPoint(310, 215), Qt::NoButton, button);
                QVERIFY2(f.pos() == (enabled ? QPoint(200, 200) : QPoint(210, 205)), what);
                Mouse(QEvent::MouseButtonRelease, QPoint(310, 215), button, Qt::NoButton);
                QVERIFY2(f.Dragging == (enabled ? 1 : 0), what);
                QVERIFY2(f.isVisible(), what);
            }
        }
    }

    void captionsMakeNoShortcuts() {
        // The buttons act on the mouse alone: an '&' in a caption is no mnemonic.
        TForm1& f = *form;
        QApplication::setActiveWindow(&f);
        QVERIFY(QTest::qWaitForWindowActive(&f));
        ui.iBrowse1_1->SetCaption("&Browse");
        QCOMPARE(ui.iBrowse1_1->Caption(), QString("&Browse"));
        // A shortcut would press the button at once, and click it a moment later.
        QSignalSpy pressed(ui.iBrowse1_1, &TXiButton::pressed);
        QTest::keyClick(ui.iField1_1, Qt::Key_B, Qt::AltModifier);
        QCoreApplication::processEvents();
        QCOMPARE(pressed.count(), 0);
        QVERIFY(!ui.iBrowse1_1->isDown());
        QVERIFY(platform->openCalls.empty());
        QCOMPARE(QApplication::focusWidget(), ui.iField1_1);
    }

    void programTitle() {
        using tandel::ui::ProgramTitle;
        QCOMPARE(ProgramTitle("/usr/bin/tandel"), QString("tandel"));
        QCOMPARE(ProgramTitle("/opt/TANDEL.EXE"), QString("Tandel"));
        QCOMPARE(ProgramTitle("tAnDeL.v2.bin"), QString("tandel"));
        QCOMPARE(ProgramTitle("/x/y/Tool"), QString("Tool"));
        QCOMPARE(ProgramTitle("/x/.hidden"), QString());
        QCOMPARE(tandel::ui::BoxText("one\rtwo"), QString("one\ntwo"));
    }

    void folderPicker() {
        tandel::ui::FolderDialog dialog;
        QCOMPARE(dialog.findChild<QLabel*>()->text(), QString("Select Folder"));
        QVERIFY(dialog.findChildren<QLineEdit*>().isEmpty());
        QCOMPARE(dialog.findChildren<QPushButton*>().size(), 2);  // OK and Cancel only
        QVERIFY(dialog.isSizeGripEnabled());
        QCOMPARE(dialog.SelectedFolder(), QString());
        QVERIFY(!dialog.OkButton()->isEnabled());
        auto* model = qobject_cast<QFileSystemModel*>(dialog.Tree()->model());
        QVERIFY(model);
        QVERIFY(model->filter() & QDir::AllDirs);
        QVERIFY(!(model->filter() & QDir::Files));
        const QModelIndex root = dialog.Tree()->rootIndex();
#ifdef _WIN32
        // The drives.
        QTRY_VERIFY(model->rowCount(root) >= 1);
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QString drive = model->filePath(model->index(row, 0, root));
            QVERIFY2(QDir(drive).isRoot(), qPrintable(drive));
        }
#else
        QCOMPARE(model->rowCount(root), 1);
        QCOMPARE(model->filePath(model->index(0, 0, root)), QString("/"));
#endif
        const QModelIndex tmp = model->index(QDir::tempPath());
        dialog.Tree()->selectionModel()->select(
            tmp, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QCOMPARE(dialog.SelectedFolder(), QDir::tempPath());
        QVERIFY(dialog.OkButton()->isEnabled());
    }
};

QTEST_MAIN(WindowTest)
#include "window_test.moc"
