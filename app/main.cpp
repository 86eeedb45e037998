// The window program: shows the main window (with the files it was started with) and runs the
// event loop.
#include <QApplication>

#include "Desktop.h"
#include "FileIo.h"
#include "Unit1.h"

int main(int argc, char** argv) {
    // A patch being written when the session ends or the program is told to stop is removed.
    tandel::PrepareSignals();
    // X11 first wherever there is an X display, also in a Wayland session.
    tandel::ui::PreferX11();
    QApplication app(argc, argv);
    // Lets desktops match the window to its installed desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tandel.Tandel"));
    TForm1 form;
    // A patch double-clicked on the desktop, or two files to compare (tandel PATCH, tandel
    // ORIGINAL MODIFIED).
    form.OpenFiles(tandel::ui::ReadArguments(QCoreApplication::arguments().mid(1)));
    form.show();
    return QApplication::exec();
}
