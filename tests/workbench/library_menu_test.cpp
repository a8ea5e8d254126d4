// SPDX-License-Identifier: MIT
// The 算法库 menu and the comparison in the offscreen workbench window. A folder stands for the
// program's own: its libVelorin.so is the fake library (an unknown pixel becomes its red byte
// plus p1 * p2 * p3), its libVelorinNet.so, once linked in, the recording one (every pixel 200).
#include "libvelorin/velorin.h"
#include "tests/matting/recording_matting_library.h"
#include "workbench/pane_view.h"
#include "workbench/workbench_window.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

namespace {

using velorin::workbench::LibraryKind;
using velorin::workbench::PaneView;
using velorin::workbench::ResultView;
using velorin::workbench::WorkbenchWindow;

constexpr int kWidth = 40;
constexpr int kHeight = 30;
constexpr int kFill = 200; // the recording library's matte

// The picture's red byte at column x, as the fake library reads it.
int Red(int x) {
    return 5 * x;
}

// The trimap: background in the first 10 columns, foreground in the last 10, unknown between.
int TrimapValue(int x) {
    return x < 10 ? 0 : x >= kWidth - 10 ? 255 : 127;
}

// A pane's picture at (x, y): blue, green, red.
std::vector<int> PixelOf(const PaneView* pane, int x, int y) {
    const velorin::image::Cimage* picture = pane->Picture();
    if (picture == nullptr) {
        return {};
    }
    const auto at = static_cast<std::size_t>(y) * static_cast<std::size_t>(picture->Stride()) +
                    3 * static_cast<std::size_t>(x);
    const auto px = picture->Pixels();
    return {px[at], px[at + 1], px[at + 2]};
}

class LibraryMenuTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void TheMenuOffersBothLibrariesBesideTheProgramAndAnyOtherFile();
    void ALibraryThatDoesNotLoadLeavesTheOneInUse();
    void TheComparisonShowsBothMattesTheirDifferenceAndBothScores();
    void AComparisonSaysWhatIsMissingOrWhatFailed();
    void ALibrarysOwnWordsReachTheMessageAndTheStatusBar();

private:
    void Start(const std::string& library = {});

    std::string Path(const char* name) const {
        return QDir(m_Folder->path()).filePath(QString::fromLatin1(name)).toStdString();
    }

    // The learned library's file appears in the folder, as once it is built.
    void LinkNet(const char* target) const {
        QFile::remove(QString::fromStdString(Path("libVelorinNet.so")));
        QVERIFY(QFile::link(QString::fromLatin1(target),
                            QString::fromStdString(Path("libVelorinNet.so"))));
    }

    QAction* Action(const char* name) const {
        return m_Window->findChild<QAction*>(QString::fromLatin1(name));
    }

    PaneView* Pane(const char* name) const {
        return m_Window->findChild<PaneView*>(QString::fromLatin1(name));
    }

    QString Status() const { return QString::fromStdString(m_Window->StatusText()); }

    QSpinBox* Box(int i) const {
        return m_Window->findChild<QSpinBox*>("Param" + QString::number(i));
    }

    void OpenCase(bool truth);

    // A folder a test: a name once loaded is the library dlopen hands back for that name.
    std::unique_ptr<QTemporaryDir> m_Folder;
    std::vector<std::string> m_Messages;
    std::string m_OtherPath; // what 其他…'s dialog answers
    std::unique_ptr<WorkbenchWindow> m_Window;
};

void LibraryMenuTest::init() {
    m_Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_Folder->isValid());
    QVERIFY(QFile::link(QString::fromLatin1(VELORIN_FAKE_MATTING_LIBRARY),
                        QString::fromStdString(Path("libVelorin.so"))));
    m_Messages.clear();
    m_OtherPath.clear();
    ClearRecordedMattingCalls();
    SetRecordedMattingFill(kFill);
    SetRecordedMattingReturn(0);
}

void LibraryMenuTest::cleanup() {
    m_Window.reset();
    m_Folder.reset();
    SetRecordedMattingFill(-1);
}

void LibraryMenuTest::Start(const std::string& library) {
    WorkbenchWindow::Options options;
    options.LibraryPath = library;
    options.LibraryFolder = m_Folder->path().toStdString();
    options.ShowMessage = [this](const std::string& text) { m_Messages.push_back(text); };
    options.OtherLibraryPath = [this] { return m_OtherPath; };
    options.Choose = [](const std::string&) { return velorin::workbench::SaveChoice::Discard; };
    m_Window = std::make_unique<WorkbenchWindow>(options);
    m_Window->resize(1200, 600);
    m_Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
    QTest::qWait(1); // the library's check at start
}

void LibraryMenuTest::OpenCase(bool truth) {
    QImage picture(kWidth, kHeight, QImage::Format_RGB888);
    QImage trimap(kWidth, kHeight, QImage::Format_Grayscale8);
    QImage alpha(kWidth, kHeight, QImage::Format_Grayscale8);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            picture.setPixelColor(x, y, QColor(Red(x), 7 * y, 99));
            trimap.setPixelColor(x, y, QColor(TrimapValue(x), TrimapValue(x), TrimapValue(x)));
            alpha.setPixelColor(x, y, QColor(kFill, kFill, kFill));
        }
    }
    std::vector<std::string> files = {Path("photo.png"), Path("trimap.png"), Path("alpha.png")};
    QVERIFY(picture.save(QString::fromStdString(files[0])));
    QVERIFY(trimap.save(QString::fromStdString(files[1])));
    QVERIFY(alpha.save(QString::fromStdString(files[2])));
    if (!truth) {
        files.pop_back();
    }
    m_Window->OpenFiles(files);
    QVERIFY(m_Window->Ws().HasPicture());
}

void LibraryMenuTest::TheMenuOffersBothLibrariesBesideTheProgramAndAnyOtherFile() {
    Start();
    QAction* classical = Action("ActLibraryClassical");
    QAction* net = Action("ActLibraryNet");
    QAction* other = Action("ActLibraryOther");
    QVERIFY(classical->isChecked());
    QCOMPARE(classical->text(), QString::fromUtf8("经典（libVelorin.so）"));
    // Not built here: shown, off, saying so.
    QVERIFY(!net->isEnabled());
    QCOMPARE(net->text(), QString::fromUtf8("神经网络（libVelorinNet.so，未找到）"));
    QVERIFY(m_Messages.empty());

    LinkNet(VELORIN_RECORDING_MATTING_LIBRARY);
    OpenCase(false); // the menu looks again whenever the window's commands change
    QVERIFY(net->isEnabled());
    QCOMPARE(net->text(), QString::fromUtf8("神经网络（libVelorinNet.so）"));
    net->trigger();
    QCOMPARE(m_Window->Library(), LibraryKind::Net);
    QVERIFY(net->isChecked() && !classical->isChecked());
    QVERIFY(Status().contains(QString::fromStdString(Path("libVelorinNet.so"))));
    // The panel is built from the library now in use: no table, plain numbers.
    QCOMPARE(Box(1)->minimum(), std::numeric_limits<int>::min());
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(RecordedMattingCallCount(), 1);
    QCOMPARE(m_Window->Matte().front(), std::uint8_t{kFill});

    // 其他…: any file with the entry point, here our own library with its table.
    m_OtherPath = VELORIN_LIBRARY;
    other->trigger();
    QCOMPARE(m_Window->Library(), LibraryKind::Other);
    QVERIFY(other->isChecked() && !net->isChecked());
    QVERIFY(other->text().startsWith(QString::fromUtf8("其他（")));
    QCOMPARE(Box(1)->maximum(), VELORIN_RAYS_MAX);
    QCOMPARE(Box(1)->value(), 4);
    Box(1)->setValue(7); // picked again, the library keeps its values
    QVERIFY(m_Window->ChooseLibrary(LibraryKind::Other, VELORIN_LIBRARY));
    QCOMPARE(Box(1)->value(), 7);
    // A cancelled dialog changes nothing.
    m_OtherPath.clear();
    other->trigger();
    QCOMPARE(m_Window->Library(), LibraryKind::Other);
    QVERIFY(other->isChecked());
    // The folder's own file picked under 其他… is 经典.
    m_OtherPath = Path("libVelorin.so");
    other->trigger();
    QCOMPARE(m_Window->Library(), LibraryKind::Classical);
    QVERIFY(classical->isChecked());
    QCOMPARE(Box(1)->minimum(), std::numeric_limits<int>::min());
    QVERIFY(m_Messages.empty());

    // No switch under a run: the run's library stays loaded until it is done.
    m_Window->Run();
    QVERIFY(m_Window->Busy());
    QVERIFY(!net->isEnabled());
    QVERIFY(!m_Window->ChooseLibrary(LibraryKind::Net));
    QVERIFY(classical->isChecked());
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(net->isEnabled());

    // --library naming the folder's learned library starts with 神经网络 checked.
    Start(Path("libVelorinNet.so"));
    QCOMPARE(m_Window->Library(), LibraryKind::Net);
    QVERIFY(Action("ActLibraryNet")->isChecked());
}

void LibraryMenuTest::ALibraryThatDoesNotLoadLeavesTheOneInUse() {
    Start();
    OpenCase(false);

    struct Case {
        std::string path;
        const char* reason;
    };

    for (const Case& c : {Case{VELORIN_NO_ENTRY_LIBRARY, "其中没有 AlphaMatting 入口。"},
                          Case{Path("absent.so"), "文件不存在。"}}) {
        m_Messages.clear();
        m_OtherPath = c.path;
        Action("ActLibraryOther")->trigger();
        QCOMPARE(m_Messages.size(), std::size_t{1});
        QCOMPARE(QString::fromStdString(m_Messages[0]),
                 QString::fromUtf8("无法载入算法库“") + QString::fromStdString(c.path) +
                     QString::fromUtf8("”：") + QString::fromUtf8(c.reason) +
                     QString::fromUtf8("\n仍使用“") +
                     QString::fromStdString(Path("libVelorin.so")) + QString::fromUtf8("”。"));
        QCOMPARE(m_Window->Library(), LibraryKind::Classical);
        QVERIFY(Action("ActLibraryClassical")->isChecked());
        QVERIFY(!Action("ActLibraryOther")->isChecked());
    }
    m_Window->Run(); // still the fake
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(m_Window->HasMatte());
    QCOMPARE(RecordedMattingCallCount(), 0);
}

void LibraryMenuTest::TheComparisonShowsBothMattesTheirDifferenceAndBothScores() {
    LinkNet(VELORIN_RECORDING_MATTING_LIBRARY);
    Start();
    OpenCase(true);
    // 经典 is in use: it takes the panel's values, 神经网络 the bench's.
    Box(1)->setValue(2);
    QTest::keyClick(m_Window.get(), Qt::Key_F6);
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(m_Messages.empty());
    QVERIFY(Action("ActView5")->isChecked());
    PaneView* first = Pane("CompareFirst");
    PaneView* second = Pane("CompareSecond");
    PaneView* difference = Pane("CompareDifference");
    QVERIFY(first->isVisible() && second->isVisible() && difference->isVisible());
    QVERIFY(!Pane("ResultView")->isVisible());
    QCOMPARE(RecordedMattingCallCount(), 1);
    const RecordedMattingCall* call = RecordedMattingCallAt(0);
    QCOMPARE(std::vector<int>({call->P1, call->P2, call->P3}), (std::vector<int>{4, 5, 5}));
    for (const int y : {0, 17, kHeight - 1}) {
        for (int x = 0; x < kWidth; ++x) {
            const int t = TrimapValue(x);
            const int a = t == 127 ? (Red(x) + 2 * 5 * 5) & 255 : t;
            QCOMPARE(PixelOf(first, x, y), (std::vector<int>{a, a, a}));
            QCOMPARE(PixelOf(second, x, y), (std::vector<int>{kFill, kFill, kFill}));
            // Red where the first is higher, blue where the second is, black where equal.
            QCOMPARE(PixelOf(difference, x, y),
                     (std::vector<int>{a < kFill ? kFill - a : 0, 0, a > kFill ? a - kFill : 0}));
        }
    }
    // Both score lines: in the status bar and over each matte. The second is the truth itself.
    const QString status = Status();
    QVERIFY2(status.count("sad") == 2, qPrintable(status));
    QVERIFY(status.startsWith(QString::fromUtf8("比较：经典 用时")));
    QVERIFY(status.contains(QString::fromUtf8("神经网络 用时")));
    QVERIFY(status.contains("sad 0.0000  mse 0.000000  grad 0.0000  conn 0.0000"));
    QVERIFY(first->Note().contains("sad") && second->Note().contains("sad 0"));
    QVERIFY(difference->Note().contains(QString::fromUtf8("最大 ")));
    // The pointer's readout gives both α of the pixel under it.
    const auto& t = m_Window->Transform();
    QTest::mouseMove(second,
                     QPoint(static_cast<int>(t.ToScreenX(25)), static_cast<int>(t.ToScreenY(3))));
    const int a25 = (Red(25) + 2 * 5 * 5) & 255;
    QVERIFY2(QString::fromStdString(m_Window->PointerText())
                 .contains(QString::fromUtf8("经典 α %1    神经网络 α %2").arg(a25).arg(kFill)),
             qPrintable(QString::fromStdString(m_Window->PointerText())));

    // A stroke makes the comparison stale; view 1 gives the result's pane back.
    QTest::keyClick(m_Window.get(), Qt::Key_Z, Qt::ControlModifier); // the trimap load
    QVERIFY(first->Note().startsWith(QString::fromUtf8("已过期")));
    QTest::keyClick(m_Window.get(), Qt::Key_1);
    QVERIFY(!first->isVisible() && Pane("ResultView")->isVisible());
    QTest::keyClick(m_Window.get(), Qt::Key_5);
    QVERIFY(first->isVisible() && first->Picture() != nullptr);

    // With 神经网络 in use it takes the panel's values and 经典 the bench's.
    QVERIFY(m_Window->ChooseLibrary(LibraryKind::Net));
    Box(1)->setValue(3);
    m_Window->Compare();
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(RecordedMattingCallAt(1)->P1, 3);
    const int x = 20;
    QCOMPARE(PixelOf(first, x, 0).front(), (Red(x) + 4 * 5 * 5) & 255);
    // A new picture drops the comparison.
    OpenCase(false);
    QCOMPARE(first->Picture(), nullptr);
    QVERIFY(first->Note().isEmpty());
}

void LibraryMenuTest::AComparisonSaysWhatIsMissingOrWhatFailed() {
    Start();
    OpenCase(false);
    // Nothing to compare 经典 with: said, nothing run.
    m_Window->Compare();
    QVERIFY(!m_Window->Busy());
    QCOMPARE(m_Messages.size(), std::size_t{1});
    QVERIFY(m_Messages[0].find("libVelorinNet.so") != std::string::npos);
    QVERIFY(m_Messages[0].find("文件不存在。") != std::string::npos);
    QVERIFY(!Pane("CompareFirst")->isVisible());

    // One side fails: its pane says why, the other shows its matte, no difference.
    LinkNet(VELORIN_RECORDING_MATTING_LIBRARY);
    SetRecordedMattingReturn(VELORIN_ERROR_NO_MEMORY);
    m_Messages.clear();
    m_Window->Compare();
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(m_Messages.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(m_Messages[0]),
             QString::fromUtf8("神经网络：处理失败：算法库返回 -6。\n内存不足。"));
    QVERIFY(Pane("CompareFirst")->Picture() != nullptr);
    QCOMPARE(Pane("CompareSecond")->Picture(), nullptr);
    QCOMPARE(Pane("CompareDifference")->Picture(), nullptr);
    QVERIFY(Status().contains(QString::fromUtf8("神经网络：处理失败：算法库返回 -6。")));
}

void LibraryMenuTest::ALibrarysOwnWordsReachTheMessageAndTheStatusBar() {
    Start();
    OpenCase(false);
    m_OtherPath = VELORIN_FAILING_MATTING_LIBRARY; // fails above 8 pixels, saying so
    Action("ActLibraryOther")->trigger();
    QCOMPARE(m_Window->Library(), LibraryKind::Other);
    m_Window->Run();
    QTRY_VERIFY(!m_Window->Busy());
    const char* words = "the stand-in fails above 8 pixels";
    QCOMPARE(m_Messages.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(m_Messages[0]),
             QString::fromUtf8("处理失败：算法库返回 -6。\n内存不足。\n") + words);
    QCOMPARE(Status(), QString::fromUtf8("处理失败：算法库返回 -6。  ") + words);

    // In a comparison, beside the other side's result.
    m_Messages.clear();
    m_Window->Compare();
    QTRY_VERIFY(!m_Window->Busy());
    QCOMPARE(m_Messages.size(), std::size_t{1});
    QCOMPARE(QString::fromStdString(m_Messages[0]),
             QString::fromUtf8("其他：处理失败：算法库返回 -6。\n内存不足。\n") + words);
    QVERIFY(Status().endsWith(QString::fromUtf8("其他：处理失败：算法库返回 -6。  ") + words));
    QVERIFY(Pane("CompareFirst")->Picture() != nullptr);
    QVERIFY(Pane("CompareSecond")->Note().contains(QString::fromLatin1(words)));
}

} // namespace

QTEST_MAIN(LibraryMenuTest)
#include "library_menu_test.moc"
