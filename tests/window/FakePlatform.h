// A platform whose dialogs never open: they record what they were asked and answer from queues.
#pragma once

#include <QFileDialog>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QTest>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "Platform.h"

// The window tests measure Qt's offscreen platform (ctest sets QT_QPA_PLATFORM): on a window
// system, focus, dialogs and pixels would follow that system and other programs on its screen.
// Called first in each test program, so that a run on another platform fails at once.
#define EXPECT_OFFSCREEN_PLATFORM()                                            \
    QVERIFY2(QGuiApplication::platformName() == QLatin1String("offscreen"),    \
             qPrintable("on the platform " + QGuiApplication::platformName() + \
                        "; run with QT_QPA_PLATFORM=offscreen (under wine: WINEQT_QPA_PLATFORM)"))

class FakePlatform : public tandel::ui::Platform {
  public:
    struct Box {
        tandel::ui::BoxIcon icon;
        QString caption;
        QString text;
    };
    struct OpenCall {
        QStringList filters;
        QString selectedFilter;
        QString directory;
        QStringList preselected;
    };

    std::vector<Box> boxes;
    std::vector<OpenCall> openCalls;
    std::deque<QString> openAnswers;    // a null text: cancel
    std::deque<QString> folderAnswers;  // a null text: cancel
    int folderCalls = 0;
    // Called while a message box is "open", before it closes.
    std::function<void(const Box&)> onBox;

    FakePlatform() { tandel::ui::SetPlatform(this); }
    ~FakePlatform() override { tandel::ui::SetPlatform(nullptr); }

    void MessageBox(QWidget*, tandel::ui::BoxIcon icon, const QString& caption,
                    const QString& text) override {
        Box box{icon, caption, text};
        boxes.push_back(box);
        if (onBox) onBox(box);
    }
    std::optional<QString> RunOpenDialog(QFileDialog& dialog) override {
        openCalls.push_back({dialog.nameFilters(), dialog.selectedNameFilter(),
                             dialog.directory().absolutePath(), dialog.selectedFiles()});
        return Next(openAnswers);
    }
    static std::optional<QString> Next(std::deque<QString>& answers) {
        if (answers.empty()) return std::nullopt;
        const QString answer = answers.front();
        answers.pop_front();
        if (answer.isNull()) return std::nullopt;
        return answer;
    }
    std::optional<QString> PickFolder(QWidget*) override {
        ++folderCalls;
        return Next(folderAnswers);
    }
};
