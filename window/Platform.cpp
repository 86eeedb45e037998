/*
 * Runs the modal dialogs through virtual calls and prepares text and paths for them and for the
 * engine. Callers go through CurrentPlatform, which returns the installed object or else a single
 * real one built on first use. Cancelling and confirming without a selection both come back as an
 * empty optional, so callers have one case to test.
 */
#include "Platform.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShowEvent>

#include "FolderDialog.h"

namespace tandel::ui {

namespace {

// A message box centred on the screen that shows the active window.
class CentredMessageBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* e) override {
        // The base handler runs first, so that the move below has the last word on the position.
        QMessageBox::showEvent(e);
        const QWidget* active = QApplication::activeWindow();
        QScreen* screen = active ? active->screen() : QGuiApplication::primaryScreen();
        if (!screen) return;
        const QRect area = screen->geometry();
        // On a 1920 by 1080 screen at the origin the centre is (959, 539), so a 300 by 120 box
        // goes to (809, 479).
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
};

Platform& RealPlatform() {
    static Platform real;
    return real;
}

Platform* current = nullptr;

}  // namespace

void Platform::MessageBox(QWidget* owner, BoxIcon icon, const QString& caption,
                          const QString& text) {
    const QMessageBox::Icon boxIcon = icon == BoxIcon::Stop          ? QMessageBox::Critical
                                      : icon == BoxIcon::Exclamation ? QMessageBox::Warning
                                                                     : QMessageBox::Information;
    CentredMessageBox box(boxIcon, caption, BoxText(text), QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    // Escape and closing the box count as OK, so exec() returns either way.
    box.setEscapeButton(QMessageBox::Ok);
    // Paths and error texts are shown literally, even where they look like markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

std::optional<QString> Platform::RunOpenDialog(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return std::nullopt;
    return files.first();
}

std::optional<QString> Platform::PickFolder(QWidget* owner) {
    FolderDialog dialog(owner);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QString folder = dialog.SelectedFolder();
    if (folder.isEmpty()) return std::nullopt;
    return folder;
}

Platform& CurrentPlatform() {
    return current ? *current : RealPlatform();
}

void SetPlatform(Platform* platform) {
    // The pointer is not owned: install nullptr or another platform before destroying this one.
    current = platform;
}

QString ProgramTitle(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    // The first full stop counts, not the last: "/opt/TANDEL.x64.exe" gives "TANDEL" here and
    // "Tandel" below.
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

QString ProgramTitle() {
    return ProgramTitle(QCoreApplication::applicationFilePath());
}

std::string EnginePath(const QString& path) {
#ifdef Q_OS_WIN
    return path.toStdString();
#else
    return QFile::encodeName(path).toStdString();
#endif
}

QString BoxText(const QString& text) {
    QString out = text;
    // Pairs go first; otherwise "\r\n" would end up as two line breaks.
    out.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return out;
}

}  // namespace tandel::ui
