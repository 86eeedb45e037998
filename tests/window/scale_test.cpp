// The window on a scaled screen (run with QT_SCALE_FACTOR=1 and =2): every control in its place,
// rings one pixel of the layout wide, gradients with a step per screen pixel, no text cut.
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QLabel>
#include <QStyle>
#include <QtTest>
#include <cmath>
#include <memory>

#include "FakePlatform.h"
#include "FormControls.h"
#include "Unit1.h"

class ScaleTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<TForm1> form;
    FormControls ui;
    QImage shot;  // the whole window at the screen's resolution
    qreal ratio = 1;

    // The screen pixel at a point of the window's layout, plus an offset in screen pixels.
    QRgb At(QPoint layout, int dx = 0, int dy = 0) const {
        return shot.pixel(qRound(layout.x() * ratio) + dx, qRound(layout.y() * ratio) + dy);
    }
    void Shoot() {
        shot = form->grab().toImage();
        QCOMPARE(shot.size(), (QSizeF(350, 250) * ratio).toSize());
    }
    // Checks a one-pixel ring of the layout on a widget's edge: `inset` layout pixels inside,
    // exactly `ratio` screen pixels wide, in the colours given for its four sides.
    void CheckRing(QWidget* w, int inset, QRgb top, QRgb left, QRgb right, QRgb bottom) {
        const QRect r = QRect(w->mapTo(form.get(), QPoint(0, 0)), w->size())
                            .adjusted(inset, inset, -inset, -inset);
        const int n = qRound(ratio);
        const QByteArray what = w->objectName().toLatin1() + " " + w->metaObject()->className() +
                                " at " + QByteArray::number(r.x()) + "," +
                                QByteArray::number(r.y()) + " inset " + QByteArray::number(inset);
        const QPoint midLeft(r.left(), r.center().y()), midTop(r.center().x(), r.top());
        const QPoint midRight(r.right() + 1, r.center().y()),
            midBottom(r.center().x(), r.bottom() + 1);
        for (int i = 0; i < n; ++i) {
            QVERIFY2(At(midLeft, i) == left, what + " left");
            QVERIFY2(At(midTop, 0, i) == top, what + " top");
            QVERIFY2(At(midRight, -1 - i) == right, what + " right");
            QVERIFY2(At(midBottom, 0, -1 - i) == bottom, what + " bottom");
        }
        // The next screen pixel inward is no longer the ring.
        QVERIFY2(At(midLeft, n) != left, what + " left is wider");
        QVERIFY2(At(midTop, 0, n) != top, what + " top is wider");
        QVERIFY2(At(midRight, -1 - n) != right, what + " right is wider");
        QVERIFY2(At(midBottom, 0, -1 - n) != bottom, what + " bottom is wider");
    }

  private slots:
    void initTestCase() {
        EXPECT_OFFSCREEN_PLATFORM();
#ifdef _WIN32
        // Windows has Tahoma; under wine the offscreen platform's font list lacks it, so the
        // window is measured with wine's own copy, as on Linux.
        if (!QFontDatabase::hasFamily("Tahoma")) {
            for (const char* file :
                 {"Z:/usr/share/wine/fonts/tahoma.ttf", "Z:/usr/share/wine/fonts/tahomabd.ttf"})
                QFontDatabase::addApplicationFont(file);
        }
#endif
    }

    void init() {
        platform = std::make_unique<FakePlatform>();
        form = std::make_unique<TForm1>();
        ui = FormControls(*form);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        ratio = form->devicePixelRatioF();
        const qreal factor = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                                 ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                                 : 1.0;
        QCOMPARE(ratio, factor);
    }
    void cleanup() {
        form.reset();
        platform.reset();
    }

    void rings() {
        // Each ring sits on the control's own edge in the layout and is one layout pixel wide.
        TForm1& f = *form;
        f.ReportProgress(118, 118);
        Shoot();
        for (TXiButton* b : f.findChildren<TXiButton*>()) {
            if (!b->isVisibleTo(&f) || !f.rect().contains(b->mapTo(&f, b->rect().bottomRight())))
                continue;
            const TXiColorSet& set = b->CurrentLook() == TXiButton::Look::Disabled
                                         ? b->Colors().Disabled
                                         : b->Colors().Normal;
            const QRgb border = set.Border.rgb(), light = set.Light.rgb(), dark = set.Dark.rgb();
            CheckRing(b, 0, border, border, border, border);
            CheckRing(b, 1, light, light, dark, dark);
        }
        const QRgb black = qRgb(0, 0, 0), white = qRgb(0xFF, 0xFF, 0xFF);
        const QRgb purple = qRgb(0x80, 0x00, 0x80), grey = qRgb(0xA0, 0xA0, 0xA0);
        // Title bar and background: raised outside, lowered inside.
        CheckRing(ui.iTitlebar, 0, black, black, white, white);
        CheckRing(ui.iTitlebar, 1, white, white, black, black);
        CheckRing(ui.iBackground, 0, purple, purple, white, white);
        CheckRing(ui.iBackground, 1, white, white, purple, purple);
        // The progress frame, and the full bar one pixel inside it.
        CheckRing(ui.iProgress_Frame, 0, grey, grey, white, white);
        const QRgb barLight = qRgb(0x7D, 0x7D, 0x7D), barDark = qRgb(0x62, 0x62, 0x62);
        CheckRing(ui.iProgress_bar, 0, barLight, barLight, barDark, barDark);
    }

    void gradients() {
        // A step of colour per screen pixel, not per layout pixel.
        TForm1& f = *form;
        f.ReportProgress(118, 118);
        Shoot();
        // The bar, cyan to white from left to right: red grows at every screen pixel.
        const QPoint bar = ui.iProgress_bar->mapTo(&f, QPoint(0, 11));
        const int barPixels = qRound(118 * ratio);
        const int n = qRound(ratio);
        for (int x = n + 1; x < barPixels - n; ++x)
            QVERIFY2(qRed(At(bar, x)) > qRed(At(bar, x - 1)), QByteArray::number(x));
        // Start's face, top to bottom: green falls at every screen row.
        const QPoint start = ui.iStart->mapTo(&f, QPoint(40, 0));
        const int rows = qRound(25 * ratio);
        for (int y = 2 * n + 1; y < rows - 2 * n; ++y) {
            if (y >= 8 * n && y < 17 * n) continue;  // the caption
            QVERIFY2(qGreen(At(start, 0, y)) < qGreen(At(start, 0, y - 1)), QByteArray::number(y));
        }
    }

    void layout() {
        // The layout is the same at any scale: the window and every control keep their pixels.
        TForm1& f = *form;
        QCOMPARE(f.size(), QSize(350, 250));
        QCOMPARE(ui.iTitlebar->geometry(), QRect(0, 0, 350, 30));
        QCOMPARE(ui.iBackground->geometry(), QRect(0, 30, 350, 220));
        QCOMPARE(ui.iExit->geometry(), QRect(321, 2, 25, 25));
        QCOMPARE(ui.iStart->geometry(), QRect(250, 185, 85, 25));
        QCOMPARE(ui.iField1_2->geometry(), QRect(15, 100, 290, 21));
        QCOMPARE(ui.iRecover_info->geometry(), QRect(115, 66, 97, 29));
        QCOMPARE(ui.iLabel1_1->geometry().topLeft(), QPoint(15, 20));
        QCOMPARE(ui.iLabel1_2->geometry().right() + 1, 305);
        QCOMPARE(ui.iLabel2_2->geometry().right() + 1, 305);
        // Centred on the screen, in screen pixels as well.
        const QRect screen = f.screen()->geometry();
        QCOMPARE(f.geometry().center(), screen.center());
    }

    void textFits() {
        // Every text fits its control at the screen's resolution: nothing is cut.
        TForm1& f = *form;
        for (QLabel* l : {ui.iLabel1_1, ui.iLabel1_2, ui.iLabel2_1, ui.iLabel2_2}) {
            const QFontMetricsF m(l->font(), l);
            // The ink of the text lies within the label.
            const QRectF ink = m.tightBoundingRect(l->text());
            QVERIFY2(ink.left() >= 0 && ink.right() <= l->width(), qPrintable(l->text()));
            QVERIFY2(m.height() <= l->height() + 1, qPrintable(l->text()));
        }
        for (TXiButton* b : f.findChildren<TXiButton*>()) {
            const QFontMetricsF m(b->font(), b);
            QVERIFY2(m.horizontalAdvance(b->Caption()) <= b->width() - 4, qPrintable(b->Caption()));
            QVERIFY2(m.height() <= b->height() - 4, qPrintable(b->Caption()));
        }
        const QFontMetricsF title(ui.iTitlebar->font(), ui.iTitlebar);
        QVERIFY(title.horizontalAdvance(ui.iTitlebar->Caption()) <
                ui.iExit->x() - (ui.iMini->x() + ui.iMini->width()));
        for (TCheckBox* c : {ui.iRecover_info, ui.iRecover_File}) {
            const QFontMetricsF m(c->font(), c);
            const int box = c->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, c) +
                            c->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, c);
            const QRectF caption =
                m.boundingRect(QRectF(0, 0, c->width() - box, 1000), Qt::TextWordWrap, c->text());
            QVERIFY2(caption.height() <= c->height(), qPrintable(c->text()));
            QVERIFY2(caption.width() <= c->width() - box, qPrintable(c->text()));
        }
        const QFontMetricsF help(ui.iHelp_text->font(), ui.iHelp_text);
        const QStringList lines = TForm1::kHelpText.split('\r');
        for (const QString& line : lines)
            QVERIFY2(help.horizontalAdvance(line) <= ui.iHelp_text->contentsRect().width(),
                     qPrintable(line));
        QVERIFY(help.lineSpacing() * lines.size() <= ui.iHelp_text->contentsRect().height());
    }
};

QTEST_MAIN(ScaleTest)
#include "scale_test.moc"
