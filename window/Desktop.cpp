/*
 * Settles which window system Qt is asked for and turns the program's arguments into a request.
 * PreferX11 hands two environment variables to PreferredPlatform and sets QT_QPA_PLATFORM only
 * when a list comes back. ReadArguments lets the number of arguments choose the mode, then makes
 * each path absolute.
 */
#include "Desktop.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QtGlobal>

namespace tandel::ui {

QByteArray PreferredPlatform(const QByteArray& userChoice, const QByteArray& display) {
    if (!userChoice.isEmpty() || display.isEmpty()) return {};
    return QByteArrayLiteral("xcb;wayland");
}

void PreferX11() {
#ifdef Q_OS_WIN
    // Windows has one window system, which Qt picks by itself; a DISPLAY inherited there (as
    // under Wine) is no reason to ask for X11.
#else
    const QByteArray platform = PreferredPlatform(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"));
    if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);
#endif
}

bool MovesBySystem(const QString& platformName, Qt::MouseButton button) {
    return button == Qt::LeftButton && platformName.startsWith(QLatin1String("wayland"));
}

OpenRequest ReadArguments(const QStringList& arguments) {
    OpenRequest request;
    if (arguments.size() == 1)
        request.mode = OpenRequest::Mode::Apply;
    else if (arguments.size() == 2)
        request.mode = OpenRequest::Mode::Create;
    else
        return request;
    for (const QString& argument : arguments) {
        const QUrl url(argument);
        // The text itself must start with file: to be read as a URL, so a plain path such as
        // C:\a.bin stays a path.
        const QString path =
            url.isLocalFile() && argument.startsWith(QLatin1String("file:"), Qt::CaseInsensitive)
                ? url.toLocalFile()
                : argument;
        request.paths << QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
    }
    return request;
}

}  // namespace tandel::ui
