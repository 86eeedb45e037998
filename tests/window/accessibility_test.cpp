// What a screen reader gets from the window through Qt's accessibility interfaces: a role and a
// name for every control, and gradient buttons that its "Press" action clicks.
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QtTest>
#include <memory>

#include "FakePlatform.h"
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

  private slots:
    void initTestCase() { EXPECT_OFFSCREEN_PLATFORM(); }
    void init() {
        platform = std::make_unique<FakePlatform>();
        form = std::make_unique<TForm1>();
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
            {&f, QAccessible::Window, f.windowTitle()},
            {f.iCreate_Mode, QAccessible::Button, "Create patch"},
            {f.iApply_mode, QAccessible::Button, "Apply patch"},
            {f.iHelp_Mode, QAccessible::Button, "Help"},
            {f.iBrowse1_1, QAccessible::Button, "Browse"},
            {f.iBrowse1_2, QAccessible::Button, "Browse"},
            {f.iBrowse2_1, QAccessible::Button, "Browse"},
            {f.iBrowse2_2, QAccessible::Button, "Browse"},
            {f.iStart, QAccessible::Button, "Start"},
            {f.iStop, QAccessible::Button, "Stop"},
            {f.iMini, QAccessible::Button, "Minimize"},
            {f.iExit, QAccessible::Button, "Close"},
            {f.iField1_1, QAccessible::EditableText, "Original File"},
            {f.iField1_2, QAccessible::EditableText, "Modified File"},
            {f.iField2_1, QAccessible::EditableText, "Target File"},
            {f.iField2_2, QAccessible::EditableText, "Patch File"},
            {f.iRecover_info, QAccessible::CheckBox, "Including recovery info"},
            {f.iRecover_File, QAccessible::CheckBox, "Recover to original file"},
            {f.iCreate_Group, QAccessible::Grouping, "Create patch"},
            {f.iApply_Group, QAccessible::Grouping, "Apply patch"},
            {f.iHelp_Group, QAccessible::Grouping, "Help"},
        };
        QVERIFY(!f.windowTitle().isEmpty());
        for (const auto& r : rows) {
            QAccessibleInterface* a = Accessible(r.control);
            const QByteArray what = r.name.toUtf8();
            QVERIFY2(a && a->isValid(), what);
            QVERIFY2(a->role() == r.role, what + " has role " + QByteArray::number(a->role()));
            QVERIFY2(a->text(QAccessible::Name) == r.name,
                     what + " is named " + a->text(QAccessible::Name).toUtf8());
        }
        // The hints are the descriptions.
        QCOMPARE(Accessible(f.iStart)->text(QAccessible::Description), f.iStart->toolTip());
        QCOMPARE(Accessible(f.iExit)->text(QAccessible::Description), QString("Close"));
        // Each field is labelled by the label whose text names it, the gradient buttons are
        // never in the keyboard's way.
        for (const auto& [field, label] : {std::pair{f.iField1_1, f.iLabel1_1},
                                           {f.iField1_2, f.iLabel1_2},
                                           {f.iField2_1, f.iLabel2_1},
                                           {f.iField2_2, f.iLabel2_2}}) {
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
        f.iField1_2->setFocus();
        // A mode button: the apply mode's group comes into view.
        QVERIFY(Press(f.iApply_mode));
        QTRY_COMPARE(f.RunMode, 1);
        QCOMPARE(f.iApply_Group->y(), 40);
        QCOMPARE(f.iCreate_Group->y(), TForm1::HiddenTop);
        QCOMPARE(f.iApply_mode->ColorScheme(), csNeoDesert);
        // Start with empty fields: the run's warning.
        QVERIFY(Press(f.iStart));
        QTRY_COMPARE(platform->boxes.size(), std::size_t(1));
        QCOMPARE(platform->boxes[0].caption, QString("Warning"));
        QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kPathsNotSet));
        // A browse button opens its dialog.
        QVERIFY(Press(f.iBrowse2_2));
        QTRY_COMPARE(platform->openCalls.size(), std::size_t(1));
        // Pressing takes no focus.
        QCOMPARE(QApplication::focusWidget(), f.iField1_2);
    }

    void lockedButtonsTakeNoPress() {
        // The disabled Stop button and a button locked with its group offer no "Press", and an
        // action asked for anyway does nothing.
        TForm1& f = *form;
        f.iCreate_Group->setEnabled(false);
        for (TXiButton* b : {f.iStop, f.iBrowse1_1}) {
            QVERIFY2(!Press(b), qPrintable(b->Caption()));
            QVERIFY(Accessible(b)->state().disabled);
            Accessible(b)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        }
        QTest::qWait(300);
        QVERIFY(platform->boxes.empty());
        QVERIFY(platform->openCalls.empty());
    }
};

QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
