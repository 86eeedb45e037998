// Start, Stop, the busy state, the progress bar and the standard error box.

#include <QApplication>
#include <QFile>
#include <QGroupBox>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <functional>
#include <memory>

#include "Compression.h"
#include "FakePlatform.h"
#include "FormControls.h"
#include "Messages.h"
#include "Platform.h"
#include "TestSupport.h"
#include "Unit1.h"

namespace {

using tandel::test::Bytes;
using tandel::ui::BoxIcon;

// The window with a look at every progress report.
class HookedForm : public TForm1 {
  public:
    std::vector<int> progress;
    std::function<void(int)> onProgress;
    void ReportProgress(int64_t position, int64_t commonLength) override {
        TForm1::ReportProgress(position, commonLength);
        const int width = findChild<QWidget*>(QStringLiteral("iProgress_bar"))->width();
        progress.push_back(width);
        if (onProgress) onProgress(width);
    }
};

// Enabled state and position of every control of the window, to compare before and after.
QString Snapshot(QWidget& form) {
    QString out;
    for (QWidget* w : form.findChildren<QWidget*>()) {
        if (w->window() != &form) continue;
        out += QString("%1 %2 %3,%4,%5,%6;")
                   .arg(w->metaObject()->className())
                   .arg(w->isEnabled())
                   .arg(w->x())
                   .arg(w->y())
                   .arg(w->width())
                   .arg(w->height());
        if (auto* e = qobject_cast<QLineEdit*>(w)) out += e->text() + ";";
        if (auto* c = qobject_cast<QCheckBox*>(w)) out += QString::number(c->isChecked()) + ";";
    }
    return out;
}

bool Exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::u8path(path), error);
}

void MakeSparse(const std::string& path, int64_t size, int64_t changeAt) {
    tandel::test::WriteFile(path, {});
    std::filesystem::resize_file(path, static_cast<std::uintmax_t>(size));
    if (changeAt >= 0) {
        QFile f(QString::fromStdString(path));
        QVERIFY(f.open(QIODevice::ReadWrite));
        QVERIFY(f.seek(changeAt));
        f.write("\x01", 1);
    }
}

}  // namespace

class RunControlTest : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<FakePlatform> platform;
    std::unique_ptr<HookedForm> form;
    FormControls ui;
    std::unique_ptr<tandel::test::TempDir> dir, out;

    std::string In(const char* name) const { return *dir / name; }
    QString Q(const std::string& s) const { return QString::fromStdString(s); }
    // Clicks Start as a person would.
    void Start() { QTest::mouseClick(ui.iStart, Qt::LeftButton); }
    // Checks the idle state: every control usable, Stop disabled.
    void CheckIdle() {
        TForm1& f = *form;
        QVERIFY(!f.Busy());
        for (QWidget* w :
             {(QWidget*)ui.iCreate_Mode, (QWidget*)ui.iApply_mode, (QWidget*)ui.iHelp_Mode,
              (QWidget*)ui.iCreate_Group, (QWidget*)ui.iApply_Group, (QWidget*)ui.iHelp_Group,
              (QWidget*)ui.iStart, (QWidget*)ui.iExit, (QWidget*)ui.iMini, (QWidget*)ui.iBrowse1_1})
            QVERIFY(w->isEnabled());
        QVERIFY(!ui.iStop->isEnabled());
    }
    // Two small files differing in one block, in the create mode's edits.
    void SmallPair() {
        tandel::test::WriteFile(In("setup.dat"), {0, 0, 0, 0, 'a', 'b', 'c', 'd', 9, 9, 9, 9});
        tandel::test::WriteFile(In("modified.dat"), {0, 0, 0, 0, 'A', 'B', 'C', 'D', 9, 9, 9, 9});
        ui.iField1_1->setText(Q(In("setup.dat")));
        ui.iField1_2->setText(Q(In("modified.dat")));
    }
    std::string PatchPath() const { return *out / "setup.dat.TDP"; }

  private slots:
    void initTestCase() { EXPECT_OFFSCREEN_PLATFORM(); }
    void init() {
        platform = std::make_unique<FakePlatform>();
        form = std::make_unique<HookedForm>();
        ui = FormControls(*form);
        dir = std::make_unique<tandel::test::TempDir>();
        out = std::make_unique<tandel::test::TempDir>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() {
        form.reset();
        platform.reset();
        dir.reset();
        out.reset();
    }

    void badPathsWarnAndChangeNothing() {
        TForm1& f = *form;
        tandel::test::WriteFile(In("file"), {1, 2, 3});
        struct Case {
            int mode;
            QString first, second;
        };
        const QString file = Q(In("file"));
        const Case cases[] = {
            {0, "", file},          {0, file, ""},          {0, Q(dir->path()), file},
            {0, file, Q(In("no"))}, {1, Q(In("no")), file}, {1, file, Q(dir->path())},
        };
        for (const Case& c : cases) {
            c.mode == 0 ? f.iCreate_ModeClick() : f.iApply_modeClick();
            QLineEdit* a = c.mode == 0 ? ui.iField1_1 : ui.iField2_1;
            QLineEdit* b = c.mode == 0 ? ui.iField1_2 : ui.iField2_2;
            a->setText(c.first);
            b->setText(c.second);
            f.ReportProgress(50, 118);
            const QString before = Snapshot(f);
            platform->boxes.clear();
            Start();
            QCOMPARE(platform->boxes.size(), std::size_t(1));
            QCOMPARE(platform->boxes[0].icon, BoxIcon::Exclamation);
            QCOMPARE(platform->boxes[0].caption, QString("Warning"));
            QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kPathsNotSet));
            QCOMPARE(Snapshot(f), before);
            QCOMPARE(platform->folderCalls, 0);
        }
    }

    void createRunWritesThePatch() {
        for (bool recovery : {false, true}) {
            SmallPair();
            ui.iRecover_info->setChecked(recovery);
            platform->boxes.clear();
            platform->folderAnswers = {Q(out->path())};
            Start();
            QCOMPARE(platform->folderCalls, recovery ? 2 : 1);
            QCOMPARE(tandel::test::ReadText(PatchPath()),
                     std::string(recovery ? "4\t44434241\t64636261\r\n" : "4\t44434241\r\n"));
            QCOMPARE(platform->boxes.size(), std::size_t(1));
            QCOMPARE(platform->boxes[0].icon, BoxIcon::Information);
            QCOMPARE(platform->boxes[0].caption, QString("Information"));
            QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kPatchCreated));
            // The bar stays full until the mode is switched.
            QCOMPARE(form->progress.front(), 0);
            QCOMPARE(ui.iProgress_bar->width(), 118);
            CheckIdle();
        }
        form->iCreate_ModeClick();
        QCOMPARE(ui.iProgress_bar->width(), 0);
    }

    void cancelledFolderWritesNothing() {
        SmallPair();
        platform->folderAnswers = {QString()};
        Start();
        QCOMPARE(platform->folderCalls, 1);
        QVERIFY(platform->boxes.empty());
        QVERIFY(!Exists(PatchPath()));
        CheckIdle();
    }

    void busyState() {
        TForm1& f = *form;
        SmallPair();
        platform->folderAnswers = {Q(out->path())};
        ui.iField1_1->clearFocus();
        QApplication::processEvents();
        const QImage groupLook = ui.iCreate_Group->grab().toImage();
        bool checked = false;
        // Runs at the first event processing of the run.
        QTimer::singleShot(0, [&] {
            checked = true;
            QVERIFY(f.Busy());
            for (TXiButton* b :
                 {ui.iCreate_Mode, ui.iApply_mode, ui.iHelp_Mode, ui.iStart, ui.iExit})
                QVERIFY(!b->isEnabled());
            for (QGroupBox* g : {ui.iCreate_Group, ui.iApply_Group, ui.iHelp_Group})
                QVERIFY(!g->isEnabled());
            QVERIFY(ui.iStop->isEnabled());
            QVERIFY(ui.iMini->isEnabled());
            QVERIFY(ui.iTitlebar->isEnabled());
            QCOMPARE(ui.iExit->CurrentLook(), TXiButton::Look::Disabled);
            QCOMPARE(ui.iStart->CurrentLook(), TXiButton::Look::Disabled);
            QCOMPARE(ui.iStop->CurrentLook(), TXiButton::Look::Normal);
            // Controls locked with their group take no input but keep their look.
            QVERIFY(!ui.iField1_1->isEnabled());
            QVERIFY(!ui.iBrowse1_1->isEnabled());
            QCOMPARE(ui.iBrowse1_1->CurrentLook(), TXiButton::Look::Normal);
            QCOMPARE(ui.iCreate_Group->grab().toImage(), groupLook);
            QTest::mouseClick(ui.iBrowse1_1, Qt::LeftButton);
            QTest::mouseClick(ui.iApply_mode, Qt::LeftButton);
            QVERIFY(platform->openCalls.empty());
            QCOMPARE(f.RunMode, 0);
            // The title bar still drags the window.
            const QPoint before = f.pos();
            QTest::mousePress(ui.iTitlebar, Qt::LeftButton, {}, QPoint(100, 10));
            QTest::mouseMove(ui.iTitlebar, QPoint(130, 20));
            QTest::mouseRelease(ui.iTitlebar, Qt::LeftButton, {}, QPoint(130, 20));
            QVERIFY(f.pos() != before);
        });
        Start();
        QVERIFY(checked);
        QVERIFY(Exists(PatchPath()));
        CheckIdle();
        QCOMPARE(ui.iBrowse1_1->CurrentLook(), TXiButton::Look::Normal);
    }

    void stopDuringScan() {
        HookedForm& f = *form;
        // Large sparse files that differ near their end.
        const int64_t size = int64_t(1) << 30;
        MakeSparse(In("big.orig"), size, -1);
        MakeSparse(In("big.mod"), size, size - 5);
        ui.iField1_1->setText(Q(In("big.orig")));
        ui.iField1_2->setText(Q(In("big.mod")));
        platform->folderAnswers = {Q(out->path())};
        // The first report opens the scan; Stop is clicked at its next event processing.
        f.onProgress = [&](int width) {
            if (f.progress.size() == 1 && width == 0)
                QTimer::singleShot(0, [&] { QTest::mouseClick(ui.iStop, Qt::LeftButton); });
        };
        Start();
        QCOMPARE(platform->boxes.size(), std::size_t(1));
        QCOMPARE(platform->boxes[0].caption, QString("Warning"));
        QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kAborted));
        QCOMPARE(platform->folderCalls, 0);
        QCOMPARE(f.State.ProceedFlag, 0);
        QCOMPARE(ui.iProgress_bar->width(), 118);
        QCOMPARE(f.progress.back(), 118);
        QVERIFY(!Exists(*out / "big.orig.TDP"));
        // The scan was cut short: the difference near the end was never reached.
        QVERIFY(f.State.DiffList.empty());
        CheckIdle();
    }

    void stopAtTheFirstEventProcessing() {
        HookedForm& f = *form;
        SmallPair();
        platform->folderAnswers = {Q(out->path())};
        // The files are open and being compared when the run first processes events.
        QTimer::singleShot(0, [&] { QTest::mouseClick(ui.iStop, Qt::LeftButton); });
        Start();
        QCOMPARE(platform->boxes.size(), std::size_t(1));
        QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kAborted));
        QCOMPARE(f.progress.front(), 0);
        QCOMPARE(f.progress.back(), 118);
        QCOMPARE(platform->folderCalls, 0);
        QVERIFY(!Exists(PatchPath()));
        CheckIdle();
        // The next run is not affected by the old stop request.
        Start();
        QVERIFY(Exists(PatchPath()));
    }

    void errorEscapingARun() {
        // A path of more than 259 characters is used as the system takes it.
        std::string deep = dir->path();
        while (deep.size() < 270) deep += "/folder-with-a-long-name";
        std::filesystem::create_directories(deep);
        const std::string longPath = deep + "/setup.dat";
        tandel::test::WriteFile(longPath, {1, 2, 3, 4});
        tandel::test::WriteFile(In("short"), {1, 2, 3, 5});
        ui.iField1_1->setText(Q(longPath));
        ui.iField1_2->setText(Q(In("short")));
        platform->folderAnswers = {Q(deep)};
        Start();
        QCOMPARE(platform->boxes.size(), std::size_t(1));
#ifdef _WIN32
        // Where the system's paths end at 259 characters, the run says so before it reads.
        QCOMPARE(platform->boxes[0].text, QString("File path is longer than 259 characters."));
        QVERIFY(!Exists(longPath + ".TDP"));
        tandel::test::WriteFile(In("stand-in"), {1, 2, 3, 4});
        ui.iField1_1->setText(Q(In("stand-in")));
#else
        QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kPatchCreated));
        QVERIFY(Exists(longPath + ".TDP"));
#endif
        // A folder that is a plain file: the patch cannot be made there, and the run ends with
        // the error box.
        platform->boxes.clear();
        platform->folderAnswers = {Q(In("short"))};
        Start();
        QCOMPARE(platform->boxes.size(), std::size_t(1));
        QCOMPARE(platform->boxes[0].icon, BoxIcon::Stop);
        QCOMPARE(platform->boxes[0].caption,
                 tandel::ui::ProgramTitle(QCoreApplication::applicationFilePath()));
        QCOMPARE(platform->boxes[0].caption, QString("run_control_test"));
        QCOMPARE(platform->boxes[0].text, QString("Invalid filename."));
        CheckIdle();
        // The window is usable afterwards.
        platform->boxes.clear();
        SmallPair();
        platform->folderAnswers = {Q(out->path())};
        Start();
        QVERIFY(Exists(PatchPath()));
    }

    void errorBoxWhileBusy() {
        // The error box opens while the window is still locked, then the window is given back.
        TForm1& f = *form;
        tandel::test::WriteFile(In("a"), {1, 2, 3, 4});
        tandel::test::WriteFile(In("b"), {1, 2, 3, 5});
        ui.iField1_1->setText(Q(In("a")));
        ui.iField1_2->setText(Q(In("b")));
        platform->folderAnswers = {Q(*out / "missing-folder")};
        bool busyAtBox = false;
        platform->onBox = [&](const FakePlatform::Box&) { busyAtBox = f.Busy(); };
        Start();
        QCOMPARE(platform->boxes.size(), std::size_t(1));
        QCOMPARE(platform->boxes[0].icon, BoxIcon::Stop);
        QCOMPARE(platform->boxes[0].text,
                 QString::fromStdString(tandel::test::NoSuchFolderText() + "."));
        QVERIFY(busyAtBox);
        CheckIdle();
    }

    void applyRunAndRecovery() {
        TForm1& f = *form;
        const std::string target = In("target.bin");
        const std::string patch = In("target.tdp");
        tandel::test::WriteFile(target, {0, 0, 0, 0, 'a', 'b', 'c', 'd', 9, 9});
        tandel::test::WriteText(patch, "4\t44434241\t64636261\r\n");
        f.iApply_modeClick();
        ui.iField2_1->setText(Q(target));
        ui.iField2_2->setText(Q(patch));
        Start();
        QCOMPARE(platform->boxes.size(), std::size_t(1));
        QCOMPARE(platform->boxes[0].icon, BoxIcon::Information);
        QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kFilePatched));
        QCOMPARE(tandel::test::ReadFile(target), (Bytes{0, 0, 0, 0, 'A', 'B', 'C', 'D', 9, 9}));
        CheckIdle();
        // Recovery puts the original bytes back.
        ui.iRecover_File->setChecked(true);
        Start();
        QCOMPARE(platform->boxes.size(), std::size_t(2));
        QCOMPARE(platform->boxes[1].text, QString(tandel::msg::kFilePatched));
        QCOMPARE(tandel::test::ReadFile(target), (Bytes{0, 0, 0, 0, 'a', 'b', 'c', 'd', 9, 9}));
        // A patch without recovery data refuses to recover.
        tandel::test::WriteText(patch, "4\t44434241\r\n");
        Start();
        QCOMPARE(platform->boxes.size(), std::size_t(3));
        QCOMPARE(platform->boxes[2].text, QString(tandel::msg::kNoRecoveryInfo));
        QCOMPARE(tandel::test::ReadFile(target), (Bytes{0, 0, 0, 0, 'a', 'b', 'c', 'd', 9, 9}));
        CheckIdle();
    }

    // A patch compressed with zstd or gzip is applied as the plain one; one cut short is refused
    // with the Warning box, which says why on a line of its own, and nothing is written.
    void applyReadsACompressedPatch() {
        TForm1& f = *form;
        const std::string target = In("packed.bin");
        const std::string patch = In("packed.tdp.zst");
        const Bytes original{0, 0, 0, 0, 'a', 'b', 'c', 'd', 9, 9};
        f.iApply_modeClick();
        ui.iField2_1->setText(Q(target));
        ui.iField2_2->setText(Q(patch));
        for (const tandel::Compression c : {tandel::Compression::Zstd, tandel::Compression::Gzip}) {
            std::string packed;
            tandel::Compressor out(c, [&](const char* b, std::size_t n) { packed.append(b, n); });
            const std::string text = "4\t44434241\t64636261\r\n";
            out.Write(text.data(), text.size());
            out.Finish();
            tandel::test::WriteFile(target, original);
            tandel::test::WriteText(patch, packed);
            platform->boxes.clear();
            Start();
            QCOMPARE(platform->boxes.size(), std::size_t(1));
            QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kFilePatched));
            QCOMPARE(tandel::test::ReadFile(target), (Bytes{0, 0, 0, 0, 'A', 'B', 'C', 'D', 9, 9}));
            tandel::test::WriteFile(target, original);
            tandel::test::WriteText(patch, packed.substr(0, packed.size() - 3));
            Start();
            QCOMPARE(platform->boxes.size(), std::size_t(2));
            QCOMPARE(platform->boxes[1].icon, BoxIcon::Exclamation);
            QCOMPARE(platform->boxes[1].text,
                     QString::fromStdString(tandel::msg::WrongPatch(patch) +
                                            "\rThe compressed data ends early: the file is cut "
                                            "short."));
            QCOMPARE(tandel::test::ReadFile(target), original);
            CheckIdle();
        }
    }

    // The window's application keeps its undo data, and tandel-cli undo puts the target back.
    void applyUndoneByTheCli() {
        TForm1& f = *form;
        const std::string target = In("undone.bin");
        const std::string patch = In("undone.tdp");
        const tandel::test::TempDir state;
        const tandel::test::StateFolderAt stateFolder(state.path());
        const Bytes original{1, 2, 3, 4, 5, 6, 7, 8};
        tandel::test::WriteFile(target, original);
        tandel::test::WriteText(patch, "4\t44434241\r\n");
        f.iApply_modeClick();
        ui.iField2_1->setText(Q(target));
        ui.iField2_2->setText(Q(patch));
        Start();
        QCOMPARE(platform->boxes.back().text, QString(tandel::msg::kFilePatched));
        QCOMPARE(tandel::test::ReadFile(target), (Bytes{1, 2, 3, 4, 'A', 'B', 'C', 'D'}));
        const auto undone = tandel::test::RunProgram({TANDEL_CLI, "undo", target});
        QCOMPARE(undone.status, 0);
        QCOMPARE(tandel::test::ReadFile(target), original);
    }

    // A patch with recovery data is not written into a file that holds neither its old nor its
    // new bytes: the Warning box says so, and the window becomes idle again.
    void applyRunRefusesAForeignTarget() {
        TForm1& f = *form;
        const std::string target = In("other.bin");
        const std::string patch = In("target.tdp");
        const Bytes foreign = {0, 0, 0, 0, 'x', 'y', 'z', 'w', 9, 9};
        tandel::test::WriteFile(target, foreign);
        tandel::test::WriteText(patch, "4\t44434241\t64636261\r\n");
        f.iApply_modeClick();
        ui.iField2_1->setText(Q(target));
        ui.iField2_2->setText(Q(patch));
        for (const bool recover : {false, true}) {
            ui.iRecover_File->setChecked(recover);
            platform->boxes.clear();
            Start();
            QCOMPARE(platform->boxes.size(), std::size_t(1));
            QCOMPARE(platform->boxes[0].icon, BoxIcon::Exclamation);
            QCOMPARE(platform->boxes[0].caption, QString("Warning"));
            QCOMPARE(platform->boxes[0].text,
                     QString::fromStdString(tandel::msg::TargetMismatch(1, 4)));
            QCOMPARE(tandel::test::ReadFile(target), foreign);
            CheckIdle();
        }
    }

    void closeRequestDuringARun() {
        HookedForm& f = *form;
        // Sizes differ: the run warns, then compares and saves.
        tandel::test::WriteFile(In("setup.dat"), {0, 0, 0, 0, 'a', 'b', 'c', 'd'});
        tandel::test::WriteFile(In("modified.dat"), {0, 0, 0, 0, 'A', 'B', 'C', 'D', 1});
        ui.iField1_1->setText(Q(In("setup.dat")));
        ui.iField1_2->setText(Q(In("modified.dat")));
        platform->folderAnswers = {Q(out->path())};
        // The window manager asks to close while the comparison processes events.
        QTimer::singleShot(0, [&] {
            f.close();
            QVERIFY(f.isVisible());
        });
        Start();
        // The run went on to its end (the comparison ran), the picker and any box after the
        // request closed at once (the size warning came before it) ...
        QCOMPARE(f.progress.back(), 118);
        QCOMPARE(f.State.DiffList.size(), std::size_t(1));
        QCOMPARE(platform->boxes.size(), std::size_t(1));
        QCOMPARE(platform->boxes[0].text, QString(tandel::msg::kSizeDiffers));
        QCOMPARE(platform->folderCalls, 0);
        QVERIFY(!Exists(PatchPath()));
        // ... and the window closed when the run returned.
        QVERIFY(!f.isVisible());
    }
};

QTEST_MAIN(RunControlTest)
#include "run_control_test.moc"
