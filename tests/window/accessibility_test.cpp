// What a screen reader gets from the window through Qt's accessibility interfaces: a role and a
// name for every control, and gradient buttons that its "Press" action clicks.
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QtTest>
#include <memory>

#include "FakePlatform.h"
#include "FormControls.h"
#include "Messages.h"
#include "Unit1.h"

namespace {

QAccessibleInterface* Accessible(QObject* o) {
    return QAccessible::queryAccessibleInterface(o);
}

// Presses a control through its action interface; false when it offers no "Press".
bool Press(QWidget* w) {
    QAccessibleActionInterface* actions = Accessible(w)->actionInterface();
    if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
        return false;
    actions->doAction(QAccessibleActionInterface::pressAction());
    return true;
}

}  // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<TForm1> form;
    FormControls ui;

  private slots:
    void initTestCase() { EXPECT_OFFSCREEN_PLATFORM(); }
    void init() {
        platform = std::make_unique<FakePlatform>();
        form = std::make_unique<TForm1>();
        ui = FormControls(*form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() {
        form.reset();
        platform.reset();
    }

    void rolesAndNames() {
        TForm1& f = *form;
        const struct {
            QWidget* control;
            QAccessible::Role role;
            QString name;
        } rows[] = {
            // The window by the title it shows (the desktop lists it by the program's title).
            {&f, QAccessible::Window, "Tandel (v1.2.1)"},
            {ui.iCreate_Mode, QAccessible::Button, "Create patch"},
            {ui.iApply_mode, QAccessible::Button, "Apply patch"},
            {ui.iHelp_Mode, QAccessible::Button, "Help"},
            // Each Browse button by the field it fills.
            {ui.iBrowse1_1, QAccessible::Button, "Browse Original File"},
            {ui.iBrowse1_2, QAccessible::Button, "Browse Modified File"},
            {ui.iBrowse2_1, QAccessible::Button, "Browse Target File"},
            {ui.iBrowse2_2, QAccessible::Button, "Browse Patch File"},
            {ui.iStart, QAccessible::Button, "Start"},
            {ui.iStop, QAccessible::Button, "Stop"},
            {ui.iMini, QAccessible::Button, "Minimize"},
            {ui.iExit, QAccessible::Button, "Close"},
            {ui.iField1_1, QAccessible::EditableText, "Original File"},
            {ui.iField1_2, QAccessible::EditableText, "Modified File"},
            {ui.iField2_1, QAccessible::EditableText, "Target File"},
            {ui.iField2_2, QAccessible::EditableText, "Patch File"},
            {ui.iRecover_info, QAccessible::CheckBox, "Including recovery info"},
            {ui.iRecover_File, QAccessible::CheckBox, "Recover to original file"},
            {ui.iCreate_Group, QAccessible::Grouping, "Create patch"},
            {ui.iApply_Group, QAccessible::Grouping, "Apply patch"},
            {ui.iHelp_Group, QAccessible::Grouping, "Help"},
            {ui.iProgress_bar, QAccessible::ProgressBar, "Progress"},
        };
        for (const auto& r : rows) {
            QAccessibleInterface* a = Accessible(r.control);
            const QByteArray what = r.name.toUtf8();
            QVERIFY2(a && a->isValid(), what);
            QVERIFY2(a->role() == r.role, what + " has role " + QByteArray::number(a->role()));
            QVERIFY2(a->text(QAccessible::Name) == r.name,
                     what + " is named " + a->text(QAccessible::Name).toUtf8());
        }
        // The hints are the descriptions.
        QCOMPARE(Accessible(ui.iStart)->text(QAccessible::Description), ui.iStart->toolTip());
        QCOMPARE(Accessible(ui.iExit)->text(QAccessible::Description), QString("Close"));
        // Each field is labelled by the label whose text names it, the gradient buttons are
        // never in the keyboard's way.
        for (const auto& [field, label] : {std::pair{ui.iField1_1, ui.iLabel1_1},
                                           {ui.iField1_2, ui.iLabel1_2},
                                           {ui.iField2_1, ui.iLabel2_1},
                                           {ui.iField2_2, ui.iLabel2_2}}) {
            const auto labels = Accessible(field)->relations(QAccessible::Label);
            QCOMPARE(labels.size(), 1);
            QCOMPARE(labels.first().first->object(), label);
        }
        for (TXiButton* b : f.findChildren<TXiButton*>())
            QVERIFY2(!Accessible(b)->state().focusable, qPrintable(b->Caption()));
    }

    void pressActions() {
        TForm1& f = *form;
        QApplication::setActiveWindow(&f);
        QVERIFY(QTest::qWaitForWindowActive(&f));
        ui.iField1_2->setFocus();
        // A mode button: the apply mode's group comes into view, and the focus leaves the
        // parked field for the first one shown.
        QVERIFY(Press(ui.iApply_mode));
        QTRY_COMPARE(f.RunMode, 1);
        QCOMPARE(ui.iApply_Group->y(), 40);
        QCOMPARE(ui.iCreate_Group->y(), TForm1::HiddenTop);
        QCOMPARE(ui.iApply_mode->ColorScheme(), csNeoDesert);
        QCOMPARE(QApplication::focusWidget(), ui.iField2_1);
        ui.iField2_2->setFocus();
        // Start with empty fields: the run's warning.
        QVERIFY(Press(ui.iStart));
        QTRY_COMPARE(platform->boxes.size(), std::size_t(1));
        QCOMPARE(platform->boxes[0].caption, QString("Warning"));
        QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kPathsNotSet));
        // A browse button opens its dialog.
        QVERIFY(Press(ui.iBrowse2_2));
        QTRY_COMPARE(platform->openCalls.size(), std::size_t(1));
        // Pressing takes no focus.
        QCOMPARE(QApplication::focusWidget(), ui.iField2_2);
    }

    void lockedButtonsTakeNoPress() {
        // The disabled Stop button and a button locked with its group offer no "Press", and an
        // action asked for anyway does nothing.
        ui.iCreate_Group->setEnabled(false);
        for (TXiButton* b : {ui.iStop, ui.iBrowse1_1}) {
            QVERIFY2(!Press(b), qPrintable(b->Caption()));
            QVERIFY(Accessible(b)->state().disabled);
            // A press that was taken would hold the button down at once, and click it a moment
            // later.
            QSignalSpy pressed(b, &TXiButton::pressed);
            Accessible(b)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
            QCoreApplication::processEvents();
            QVERIFY2(pressed.isEmpty() && !b->isDown(), qPrintable(b->Caption()));
        }
        QVERIFY(platform->boxes.empty());
        QVERIFY(platform->openCalls.empty());
    }

    void parkedControlsAreNotShowing() {
        // In each mode the controls of the modes not shown are parked: a screen reader sees them
        // as invisible, and none takes the focus; those shown are visible and, the fields and
        // boxes, focusable.
        TForm1& f = *form;
        QWidget* createRow[] = {ui.iCreate_Group, ui.iField1_1,  ui.iField1_2, ui.iRecover_info,
                                ui.iBrowse1_1,    ui.iBrowse1_2, ui.iStop};
        QWidget* applyRow[] = {ui.iApply_Group,  ui.iField2_1,  ui.iField2_2,
                               ui.iRecover_File, ui.iBrowse2_1, ui.iBrowse2_2};
        QWidget* runRow[] = {ui.iStart, ui.iProgress_bar};
        QWidget* helpRow[] = {ui.iHelp_Group, ui.iHelp_text};
        const struct {
            const char* mode;
            void (TForm1::*click)();
            bool create, apply, run, help;  // which controls are shown
        } modes[] = {
            {"create", &TForm1::iCreate_ModeClick, true, false, true, false},
            {"apply", &TForm1::iApply_modeClick, false, true, true, false},
            {"help", &TForm1::iHelp_ModeClick, false, false, false, true},
        };
        auto check = [&](const char* mode, QWidget* w, bool shown) {
            const QAccessible::State state = Accessible(w)->state();
            const QByteArray what = QByteArray(mode) + ": " + w->objectName().toLatin1();
            QVERIFY2(state.invisible == !shown, what);
            const bool field = qobject_cast<QLineEdit*>(w) || qobject_cast<QCheckBox*>(w);
            QVERIFY2(state.focusable == field, what);
            QVERIFY2(w->isVisibleTo(&f) == shown, what);
        };
        // At start-up, as after a click on Create patch.
        for (int start = 0; start < 2; ++start) {
            for (const auto& m : modes) {
                if (start == 1) (f.*m.click)();
                for (QWidget* w : createRow) check(m.mode, w, m.create);
                for (QWidget* w : applyRow) check(m.mode, w, m.apply);
                for (QWidget* w : runRow) check(m.mode, w, m.run);
                for (QWidget* w : helpRow) check(m.mode, w, m.help);
                if (start == 0) break;
            }
        }
        // The title bar and the mode buttons are always there.
        for (QWidget* w : {(QWidget*)ui.iCreate_Mode, (QWidget*)ui.iExit, (QWidget*)ui.iMini})
            QVERIFY(!Accessible(w)->state().invisible);
    }

    void progressValue() {
        // The bar's value is the share of its frame it fills, in per cent.
        QAccessibleValueInterface* value = Accessible(ui.iProgress_bar)->valueInterface();
        QVERIFY(value);
        QCOMPARE(value->minimumValue().toInt(), 0);
        QCOMPARE(value->maximumValue().toInt(), 100);
        const struct {
            int width, percent;
        } cases[] = {{0, 0}, {1, 0}, {59, 50}, {117, 99}, {118, 100}, {121, 100}};
        for (const auto& c : cases) {
            form->ReportProgress(c.width, 118);
            QCOMPARE(value->currentValue().toInt(), c.percent);
            QCOMPARE(Accessible(ui.iProgress_bar)->text(QAccessible::Value),
                     QString::number(c.percent) + "%");
        }
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
