// The four field labels in the fonts the system gives them: Tahoma, bold and underlined, 11
// pixels, and drawn so. On Windows this runs on the windows platform, whose font list is the
// system's (the offscreen platform's is empty there); elsewhere on the offscreen platform, whose
// font list is fontconfig's.
#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRawFont>
#include <QtTest>
#include <memory>

#include "FakePlatform.h"
#include "FormControls.h"
#include "Unit1.h"

namespace {

// The dark pixels of an image of dark text on a light ground.
struct Ink {
    QRect box;          // around every dark pixel
    int bottomRun = 0;  // the longest run of dark pixels in the box's lowest row
};

Ink InkOf(const QImage& image) {
    Ink ink;
    auto dark = [&](int x, int y) { return qGray(image.pixel(x, y)) < 128; };
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (dark(x, y)) ink.box |= QRect(x, y, 1, 1);
    int run = 0;
    for (int x = ink.box.left(); !ink.box.isEmpty() && x <= ink.box.right(); ++x) {
        run = dark(x, ink.box.bottom()) ? run + 1 : 0;
        ink.bottomRun = std::max(ink.bottomRun, run);
    }
    return ink;
}

// A text drawn in black on white in a font, as a label draws it.
QImage Drawn(const QString& text, const QFont& font) {
    QImage image(QFontMetrics(font).horizontalAdvance(text) + 8, 24, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect().adjusted(4, 4, 0, 0), Qt::AlignLeft | Qt::AlignTop, text);
    return image;
}

}  // namespace

class LabelFontTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() {
#ifdef _WIN32
        QCOMPARE(QGuiApplication::platformName(), QString("windows"));
#else
        EXPECT_OFFSCREEN_PLATFORM();
        // The window takes Tahoma from wine's fonts outside Windows (Debian's fonts-wine).
        if (!QFile::exists("/usr/share/wine/fonts/tahomabd.ttf"))
            QSKIP("no /usr/share/wine/fonts/tahomabd.ttf (fonts-wine)");
#endif
    }

    void labels() {
        FakePlatform platform;
        TForm1 form;
        const FormControls ui(form);
        for (QLabel* label : {ui.iLabel1_1, ui.iLabel1_2, ui.iLabel2_1, ui.iLabel2_2}) {
            const QByteArray what = label->text().toLatin1();
            const QFontInfo info(label->font());
            QVERIFY2(info.family() == "Tahoma", what + " in " + info.family().toLatin1());
            QVERIFY2(info.bold(), what);
            QVERIFY2(info.underline(), what);
            QVERIFY2(info.pixelSize() == 11, what + " " + QByteArray::number(info.pixelSize()));

            // The face the font engine draws with.
            const QRawFont face = QRawFont::fromFont(label->font());
            QVERIFY2(face.familyName() == "Tahoma",
                     what + " drawn in " + face.familyName().toLatin1());
            QVERIFY2(face.weight() >= QFont::Bold, what + " drawn in " +
                                                       face.styleName().toLatin1() + " " +
                                                       QByteArray::number(face.weight()));
            // Drawn: a line under the text as wide as the text; without it the lowest row holds
            // only the foot of a letter or two.
            QFont plain = label->font();
            plain.setUnderline(false);
            const Ink underlined = InkOf(Drawn(label->text(), label->font()));
            const Ink notUnderlined = InkOf(Drawn(label->text(), plain));
            QVERIFY2(underlined.bottomRun >= underlined.box.width() * 9 / 10,
                     what + ": a run of " + QByteArray::number(underlined.bottomRun) +
                         " under a text " + QByteArray::number(underlined.box.width()) + " wide");
            QVERIFY2(notUnderlined.bottomRun < notUnderlined.box.width() / 2, what);
            // The label shows all of its text.
            QVERIFY2(label->width() >= QFontMetrics(label->font()).horizontalAdvance(label->text()),
                     what);
        }
    }
};

QTEST_MAIN(LabelFontTest)
#include "label_font_test.moc"
