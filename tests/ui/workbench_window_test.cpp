// SPDX-License-Identifier: MIT
// The workbench's window offscreen: files in and out, the run and its status, the result views,
// drops and the brush, against the recording matting library.
#include "libvelorin/velorin.h"
#include "tests/matting/recording_matting_library.h"
#include "workbench/pane_view.h"
#include "workbench/parameters_panel.h"
#include "workbench/workbench_window.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace {

using velorin::workbench::PaneView;
using velorin::workbench::ResultView;
using velorin::workbench::WorkbenchWindow;

// Drives a real WorkbenchWindow through its public calls, its named child objects and synthetic Qt
// events, then checks the status text, the trimap bytes, the saved files and the count of library
// calls. Before each test init() writes a fresh picture, resets the recorder and builds a window;
// cleanup() destroys it. Message boxes and questions are replaced by callbacks that append to
// m_Messages and m_Questions and answer with m_Answer. Runs and saves finish on a worker, so a
// test waits for Busy() to clear before it reads what they produced.
constexpr int kWidth = 40;
// With 40 x 30, the colours 5 * x and 7 * y in init() stay within a byte (at most 195 and 203),
// and a half-and-half trimap has 20 * 30 = 600 pixels on each side.
constexpr int kHeight = 30;

class WorkbenchWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void EveryCommonFormatOpensWhateverTheSuffixsCase();
    void FilesLoadInOrderAndAFailureStopsThemChangingNothing();
    void TrimapValuesBecomeMarksOrUnknown();
    void RunShowsTimeAndScoresAndFillsTheViewsAndFiles();
    void LibraryReturnsReachTheStatusBarOrAMessageBox();
    void DropsOpenPicturesAndOfferGreyOnesAsTrimaps();
    void TheBrushMarksThePixelUnderThePointer();
    void AMissingLibraryIsReportedOnceThenInTheStatusBar();
    void AChangedTrimapMarksTheResultStaleUntilItsRunEnds();
    void AnUnsavedTrimapIsAskedAboutBeforeItIsDropped();
    void ThePointerZoomTintBackdropAndPhotoKeysShowWhatIsThere();
    void TheParametersPanelFollowsTheLibrarysTableAndComparesTwoRuns();

private:
    // QImage picks the file format from the suffix in `name`, upper or lower case. A name used
    // before overwrites the earlier file, since the folder lasts for the whole run.
    std::string Write(const char* name, const QImage& image) const {
        const QString path = QDir(m_Folder.path()).filePath(QString::fromLatin1(name));
        // QVERIFY expands to a bare return on failure, which a function returning a string cannot
        // hold; the lambda takes it. The test is marked failed, but Write() still returns the
        // path.
        [&] { QVERIFY(image.save(path)); }();
        return path.toStdString();
    }

    // A grey picture of the given size: left half `left`, right half `right`.
    std::string WriteGrey(const char* name, int width, int height, int left, int right) const {
        // For an odd width the halves are uneven: 41 / 2 = 20, so columns 0-19 get `left` and
        // 20-40 get `right`.
        QImage grey(width, height, QImage::Format_Grayscale8);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                grey.setPixelColor(
                    x, y, x < width / 2 ? QColor(left, left, left) : QColor(right, right, right));
            }
        }
        return Write(name, grey);
    }

    // Reads one byte per pixel: 255 is foreground, 0 background and 127 unknown. Rows start at
    // multiples of the trimap's own stride, which need not equal the picture's width.
    std::uint8_t TrimapAt(int x, int y) const {
        const auto& ws = m_Window->Ws();
        return ws
            .m_Trimap[static_cast<std::size_t>(y) * static_cast<std::size_t>(ws.m_TrimapStride) +
                      static_cast<std::size_t>(x)];
    }

    QString Status() const { return QString::fromStdString(m_Window->StatusText()); }

    // A click with the brush centred on image pixel (x, y).
    void Click(Qt::MouseButton button, int x, int y) {
        auto* view = m_Window->findChild<PaneView*>("WorkView");
        const auto& t = m_Window->Transform();
        const QPoint at(static_cast<int>(t.ToScreenX(x)), static_cast<int>(t.ToScreenY(y)));
        QTest::mousePress(view, button, Qt::NoModifier, at);
        QTest::mouseRelease(view, button, Qt::NoModifier, at);
    }

    // What the status bar's stale mark and the result view's note say ("" when hidden).
    QString StaleMark() const {
        const auto* mark = m_Window->findChild<QLabel*>("StaleText");
        return mark != nullptr && mark->isVisibleTo(m_Window.get()) ? mark->text() : QString();
    }

    QString ResultNote() const { return m_Window->findChild<PaneView*>("ResultView")->Note(); }

    // Finds an action by its object name, not its visible text, so the tests do not depend on the
    // interface's language. A name that matches nothing gives null.
    QAction* Action(const char* name) const {
        return m_Window->findChild<QAction*>(QString::fromLatin1(name));
    }

    // Plays both halves of a drop on the window itself. Qt offers a drop only to a widget that
    // accepted the drag's entry, so the enter event is sent and checked first.
    void Drop(const std::string& path) {
        // sendEvent() delivers before it returns, so the mime data and the events can live on the
        // stack.
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &mime, Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(m_Window.get(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(m_Window.get(), &drop);
        QVERIFY(drop.isAccepted());
        QTest::qWait(1); // the drop's work comes after the drop itself
    }

    QTemporaryDir m_Folder;
    std::string m_Picture;
    std::vector<std::string> m_Messages;
    std::vector<std::string> m_Questions;
    bool m_Answer = true;
    std::vector<std::string> m_Choices; // the save, don't save or cancel questions asked
    velorin::workbench::SaveChoice m_Choice = velorin::workbench::SaveChoice::Cancel;
    std::string m_SavePath; // the trimap save dialog's answer
    // Being declared last, it is destroyed first, while the lists its callbacks write to still
    // exist.
    std::unique_ptr<WorkbenchWindow> m_Window;
};

void WorkbenchWindowTest::init() {
    QVERIFY(m_Folder.isValid());
    QImage picture(kWidth, kHeight, QImage::Format_RGB888);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            picture.setPixelColor(x, y, QColor(5 * x, 7 * y, 99));
        }
    }
    m_Picture = Write("photo.png", picture);
    m_Messages.clear();
    m_Questions.clear();
    m_Answer = true;
    m_Choices.clear();
    m_Choice = velorin::workbench::SaveChoice::Cancel;
    m_SavePath.clear();
    ClearRecordedMattingCalls();
    SetRecordedMattingFill(200);
    SetRecordedMattingReturn(0);
    WorkbenchWindow::Options options;
    options.LibraryPath = VELORIN_RECORDING_MATTING_LIBRARY;
    options.ShowMessage = [this](const std::string& text) { m_Messages.push_back(text); };
    options.Ask = [this](const std::string& text) {
        m_Questions.push_back(text);
        return m_Answer;
    };
    options.Choose = [this](const std::string& text) {
        m_Choices.push_back(text);
        return m_Choice;
    };
    options.TrimapSavePath = [this](const std::string&) { return m_SavePath; };
    m_Window = std::make_unique<WorkbenchWindow>(options);
    m_Window->resize(1000, 600);
    m_Window->show();
    QVERIFY(QTest::qWaitForWindowActive(m_Window.get()));
}

void WorkbenchWindowTest::cleanup() {
    // The window goes before the recorder's settings change, so no run of its own can meet the new
    // values.
    m_Window.reset();
    SetRecordedMattingFill(-1);
    SetRecordedMattingReturn(0);
}

void WorkbenchWindowTest::EveryCommonFormatOpensWhateverTheSuffixsCase() {
    // Read back from the PNG that init() wrote, then saved again in each format.
    const QImage picture(QString::fromStdString(m_Picture));
    for (const char* name : {"a.JPG", "b.jpeg", "c.bmp", "d.tif", "e.tiff", "f.webp", "g.PNG"}) {
        const std::string path = Write(name, picture); // fails without the format's plugin
        QVERIFY2(m_Window->OpenPicture(path), name);
        // Size is compared rather than colour, because JPEG does not keep exact pixel values.
        QCOMPARE(m_Window->Ws().m_Image->Width(), kWidth);
        // The title keeps the suffix as written, so "a.JPG" must not turn into "a.jpg".
        QVERIFY(m_Window->windowTitle().endsWith(QString::fromLatin1(name)));
    }
    QVERIFY(m_Messages.empty());
}

void WorkbenchWindowTest::FilesLoadInOrderAndAFailureStopsThemChangingNothing() {
    const std::string wide = WriteGrey("wide.png", kWidth + 1, kHeight, 255, 0);
    const std::string truth = WriteGrey("truth.png", kWidth, kHeight, 255, 0);
    m_Window->OpenFiles({m_Picture, wide, truth});
    QCOMPARE(m_Window->windowTitle(), QString::fromUtf8("Velorin 工作台 — photo.png"));
    QCOMPARE(m_Messages.size(), std::size_t{1});
    QVERIFY(m_Messages[0].find("wide.png") != std::string::npos);
    QVERIFY(m_Messages[0].find("41 × 30") != std::string::npos);
    const auto& trimap = m_Window->Ws().m_Trimap;
    QVERIFY(std::all_of(trimap.begin(), trimap.end(), [](std::uint8_t v) { return v == 127; }));
    m_Window->Run(); // the ground truth after the failed trimap was not loaded: no scores
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(Status().startsWith(QString::fromUtf8("Velorin: 用时")));
    QVERIFY(!Status().contains("sad"));

    // A file that does not decode names itself and why; the picture stays.
    const std::string text = QDir(m_Folder.path()).filePath("text.png").toStdString();
    QFile file(QString::fromStdString(text));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("no picture") > 0);
    file.close();
    QVERIFY(!m_Window->OpenPicture(text));
    QCOMPARE(QString::fromStdString(m_Messages.back()),
             QString::fromUtf8("无法打开图像“text.png”：不是可识别的图像格式。"));
    QVERIFY(m_Window->Ws().HasPicture());
    QVERIFY(m_Window->windowTitle().endsWith("photo.png"));
    QVERIFY(Action("ActSaveAlpha")->isEnabled()); // the last run's matte is still the picture's

    // A named pipe is refused at once, as a picture and as a trimap, instead of holding the
    // window until some writer comes.
    const std::string pipe = QDir(m_Folder.path()).filePath("pipe.png").toStdString();
    QVERIFY(::mkfifo(pipe.c_str(), 0600) == 0);
    QVERIFY(!m_Window->OpenPicture(pipe));
    QCOMPARE(QString::fromStdString(m_Messages.back()),
             QString::fromUtf8("无法打开图像“pipe.png”：这是一个命名管道，不是普通文件。"));
    QVERIFY(!m_Window->OpenTrimap(pipe));
    QCOMPARE(QString::fromStdString(m_Messages.back()),
             QString::fromUtf8("无法打开三分图“pipe.png”：这是一个命名管道，不是普通文件。"));

    // A colour picture is no alpha: refused as a trimap is, and the run has no scores.
    QVERIFY(!m_Window->OpenTruth(m_Picture));
    QCOMPARE(QString::fromStdString(m_Messages.back()),
             QString::fromUtf8("真值 Alpha“photo.png”不是灰度图像，没有载入。"));
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(!Status().contains("sad"));
}

void WorkbenchWindowTest::TrimapValuesBecomeMarksOrUnknown() {
    QVERIFY(m_Window->OpenPicture(m_Picture));
    QImage grey(kWidth, kHeight, QImage::Format_Grayscale8);
    grey.fill(QColor(128, 128, 128)); // a dataset's unknown
    // Only exact 0 and 255 count as marks. 3 and 254 lie right beside them and still become 127,
    // so near values are not rounded to a mark.
    const int values[] = {0, 255, 3, 254};
    for (int x = 0; x < 4; ++x) {
        grey.setPixelColor(x, 0, QColor(values[x], values[x], values[x]));
    }
    QVERIFY(m_Window->OpenTrimap(Write("trimap.png", grey)));
    QCOMPARE(TrimapAt(0, 0), std::uint8_t{0});
    QCOMPARE(TrimapAt(1, 0), std::uint8_t{255});
    QCOMPARE(TrimapAt(2, 0), std::uint8_t{127});
    QCOMPARE(TrimapAt(3, 0), std::uint8_t{127});
    QCOMPARE(TrimapAt(20, 20), std::uint8_t{127});
    QVERIFY(m_Messages.empty());

    QImage colour = grey.convertToFormat(QImage::Format_RGB888);
    // One red pixel among greys is enough to have the picture refused as a trimap.
    colour.setPixelColor(5, 5, QColor(255, 0, 0));
    QVERIFY(!m_Window->OpenTrimap(Write("colour.png", colour)));
    QVERIFY(m_Messages.back().find("灰度") != std::string::npos);
    // The mark from the accepted trimap is still there after the refusal.
    QCOMPARE(TrimapAt(1, 0), std::uint8_t{255});
}

void WorkbenchWindowTest::RunShowsTimeAndScoresAndFillsTheViewsAndFiles() {
    QVERIFY(!Action("ActSaveAlpha")->isEnabled());
    // Left half foreground, right half unknown; the truth is 0 everywhere, the matte 200.
    m_Window->OpenFiles({m_Picture, WriteGrey("trimap.png", kWidth, kHeight, 255, 127),
                         WriteGrey("truth.png", kWidth, kHeight, 0, 0)});
    QVERIFY(m_Messages.empty());
    QVERIFY(!Action("ActSaveAlpha")->isEnabled());
    QVERIFY(!Action("ActSaveCutout")->isEnabled());
    QTest::keyClick(m_Window.get(), Qt::Key_F5);
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(RecordedMattingCallCount(), 1);
    // Over the 600 unknown pixels: SAD 600 * 200 / 255 / 1000, MSE (200 / 255)^2, no gradient.
    QVERIFY2(Status().startsWith(QString::fromUtf8("Velorin: 用时")), qPrintable(Status()));
    QVERIFY2(Status().contains("    sad 0.4706  mse 0.615148  grad 0.0000  conn "),
             qPrintable(Status()));
    QVERIFY(Action("ActSaveAlpha")->isEnabled());
    QVERIFY(Action("ActSaveCutout")->isEnabled());
    // A menu item's empty status tip, as the pointer passes over it, leaves the scores.
    const QString scores = Status();
    QStatusTipEvent tip(QString{});
    QCoreApplication::sendEvent(m_Window.get(), &tip);
    QCOMPARE(Status(), scores);
    QVERIFY(m_Window->findChild<QLabel*>("StatusText")->isVisibleTo(m_Window.get()));

    m_Window->ShowView(ResultView::Alpha);
    QVERIFY(Action("ActView2")->isChecked());
    const QString alpha = QDir(m_Folder.path()).filePath("photo-alpha.png");
    QVERIFY(m_Window->SaveAlpha(alpha.toStdString()));
    QTRY_VERIFY(!m_Window->Busy()); // written on the worker
    QCOMPARE(Status(), QString::fromUtf8("已保存 Alpha photo-alpha.png。"));
    const QImage back(alpha);
    QCOMPARE(back.format(), QImage::Format_Grayscale8);
    QCOMPARE(back.size(), QSize(kWidth, kHeight));
    QCOMPARE(back.pixelColor(0, 0).red(), 200);
    QCOMPARE(back.pixelColor(kWidth - 1, kHeight - 1).red(), 200);

    // View 4's colours are made on the worker, then shown.
    m_Window->ShowView(ResultView::Cutout);
    auto* result = m_Window->findChild<PaneView*>("ResultView");
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(result->Picture() != nullptr);
    QVERIFY(Status().contains(QString::fromUtf8("原图的颜色")));

    // The recording library has no foreground entry: the photo's colours, and the status says so.
    const QString cutout = QDir(m_Folder.path()).filePath("photo-cutout.png");
    QVERIFY(m_Window->SaveCutout(cutout.toStdString()));
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(Status().contains(QString::fromUtf8("原图的颜色")));
    const QImage rgba = QImage(cutout).convertToFormat(QImage::Format_RGBA8888);
    QCOMPARE(rgba.pixelColor(3, 2).red(), 15);
    QCOMPARE(rgba.pixelColor(3, 2).green(), 14);
    QCOMPARE(rgba.pixelColor(3, 2).blue(), 99);
    QCOMPARE(rgba.pixelColor(3, 2).alpha(), 200);

    // A folder that cannot take the file: the box says why, after the worker tried.
    const QString nowhere = QDir(m_Folder.path()).filePath("gone/a.png");
    QVERIFY(m_Window->SaveAlpha(nowhere.toStdString()));
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(m_Messages.size(), std::size_t{1});
    QVERIFY2(QString::fromStdString(m_Messages[0])
                 .startsWith(QString::fromUtf8("无法保存 Alpha“a.png”：无法写入：")),
             m_Messages[0].c_str());
    QVERIFY(!QFile::exists(nowhere));
    m_Messages.clear();

    // A 16-bit truth keeps its precision, as velorin-matte reads it: 1000 / 65535, not 4 / 255.
    QImage deep(kWidth, kHeight, QImage::Format_Grayscale16);
    for (int y = 0; y < kHeight; ++y) {
        std::fill_n(reinterpret_cast<quint16*>(deep.scanLine(y)), kWidth, quint16{1000});
    }
    QVERIFY(m_Window->OpenTruth(Write("deep.png", deep)));
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY2(Status().contains("    sad 0.4614  mse 0.591445  grad 0.0000  conn "),
             qPrintable(Status()));

    // A new picture drops the old matte.
    QVERIFY(m_Window->OpenPicture(m_Picture));
    QVERIFY(!Action("ActSaveAlpha")->isEnabled());
    QVERIFY(!m_Window->HasMatte());
}

void WorkbenchWindowTest::LibraryReturnsReachTheStatusBarOrAMessageBox() {
    QVERIFY(m_Window->OpenPicture(m_Picture));
    auto* result = m_Window->findChild<PaneView*>("ResultView");
    // Views 1, 2 and 4 without a matte: each says why, none shows a picture.
    const auto noResultShown = [this, result](const char* why) {
        for (const ResultView view :
             {ResultView::Alpha, ResultView::Cutout, ResultView::Composite}) {
            m_Window->ShowView(view);
            QVERIFY2(result->Picture() == nullptr, why);
        }
        QVERIFY2(!m_Window->HasMatte(), why);
        QVERIFY2(!Action("ActSaveAlpha")->isEnabled(), why);
        QVERIFY2(!Action("ActSaveCutout")->isEnabled(), why);
    };
    SetRecordedMattingReturn(1); // nothing marked: no result at all
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(Status(), QString::fromUtf8("请先用左键标出前景、右键标出背景。"));
    QVERIFY(m_Messages.empty());
    noResultShown("nothing marked");

    struct Case {
        int code;
        const char* text;
    };

    for (const Case& c : {Case{-6, "处理失败：算法库返回 -6。\n内存不足。"},
                          Case{-2, "处理失败：算法库返回 -2。\n参数无效。"},
                          Case{-40, "处理失败：算法库返回 -40。"}}) {
        SetRecordedMattingReturn(c.code);
        m_Window->Run();
        QTRY_VERIFY(!m_Window->Busy());
        QCOMPARE(QString::fromStdString(m_Messages.back()), QString::fromUtf8(c.text));
        noResultShown(c.text);
    }

    // The next good run shows its composite in view 1 again.
    SetRecordedMattingReturn(0);
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(m_Window->HasMatte());
    QCOMPARE(result->Picture(), &m_Window->Ws().m_Result);
}

void WorkbenchWindowTest::DropsOpenPicturesAndOfferGreyOnesAsTrimaps() {
    Drop(m_Picture);
    QVERIFY(m_Window->windowTitle().endsWith("photo.png"));
    QVERIFY(m_Questions.empty()); // nothing open yet: a picture, whatever it looks like

    // Grey and the size of the open picture: only then is the question asked. Its halves, 255 and
    // 0, show below that it was loaded as marks.
    const std::string grey = WriteGrey("marks.png", kWidth, kHeight, 255, 0);
    m_Answer = true;
    Drop(grey);
    QCOMPARE(m_Questions.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(m_Questions[0]), QString::fromUtf8("作为三分图载入？"));
    QCOMPARE(TrimapAt(0, 0), std::uint8_t{255});
    QCOMPARE(TrimapAt(kWidth - 1, 0), std::uint8_t{0});
    QVERIFY(m_Window->windowTitle().endsWith("photo.png"));

    // With a no, the same file is opened as a picture, which the changed title shows.
    m_Answer = false;
    Drop(grey);
    QCOMPARE(m_Questions.size(), std::size_t{2});
    QVERIFY(m_Window->windowTitle().endsWith("marks.png"));

    Drop(WriteGrey("small.png", kWidth - 2, kHeight, 255, 0)); // another size: just a picture
    QCOMPARE(m_Questions.size(), std::size_t{2});
    QVERIFY(m_Window->windowTitle().endsWith("small.png"));
}

void WorkbenchWindowTest::TheBrushMarksThePixelUnderThePointer() {
    QVERIFY(m_Window->OpenPicture(m_Picture));
    auto* view = m_Window->findChild<PaneView*>("WorkView");
    QVERIFY(view != nullptr);
    const auto& t = m_Window->Transform();
    QVERIFY(t.Scale() > 4); // a small picture is enlarged to fill its pane
    auto* erase = Action("ActErase");
    QVERIFY(erase != nullptr && !erase->isChecked());
    QTest::keyClick(m_Window.get(), Qt::Key_E);
    QVERIFY(erase->isChecked() && m_Window->Ws().ChkErase);
    QTest::keyClick(m_Window.get(), Qt::Key_E);
    QVERIFY(!erase->isChecked() && !m_Window->Ws().ChkErase);
    m_Window->Ws().ScrollPenValue = 10;
    m_Window->Ws().ScrollPen_Change();
    // The centre of image pixel (30, 20) on screen.
    const QPoint at(static_cast<int>(t.ToScreenX(30)), static_cast<int>(t.ToScreenY(20)));
    QTest::mousePress(view, Qt::RightButton, Qt::NoModifier, at);
    QTest::mouseRelease(view, Qt::RightButton, Qt::NoModifier, at);
    QCOMPARE(TrimapAt(30, 20), std::uint8_t{0});
    QCOMPARE(TrimapAt(30, 10), std::uint8_t{0}); // radius 10 in image pixels
    QCOMPARE(TrimapAt(30, 9), std::uint8_t{127});
    QCOMPARE(TrimapAt(19, 20), std::uint8_t{127});
    QCOMPARE(RecordedMattingCallCount(), 0);

    // U paints unknown with either button; U, G and E are one choice, none of them marking.
    QTest::keyClick(m_Window.get(), Qt::Key_E);
    QTest::keyClick(m_Window.get(), Qt::Key_U);
    QVERIFY(Action("ActPaintUnknown")->isChecked() && !erase->isChecked());
    QVERIFY(!m_Window->Ws().ChkErase);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(TrimapAt(30, 20), std::uint8_t{127});
    QCOMPARE(TrimapAt(30, 10), std::uint8_t{127});
    m_Window->Undo();
    QCOMPARE(TrimapAt(30, 20), std::uint8_t{0});
    QTest::keyClick(m_Window.get(), Qt::Key_G);
    QVERIFY(Action("ActEdgeBrush")->isChecked() && !Action("ActPaintUnknown")->isChecked());
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at); // no foreground near: no change
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(TrimapAt(30, 20), std::uint8_t{0});
    QTest::keyClick(m_Window.get(), Qt::Key_G);
    QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, at); // marking again
    QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(TrimapAt(30, 20), std::uint8_t{255});
}

void WorkbenchWindowTest::AMissingLibraryIsReportedOnceThenInTheStatusBar() {
    const QString notLibrary = QDir(m_Folder.path()).filePath("notes.so");
    QFile text(notLibrary);
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("not a library\n");
    text.close();

    struct Case {
        QString path;
        const char* reason;
    };

    // In the interface's language, naming the file; the system's English goes to stderr.
    for (const Case& c : {Case{QDir(m_Folder.path()).filePath("absent.so"), "文件不存在。"},
                          Case{notLibrary, "不是能在本机载入的共享库，或缺少它所依赖的库。"}}) {
        m_Messages.clear();
        WorkbenchWindow::Options options;
        options.LibraryPath = c.path.toStdString();
        options.ShowMessage = [this](const std::string& message) { m_Messages.push_back(message); };
        WorkbenchWindow window(options);
        QTRY_COMPARE(m_Messages.size(), std::size_t{1}); // at start, before anything is painted
        QVERIFY(window.OpenPicture(m_Picture));
        window.Run();
        window.Run();
        QCOMPARE(m_Messages.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(m_Messages[0]), QString::fromUtf8("无法载入算法库“") +
                                                            c.path + QString::fromUtf8("”：") +
                                                            QString::fromUtf8(c.reason));
        QCOMPARE(QString::fromStdString(window.StatusText()),
                 QString::fromUtf8("没有算法库，无法处理。"));
        QVERIFY(!window.Busy());
    }
    QCOMPARE(RecordedMattingCallCount(), 0);
}

void WorkbenchWindowTest::AChangedTrimapMarksTheResultStaleUntilItsRunEnds() {
    QVERIFY(m_Window->OpenPicture(m_Picture));
    m_Window->Ws().ScrollPenValue = 3;
    m_Window->Ws().ScrollPen_Change();
    Click(Qt::LeftButton, 5, 5);
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(!m_Window->ResultStale());
    QCOMPARE(StaleMark(), QString());
    QCOMPARE(ResultNote(), QString());

    const QString stale = QString::fromUtf8("结果已过期：按 F5 重新处理");
    Click(Qt::RightButton, 30, 20);
    QCOMPARE(StaleMark(), stale);
    QCOMPARE(ResultNote(), stale);
    m_Window->ShowView(ResultView::Trimap); // the trimap shown is the current one
    QCOMPARE(ResultNote(), QString());
    m_Window->ShowView(ResultView::Alpha);
    QCOMPARE(ResultNote(), stale);

    // Saving the stale matte or cut-out asks first; no writes nothing.
    const QString alpha = QDir(m_Folder.path()).filePath("stale-alpha.png");
    const QString cutout = QDir(m_Folder.path()).filePath("stale-cutout.png");
    m_Answer = false;
    QVERIFY(!m_Window->SaveAlpha(alpha.toStdString()));
    QVERIFY(!m_Window->SaveCutout(cutout.toStdString()));
    QCOMPARE(m_Questions, (std::vector<std::string>(2, "结果已过期，仍要保存吗？")));
    QVERIFY(!QFile::exists(alpha) && !QFile::exists(cutout));
    m_Answer = true;
    QVERIFY(m_Window->SaveAlpha(alpha.toStdString()));
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(QFile::exists(alpha));

    // Undo brings back the trimap the matte came from; redo the stale one.
    m_Window->Undo();
    QVERIFY(!m_Window->ResultStale());
    QCOMPARE(StaleMark(), QString());
    m_Window->Redo();
    QCOMPARE(StaleMark(), stale);
    m_Window->Run();
    QVERIFY(m_Window->Busy());
    QCOMPARE(ResultNote(), stale); // until the run on the changed trimap ends
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(StaleMark(), QString());
    QCOMPARE(ResultNote(), QString());

    // Live results: stale from the stroke's end until its run ends.
    m_Window->SetLive(true);
    Click(Qt::LeftButton, 20, 5);
    QVERIFY(m_Window->Busy());
    QCOMPARE(StaleMark(), stale);
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(StaleMark(), QString());
    QCOMPARE(m_Questions.size(), std::size_t{3}); // the two refused saves and the one taken
}

void WorkbenchWindowTest::AnUnsavedTrimapIsAskedAboutBeforeItIsDropped() {
    using velorin::workbench::SaveChoice;
    const std::string other = WriteGrey("other.png", kWidth, kHeight, 90, 30);
    const QString title = QString::fromUtf8("Velorin 工作台 — photo.png");
    const QString marked = QString::fromUtf8("Velorin 工作台 — *photo.png");
    QVERIFY(m_Window->OpenPicture(m_Picture));
    QCOMPARE(m_Window->windowTitle(), title);
    Click(Qt::LeftButton, 10, 10);
    QCOMPARE(m_Window->windowTitle(), marked);
    QVERIFY(m_Window->TrimapUnsaved());

    // Cancel keeps everything, for a new picture, a dropped one and closing.
    m_Choice = SaveChoice::Cancel;
    QVERIFY(!m_Window->OpenPicture(other));
    m_Answer = false; // a grey picture of this size is not taken as a trimap
    Drop(other);
    QVERIFY(!m_Window->close());
    QVERIFY(m_Window->isVisible());
    QCOMPARE(m_Choices, (std::vector<std::string>(3, "三分图已修改，是否保存？")));
    QCOMPARE(m_Window->windowTitle(), marked);
    QCOMPARE(TrimapAt(10, 10), std::uint8_t{255});

    // Undoing back to the opened trimap leaves nothing to ask about.
    m_Window->Undo();
    QCOMPARE(m_Window->windowTitle(), title);
    QVERIFY(m_Window->OpenPicture(other));
    QCOMPARE(m_Choices.size(), std::size_t{3});

    // Don't save: the picture is replaced.
    Click(Qt::LeftButton, 10, 10);
    m_Choice = SaveChoice::Discard;
    QVERIFY(m_Window->OpenPicture(m_Picture));
    QCOMPARE(m_Choices.size(), std::size_t{4});
    QCOMPARE(TrimapAt(10, 10), std::uint8_t{127});

    // Save: a cancelled dialog or a failed write keep the picture; a written file lets it go.
    Click(Qt::RightButton, 10, 10);
    m_Choice = SaveChoice::Save;
    QVERIFY(!m_Window->OpenPicture(other));
    m_SavePath = QDir(m_Folder.path()).filePath("gone/t.png").toStdString();
    QVERIFY(!m_Window->OpenPicture(other));
    QCOMPARE(m_Messages.size(), std::size_t{1});
    QCOMPARE(m_Window->windowTitle(), marked);
    m_SavePath = QDir(m_Folder.path()).filePath("kept.png").toStdString();
    QVERIFY(m_Window->close());
    QCOMPARE(QImage(QString::fromStdString(m_SavePath)).pixelColor(10, 10), QColor(0, 0, 0));
    QCOMPARE(m_Window->windowTitle(), title);

    // An opened or saved trimap is not unsaved.
    m_Window->show();
    QVERIFY(m_Window->OpenTrimap(m_SavePath));
    QCOMPARE(m_Window->windowTitle(), title);
    Click(Qt::LeftButton, 30, 20);
    QVERIFY(m_Window->SaveTrimap(QDir(m_Folder.path()).filePath("again.png").toStdString()));
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(m_Window->windowTitle(), title);
    QVERIFY(m_Window->close());
    QCOMPARE(m_Choices.size(), std::size_t{7});

    // The real question: its three answers in the interface's language; 取消 keeps the picture.
    WorkbenchWindow::Options options;
    options.LibraryPath = VELORIN_RECORDING_MATTING_LIBRARY;
    WorkbenchWindow window(options);
    window.resize(800, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(window.OpenPicture(m_Picture));
    auto* view = window.findChild<PaneView*>("WorkView");
    const QPoint at(static_cast<int>(window.Transform().ToScreenX(10)),
                    static_cast<int>(window.Transform().ToScreenY(10)));
    QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, at);
    QVERIFY(window.TrimapUnsaved());
    QStringList answers;
    QTimer::singleShot(0, &window, [&answers] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box != nullptr);
        QVERIFY(box->text() == QString::fromUtf8("三分图已修改，是否保存？"));
        for (QAbstractButton* b : box->buttons()) {
            answers << b->text();
        }
        box->button(QMessageBox::Cancel)->click();
    });
    QVERIFY(!window.OpenPicture(other));
    answers.sort();
    QStringList expected{QString::fromUtf8("保存"), QString::fromUtf8("不保存"),
                         QString::fromUtf8("取消")};
    expected.sort();
    QCOMPARE(answers, expected);
    QVERIFY(window.windowTitle().endsWith(QString::fromUtf8("*photo.png")));
    window.Undo(); // clean again, so the window goes without asking
}

void WorkbenchWindowTest::ThePointerZoomTintBackdropAndPhotoKeysShowWhatIsThere() {
    m_Window->OpenFiles({m_Picture, WriteGrey("trimap.png", kWidth, kHeight, 255, 127)});
    auto* work = m_Window->findChild<PaneView*>("WorkView");
    auto* result = m_Window->findChild<PaneView*>("ResultView");
    const auto& t = m_Window->Transform();
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    QCOMPARE(text(m_Window->ZoomText()),
             QString::fromUtf8("缩放 ") + QString::number(qRound(t.Scale() * 100)) + "%");
    const auto over = [&t](int x, int y) {
        return QPoint(static_cast<int>(t.ToScreenX(x)), static_cast<int>(t.ToScreenY(y)));
    };
    QTest::mouseMove(work, over(30, 20));
    QCOMPARE(text(m_Window->PointerText()), QString::fromUtf8("30, 20    三分图 127（未知）"));
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    QTest::mouseMove(result, over(2, 3)); // either view
    QCOMPARE(text(m_Window->PointerText()),
             QString::fromUtf8("2, 3    α 200    三分图 255（前景）"));
    QTest::keyClick(m_Window.get(), Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(text(m_Window->ZoomText()), QString::fromUtf8("缩放 100%"));

    // T: the working view shows the untouched photo, painting going on underneath.
    QTest::keyClick(m_Window.get(), Qt::Key_T);
    QCOMPARE(work->Picture(), &m_Window->Ws().m_Pristine);
    QTest::keyClick(m_Window.get(), Qt::Key_T);
    QCOMPARE(work->Picture(), m_Window->Ws().m_Image.get());

    // View 1 over each backdrop: 200 / 255 of the photo's (15, 14, 99) at (3, 2).
    struct Case {
        velorin::workbench::Backdrop backdrop;
        QColor expected;
    };

    using velorin::workbench::Backdrop;
    for (const Case& c :
         {Case{Backdrop::Black, QColor(12, 11, 78)}, Case{Backdrop::White, QColor(67, 66, 133)},
          Case{Backdrop::Checker, QColor(67, 66, 133)}}) { // a light square
        m_Window->SetBackdrop(c.backdrop);
        const velorin::image::Cimage* shown = result->Picture();
        QVERIFY(shown != nullptr && shown != &m_Window->Ws().m_Result);
        const auto px = shown->Pixels();
        const std::size_t o = 2 * static_cast<std::size_t>(shown->Stride()) + std::size_t{9};
        QCOMPARE(QColor(px[o + 2], px[o + 1], px[o]), c.expected);
    }
    m_Window->SetBackdrop(Backdrop::Magenta);
    QCOMPARE(result->Picture(), &m_Window->Ws().m_Result);

    // B flips view 1 to the photo and back, from any view.
    m_Window->ShowView(ResultView::Alpha);
    QTest::keyClick(m_Window.get(), Qt::Key_B);
    QVERIFY(Action("ActView1")->isChecked());
    QCOMPARE(result->Picture(), &m_Window->Ws().m_Pristine);
    QTest::keyClick(m_Window.get(), Qt::Key_B);
    QCOMPARE(result->Picture(), &m_Window->Ws().m_Result);
}

void WorkbenchWindowTest::TheParametersPanelFollowsTheLibrarysTableAndComparesTwoRuns() {
    const auto box = [](QWidget* window, int i) {
        return window->findChild<QSpinBox*>("Param" + QString::number(i));
    };
    const auto values = [&box](QWidget* window) {
        return std::vector<int>{box(window, 1)->value(), box(window, 2)->value(),
                                box(window, 3)->value()};
    };
    {
        // Our library's table: its names and ranges, the bench's values.
        WorkbenchWindow::Options options;
        options.LibraryPath = VELORIN_LIBRARY;
        options.ShowMessage = [this](const std::string& text) { m_Messages.push_back(text); };
        WorkbenchWindow window(options);
        QTRY_COMPARE(box(&window, 1)->maximum(), VELORIN_RAYS_MAX);
        const auto* form = window.findChild<velorin::workbench::ParametersPanel*>("Parameters");
        QVERIFY(form->findChildren<QLabel*>().first()->text() ==
                QString::fromLatin1(VELORIN_RAYS_NAME));
        QCOMPARE(box(&window, 2)->minimum(), VELORIN_EXPANSION_RADIUS_MIN);
        QCOMPARE(box(&window, 3)->maximum(), VELORIN_EXPANSION_THRESHOLD_MAX);
        QCOMPARE(values(&window), (std::vector<int>{4, 5, 5}));
        QVERIFY(m_Messages.empty());
    }

    // A library without a table: p1..p3 as plain numbers, passed as they are. P shows them.
    QTest::qWait(1);
    auto* dock = m_Window->findChild<QWidget*>("ParametersDock");
    QVERIFY(!dock->isVisible());
    QTest::keyClick(m_Window.get(), Qt::Key_P);
    QVERIFY(dock->isVisible());
    QCOMPARE(box(m_Window.get(), 1)->minimum(), std::numeric_limits<int>::min());
    QCOMPARE(values(m_Window.get()), (std::vector<int>{4, 5, 5}));
    m_Window->OpenFiles({m_Picture, WriteGrey("trimap.png", kWidth, kHeight, 255, 127),
                         WriteGrey("truth.png", kWidth, kHeight, 0, 0)});
    const auto comparison = [this] {
        return m_Window->findChild<velorin::workbench::ParametersPanel*>("Parameters")
            ->ComparisonText();
    };
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(comparison().isEmpty()); // one run: nothing to compare
    box(m_Window.get(), 1)->setValue(-7);
    box(m_Window.get(), 3)->setValue(100000);
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    const RecordedMattingCall* call = RecordedMattingCallAt(1);
    QVERIFY(call != nullptr);
    QCOMPARE(std::vector<int>({call->P1, call->P2, call->P3}), (std::vector<int>{-7, 5, 100000}));
    // The two runs side by side: their parameters, then each score.
    const QString both = comparison();
    for (const char* part : {"上一次", "这一次", ">4<", ">-7<", ">100000<", ">sad<", ">0.4706<"}) {
        QVERIFY2(both.contains(QString::fromUtf8(part)), part);
    }
    m_Window->Run(); // the same parameters again
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(comparison().isEmpty());
    Click(Qt::RightButton, 30, 20); // another trimap: no longer the parameters alone
    box(m_Window.get(), 2)->setValue(9);
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(comparison().isEmpty());

    m_Window->findChild<QPushButton*>("ParamReset")->click();
    QCOMPARE(values(m_Window.get()), (std::vector<int>{4, 5, 5}));
}

} // namespace

// Supplies main() with a QApplication. The moc output is included after it because the class with
// Q_OBJECT is defined in this source file and has no header.
QTEST_MAIN(WorkbenchWindowTest)
#include "workbench_window_test.moc"
