// How the window program meets the desktop: which of Qt's platform plugins it asks for, who moves
// the window when its title bar is dragged, and the files a desktop hands it to open.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <Qt>

namespace tandel::ui {

// The platform plugin list to ask Qt for, given the user's QT_QPA_PLATFORM and DISPLAY; an empty
// text leaves Qt's own choice. Whenever an X display is there, X11 comes first, also in a Wayland
// session (through XWayland): only there can the window centre itself and follow a drag of its
// title bar. Wayland stays the fallback. A platform the user chose is never overridden.
QByteArray PreferredPlatform(const QByteArray& userChoice, const QByteArray& display);

// Sets QT_QPA_PLATFORM as PreferredPlatform says, from this process's environment. Call it
// before the QApplication is created. On Windows it leaves the choice to Qt.
void PreferX11();

// True when a press of this mouse button on the title bar hands the move to the window system:
// on Wayland a client cannot place its own window, so a drag with the left button becomes the
// compositor's own move; elsewhere the window follows the cursor by itself.
bool MovesBySystem(const QString& platformName, Qt::MouseButton button);

// The files the program was started with (a patch double-clicked, or two files given to open):
// one is a patch, to apply; two are an original and a modified file, to compare. Each path is
// made absolute (a file: URL becomes its local path), in the system's separators; whether the
// file exists is not asked. No file, or more than two, asks for nothing.
struct OpenRequest {
    enum class Mode { None, Apply, Create };
    Mode mode = Mode::None;
    QStringList paths;
};
OpenRequest ReadArguments(const QStringList& arguments);

}  // namespace tandel::ui
