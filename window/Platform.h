// The platform's dialogs behind one replaceable seam: message boxes, the open-file dialog and the
// folder picker. Tests install their own so that no dialog ever blocks.
#pragma once

#include <QString>
#include <optional>
#include <string>

class QFileDialog;
class QWidget;

namespace tandel::ui {

enum class BoxIcon { Exclamation, Stop, Information };

class Platform {
  public:
    virtual ~Platform() = default;
    // Shows a modal message box with one "OK" button and returns once it is closed.
    virtual void MessageBox(QWidget* owner, BoxIcon icon, const QString& caption,
                            const QString& text);
    // Runs the open-file dialog modally; the confirmed file's path, or nothing on cancel.
    virtual std::optional<QString> RunOpenDialog(QFileDialog& dialog);
    // Asks for a folder in the folder picker; its path, or nothing on cancel.
    virtual std::optional<QString> PickFolder(QWidget* owner);
};

// The platform in use: the real one unless a test installed another.
Platform& CurrentPlatform();
// Installs a platform (nullptr: the real one again); the caller keeps ownership.
void SetPlatform(Platform* platform);

// The program's title: the executable's name without its folder, cut before its first full
// stop, first character unchanged and the rest in lower case.
QString ProgramTitle(const QString& executablePath);
// The program's title for the running executable.
QString ProgramTitle();

// A path as the engine takes it: UTF-8 on Windows (the engine turns it into UTF-16 for the
// system), the file system's own encoding of names elsewhere.
std::string EnginePath(const QString& path);

// Message box text: a carriage return starts a new line.
QString BoxText(const QString& text);

}  // namespace tandel::ui
