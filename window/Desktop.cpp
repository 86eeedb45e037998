#include "Desktop.h"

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

}  // namespace tandel::ui
