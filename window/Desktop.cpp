#include "Desktop.h"

#include <QtGlobal>

namespace tandel::ui {

QByteArray PreferredPlatform(const QByteArray& userChoice, const QByteArray& display) {
    if (!userChoice.isEmpty() || display.isEmpty()) return {};
    return QByteArrayLiteral("xcb;wayland");
}

void PreferX11() {
    const QByteArray platform = PreferredPlatform(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"));
    if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);
}

bool MovesBySystem(const QString& platformName, Qt::MouseButton button) {
    return button == Qt::LeftButton && platformName.startsWith(QLatin1String("wayland"));
}

}  // namespace tandel::ui
