// The window's controls as the tests reach them: found by their object names, which are the
// controls' names, so that the window keeps them to itself.
#pragma once

#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QtGlobal>
#include <type_traits>

#include "StdCtrls.h"
#include "Unit1.h"
#include "XiButton.h"
#include "XiPanel.h"

// Collects typed pointers to the controls of one TForm1, so that tests can click, fill and inspect
// them directly. Constructing it from a form looks up every field by object name and ends the
// program if a lookup is not unique. The pointers are borrowed: they dangle once the form is
// destroyed, so a fixture that builds a new form must assign a new FormControls before using them.
struct FormControls {
    TXiPanel* iBackground = nullptr;
    TBevel* iProgress_Frame = nullptr;
    TXiButton* iCreate_Mode = nullptr;
    TXiButton* iApply_mode = nullptr;
    TXiButton* iHelp_Mode = nullptr;
    QGroupBox* iCreate_Group = nullptr;
    QLabel* iLabel1_1 = nullptr;
    QLabel* iLabel1_2 = nullptr;
    TXiButton* iBrowse1_1 = nullptr;
    TEdit* iField1_1 = nullptr;
    TEdit* iField1_2 = nullptr;
    TXiButton* iBrowse1_2 = nullptr;
    TCheckBox* iRecover_info = nullptr;
    TXiButton* iStart = nullptr;
    TXiButton* iStop = nullptr;
    QGroupBox* iApply_Group = nullptr;
    QLabel* iLabel2_1 = nullptr;
    QLabel* iLabel2_2 = nullptr;
    TXiButton* iBrowse2_1 = nullptr;
    TEdit* iField2_1 = nullptr;
    TEdit* iField2_2 = nullptr;
    TXiButton* iBrowse2_2 = nullptr;
    TCheckBox* iRecover_File = nullptr;
    QGroupBox* iHelp_Group = nullptr;
    TStaticText* iHelp_text = nullptr;
    TXiPanel* iProgress_bar = nullptr;
    TXiPanel* iTitlebar = nullptr;
    TXiButton* iExit = nullptr;
    TXiButton* iMini = nullptr;
    QFileDialog* OpenDialog1 = nullptr;

    // Leaves every pointer null, so that a fixture can hold this as a member before its form
    // exists.
    FormControls() = default;
    explicit FormControls(TForm1& form) {
        // Each name must belong to exactly one object of the kind named.
        auto find = [&form](auto*& control, const char* name) {
            using T = std::remove_pointer_t<std::remove_reference_t<decltype(control)>>;
            // The search is recursive, so controls nested in a group box are found too. T comes
            // from the field: for iStart it is TXiButton, and an object of another class with that
            // name does not count.
            const QList<T*> found = form.findChildren<T*>(QLatin1String(name));
            if (found.size() != 1) qFatal("the window has %d controls %s", int(found.size()), name);
            control = found.first();
        };
// The field's own name is the lookup key: FIND(iStart) becomes find(iStart, "iStart"), so renaming
// a field also changes the object sought.
#define FIND(name) find(name, #name)
        FIND(iBackground);
        FIND(iProgress_Frame);
        FIND(iCreate_Mode);
        FIND(iApply_mode);
        FIND(iHelp_Mode);
        FIND(iCreate_Group);
        FIND(iLabel1_1);
        FIND(iLabel1_2);
        FIND(iBrowse1_1);
        FIND(iField1_1);
        FIND(iField1_2);
        FIND(iBrowse1_2);
        FIND(iRecover_info);
        FIND(iStart);
        FIND(iStop);
        FIND(iApply_Group);
        FIND(iLabel2_1);
        FIND(iLabel2_2);
        FIND(iBrowse2_1);
        FIND(iField2_1);
        FIND(iField2_2);
        FIND(iBrowse2_2);
        FIND(iRecover_File);
        FIND(iHelp_Group);
        FIND(iHelp_text);
        FIND(iProgress_bar);
        FIND(iTitlebar);
        FIND(iExit);
        FIND(iMini);
        // The dialog must be a descendant of the form too, though it is no control on it.
        FIND(OpenDialog1);
#undef FIND
    }
};
