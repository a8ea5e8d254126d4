// SPDX-License-Identifier: MIT
// The workbench's trimap from a mask and its cases in a row, offscreen, against the recording
// matting library; the run over all cases against velorin-matte --dataset on the same folder.
#include "image/trimap_from_mask.h"
#include "tests/matting/recording_matting_library.h"
#include "workbench/pane_view.h"
#include "workbench/workbench_window.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

namespace {

using velorin::workbench::SaveChoice;
using velorin::workbench::WorkbenchWindow;

constexpr int kWidth = 40;
constexpr int kHeight = 30;
constexpr std::size_t kPixels = std::size_t{kWidth} * kHeight;

class WorkbenchCasesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void AMaskMakesTheTrimapAsOneUndoStep();
    void AMaskOfAnotherSizeOrInColourIsRefused();
    void CasesOpenInARowWithTheirNameInTheTitle();
    void MovingOnAsksAboutAnUnsavedTrimap();
    void RunningAllCasesGivesTheToolsRows();

private:
    std::string Path(const QString& name) const {
        return QDir(m_Folder.path()).filePath(name).toStdString();
    }

    // A picture at name (folders made as needed): grey `value` left of column split, else
    // `right`; colour when colour is set.
    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the split, then the two values
    std::string Write(const QString& name, int split, int value, int right,
                      bool colour = false) const {
        QImage image(kWidth, kHeight, colour ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const int v = x < split ? value : right;
                image.setPixelColor(x, y, colour ? QColor(v, 255 - v, 3 * y) : QColor(v, v, v));
            }
        }
        std::string path = Path(name);
        QDir().mkpath(QString::fromStdString(path).section('/', 0, -2));
        [&] { QVERIFY(image.save(QString::fromStdString(path))); }();
        return path;
    }

    std::vector<std::uint8_t> Trimap() const {
        const auto& ws = m_Window->Ws();
        std::vector<std::uint8_t> packed;
        for (int y = 0; y < kHeight; ++y) {
            const auto row =
                ws.m_Trimap.begin() + static_cast<std::ptrdiff_t>(y) * ws.m_TrimapStride;
            packed.insert(packed.end(), row, row + kWidth);
        }
        return packed;
    }

    // Two dataset cases and a flat one: "a" with trimap and truth, "b" with a trimap only, and
    // "c.png" with c_trimap.png and c_alpha.png beside it.
    std::string WriteCases() const {
        Write("cases/a/image.png", 20, 40, 220, true);
        Write("cases/a/trimap.png", 12, 0, 128);
        Write("cases/a/alpha.png", 20, 0, 255);
        Write("cases/b/image.png", 10, 90, 30, true);
        Write("cases/b/trimap.png", 30, 128, 255);
        Write("cases/c.png", 5, 10, 200, true);
        Write("cases/c_trimap.png", 20, 0, 255);
        Write("cases/c_alpha.png", 25, 0, 128);
        return Path("cases");
    }

    QString Title() const { return m_Window->windowTitle(); }

    QTemporaryDir m_Folder;
    std::vector<std::string> m_Messages;
    std::vector<std::string> m_Choices;
    SaveChoice m_Choice = SaveChoice::Cancel;
    std::unique_ptr<WorkbenchWindow> m_Window;
};

void WorkbenchCasesTest::init() {
    QVERIFY(m_Folder.isValid());
    m_Messages.clear();
    m_Choices.clear();
    m_Choice = SaveChoice::Cancel;
    ClearRecordedMattingCalls();
    SetRecordedMattingFill(200);
    SetRecordedMattingReturn(0);
    WorkbenchWindow::Options options;
    options.LibraryPath = VELORIN_RECORDING_MATTING_LIBRARY;
    options.ShowMessage = [this](const std::string& text) { m_Messages.push_back(text); };
    options.Choose = [this](const std::string& text) {
        m_Choices.push_back(text);
        return m_Choice;
    };
    m_Window = std::make_unique<WorkbenchWindow>(options);
    m_Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
}

void WorkbenchCasesTest::cleanup() {
    m_Window.reset();
    SetRecordedMattingFill(-1);
}

void WorkbenchCasesTest::AMaskMakesTheTrimapAsOneUndoStep() {
    QVERIFY(m_Window->OpenPicture(Write("photo.png", 0, 0, 90, true)));
    // A soft mask: 100 on the left, 180 on the right, so the 50 % split puts the edge at 20
    // and a split of 75 % leaves it all background.
    const std::string mask = Write("mask.png", 20, 100, 180);
    QVERIFY(m_Window->TrimapFromMask(mask, {3, 0.5}));
    std::vector<std::uint8_t> packed;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            packed.push_back(x < 20 ? 100 : 180);
        }
    }
    std::vector<std::uint8_t> expected =
        velorin::image::TrimapFromMask(packed, kWidth, kHeight, {3, 0.5});
    for (std::uint8_t& v : expected) {
        v = v == velorin::image::kMaskTrimapUnknown ? 127 : v; // the workspace's unknown
    }
    QCOMPARE(Trimap(), expected);
    QCOMPARE(Trimap()[17], std::uint8_t{127}); // 3 from the edge, unknown; 4 from it not
    QCOMPARE(Trimap()[16], std::uint8_t{0});
    QVERIFY(!m_Window->TrimapUnsaved()); // made, as an opened trimap is
    QVERIFY(m_Window->TrimapFromMask(mask, {3, 0.75}));
    QCOMPARE(Trimap(), std::vector<std::uint8_t>(kPixels, 0));
    m_Window->Undo();
    QCOMPARE(Trimap(), expected);
    m_Window->Undo();
    QCOMPARE(Trimap(), std::vector<std::uint8_t>(kPixels, 127));
    QVERIFY(m_Messages.empty());
}

void WorkbenchCasesTest::AMaskOfAnotherSizeOrInColourIsRefused() {
    QVERIFY(m_Window->OpenPicture(Write("photo.png", 0, 0, 90, true)));
    QImage small(kWidth - 1, kHeight, QImage::Format_Grayscale8);
    small.fill(255);
    QVERIFY(small.save(QString::fromStdString(Path("small.png"))));
    QVERIFY(!m_Window->TrimapFromMask(Path("small.png"), {3}));
    QVERIFY(!m_Window->TrimapFromMask(Write("colour.png", 20, 0, 255, true), {3}));
    QCOMPARE(m_Messages.size(), std::size_t{2});
    QVERIFY2(m_Messages[0].find("遮罩“small.png”的大小是 39 × 30") != std::string::npos,
             m_Messages[0].c_str());
    QVERIFY2(m_Messages[1].find("不是灰度图像") != std::string::npos, m_Messages[1].c_str());
    QCOMPARE(Trimap(), std::vector<std::uint8_t>(kPixels, 127));
}

void WorkbenchCasesTest::CasesOpenInARowWithTheirNameInTheTitle() {
    QVERIFY(m_Window->OpenFolder(WriteCases()));
    QCOMPARE(m_Window->Cases().size(), std::size_t{3});
    QVERIFY2(Title().contains(QString::fromUtf8("a（1/3）")), qPrintable(Title()));
    QCOMPARE(Trimap()[0], std::uint8_t{0}); // a's trimap, left of 12 background
    QCOMPARE(Trimap()[12], std::uint8_t{127});
    m_Window->StepCase(1);
    QVERIFY2(Title().contains(QString::fromUtf8("b（2/3）")), qPrintable(Title()));
    QCOMPARE(Trimap()[0], std::uint8_t{127}); // b: unknown left of 30, then foreground
    QCOMPARE(Trimap()[kWidth - 1], std::uint8_t{255});
    m_Window->StepCase(1);
    QVERIFY2(Title().contains(QString::fromUtf8("c（3/3）")), qPrintable(Title()));
    m_Window->StepCase(1);
    QCOMPARE(m_Window->CaseIndex(), std::optional<std::size_t>(2));
    QCOMPARE(QString::fromStdString(m_Window->StatusText()),
             QString::fromUtf8("已是最后一个案例。"));
    m_Window->StepCase(-2);
    QVERIFY2(Title().contains(QString::fromUtf8("a（1/3）")), qPrintable(Title()));
    // A picture opened alone leaves the row.
    QVERIFY(m_Window->OpenPicture(Path("cases/c.png")));
    QVERIFY2(Title().contains(QString::fromUtf8("c.png")), qPrintable(Title()));
    QVERIFY(!m_Window->CaseIndex());
    QVERIFY(!m_Window->OpenFolder(Path("cases/a/image.png")));
    QVERIFY(!m_Window->OpenFolder(m_Folder.path().toStdString() + "/nothing"));
    QCOMPARE(m_Messages.size(), std::size_t{2});
    QVERIFY(m_Messages[0].find("不是文件夹") != std::string::npos);
}

void WorkbenchCasesTest::MovingOnAsksAboutAnUnsavedTrimap() {
    QVERIFY(m_Window->OpenFolder(WriteCases()));
    // A trimap made from a mask is as good as opened: moving on asks nothing.
    QVERIFY(m_Window->TrimapFromMask(Path("cases/a/alpha.png"), {2}));
    m_Window->StepCase(1);
    QVERIFY(m_Choices.empty());
    QCOMPARE(m_Window->CaseIndex(), std::optional<std::size_t>(1));
    // Undone, it is no longer the one the window holds as made.
    QVERIFY(m_Window->TrimapFromMask(Path("cases/a/alpha.png"), {2}));
    m_Window->Undo();
    QVERIFY(m_Window->TrimapUnsaved());
    m_Choice = SaveChoice::Cancel;
    m_Window->StepCase(1);
    QCOMPARE(m_Choices.size(), std::size_t{1});
    QCOMPARE(m_Window->CaseIndex(), std::optional<std::size_t>(1));
    m_Choice = SaveChoice::Discard;
    m_Window->StepCase(1);
    QCOMPARE(m_Choices.size(), std::size_t{2}); // asked once, not again by the picture's open
    QCOMPARE(m_Window->CaseIndex(), std::optional<std::size_t>(2));
    // Opening the folder anew asks once too.
    QVERIFY(m_Window->TrimapFromMask(Path("cases/a/alpha.png"), {2}));
    m_Window->Undo();
    QVERIFY(m_Window->OpenFolder(Path("cases")));
    QCOMPARE(m_Choices.size(), std::size_t{3});
    QCOMPARE(m_Window->CaseIndex(), std::optional<std::size_t>(0));
}

void WorkbenchCasesTest::RunningAllCasesGivesTheToolsRows() {
    const std::string cases = WriteCases();
    SetRecordedMattingFill(-1); // the matte is the trimap, as in the tool's own process
    // A dataset case with no trimap counts for the tool's layout as unreadable; the flat case
    // is ours alone, so the tool's folder is the two dataset cases.
    QVERIFY(m_Window->OpenFolder(cases));
    m_Window->RunAllCases();
    QTRY_VERIFY_WITH_TIMEOUT(!m_Window->Busy(), 10000);
    QCOMPARE(m_Window->CaseRows().size(), std::size_t{3});
    const std::string ours = Path("ours.csv");
    QVERIFY(m_Window->ExportCaseCsv(ours));

    QDir(QString::fromStdString(cases)).remove("c.png");
    const std::string theirs = Path("theirs.csv");
    const std::string command = std::string("'") + VELORIN_MATTE_PROGRAM + "' --dataset '" + cases +
                                "' --csv '" + theirs + "' --library '" +
                                VELORIN_RECORDING_MATTING_LIBRARY + "' >/dev/null 2>&1";
    QCOMPARE(std::system(command.c_str()), 0);
    // Every field but the time, which is each run's own.
    const auto rows = [](const std::string& file) {
        std::ifstream in(file);
        std::vector<QStringList> fields;
        for (std::string line; std::getline(in, line);) {
            QStringList f = QString::fromStdString(line).split(',');
            if (f.size() > 4) {
                f[4] = f[4].isEmpty() ? "" : "ms";
            }
            fields.push_back(f);
        }
        return fields;
    };
    std::vector<QStringList> expected = rows(theirs);
    const std::vector<QStringList> got = rows(ours);
    QCOMPARE(got.size(), std::size_t{4});
    QCOMPARE(expected.size(), std::size_t{3});
    QCOMPARE(got[0], expected[0]);
    QCOMPARE(got[1], expected[1]);
    QCOMPARE(got[2], expected[2]);
    QCOMPARE(got[3].front(), QStringLiteral("c"));
    QCOMPARE(got[3].back(), QStringLiteral("ok"));
    QVERIFY(!got[1][5].isEmpty()); // a has ground truth, so scores
}

} // namespace

QTEST_MAIN(WorkbenchCasesTest)
#include "workbench_cases_test.moc"
