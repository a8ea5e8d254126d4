// SPDX-License-Identifier: MIT
// The window as built: every control at its place with its text, the focus order, the boxes
// after the start-up load or its failure, and pointer events reaching PicSrc's signals.
#include "editor/main_window.h"
#include "editor/picture_view.h"

#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using velorin::editor::FrmTest;
using velorin::editor::PictureView;

// Checks the window from outside: widgets are found by object name, and their geometry, text,
// focus and signals are compared with fixed values. Qt Test runs init before and cleanup after
// each test slot on this one object, so the folder lasts for the whole run while the window does
// not. A test calls Open first, which builds a window on a chosen folder and collects its error
// texts in m_Errors. Find works only after that, since it searches the current window.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ControlsSitAtTheirPlacesWithTheirTexts();
    void FocusMovesInTheFixedOrder();
    void TheStartUpPictureIsFittedAndCentred();
    void AMissingStartUpPictureShowsTheMessageAndLeavesTheDesignBoxes();
    void AStartUpPictureThatIsANamedPipeShowsTheMessageWithoutWaiting();
    void PointerEventsCarryTheButtonCodesAndRealPositions();

private:
    FrmTest* Open(const QString& folder);

    // Searches all descendants, so it also reaches a control nested in another; null when the name
    // or the type W does not match.
    template <class W> W* Find(const char* name) const {
        return m_Window->findChild<W*>(QString::fromLatin1(name));
    }

    QTemporaryDir m_Folder;
    std::vector<std::string> m_Errors;
    // Declared last, so destroyed first: the window's ShowError callback writes to m_Errors, which
    // has to outlive it.
    std::unique_ptr<FrmTest> m_Window;
};

// The start-up load runs inside the constructor, so its errors are in m_Errors when this returns.
// The window is not shown; tests that need it on screen call show themselves.
FrmTest* MainWindowTest::Open(const QString& folder) {
    FrmTest::Options options;
    options.ProgramFolder = folder.toStdString();
    options.ShowError = [this](const std::string& text) { m_Errors.push_back(text); };
    m_Window = std::make_unique<FrmTest>(options);
    return m_Window.get();
}

void MainWindowTest::init() {
    QVERIFY(m_Folder.isValid());
    // The same object serves every test, so messages from the previous one would otherwise still
    // be here.
    m_Errors.clear();
    // 800 x 450 is fitted to 600 x 338 (337.5 + 0.5 rounds to even).
    QImage picture(800, 450, QImage::Format_RGB888);
    picture.fill(QColor(30, 160, 90));
    QVERIFY(picture.save(m_Folder.filePath("1.jpg"), "JPG"));
}

void MainWindowTest::cleanup() {
    m_Window.reset();
}

void MainWindowTest::ControlsSitAtTheirPlacesWithTheirTexts() {
    Open(m_Folder.path());
    QCOMPARE(m_Window->windowTitle(), QString("Velorin"));
    QCOMPARE(m_Window->size(), QSize(1231, 653));
    QVERIFY(!(m_Window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(m_Window->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!m_Window->windowIcon().isNull());

    struct Button {
        const char* name;
        QRect place;
        const char* text;
    };

    const Button buttons[] = {{"CmdOpen", {8, 615, 85, 25}, "选择原图像"},
                              {"CmdDeal", {110, 615, 85, 25}, "处理"},
                              {"CmdSave", {216, 616, 85, 25}, "保存Mask图"}};
    for (const Button& b : buttons) {
        auto* button = Find<QPushButton>(b.name);
        QVERIFY2(button != nullptr, b.name);
        QCOMPARE(button->geometry(), b.place);
        QCOMPARE(button->text(), QString::fromUtf8(b.text));
    }
    auto* erase = Find<QCheckBox>("ChkErase");
    QVERIFY(erase != nullptr);
    QCOMPARE(erase->geometry(), QRect(322, 618, 155, 25));
    QCOMPARE(erase->text(), QString::fromUtf8("删除前景或背景"));
    QVERIFY(!erase->isChecked());

    auto* info = Find<QLabel>("LblInfo");
    auto* pen = Find<QLabel>("LblPen");
    QVERIFY(info != nullptr && pen != nullptr);
    // Only the position is fixed for the labels, because their size depends on the font.
    QCOMPARE(info->pos(), QPoint(622, 626));
    QCOMPARE(info->text(), QString::fromUtf8("画笔大小"));
    QCOMPARE(pen->pos(), QPoint(980, 628));
    QCOMPARE(pen->text(), QString("10"));
    QCOMPARE(pen->size(), pen->sizeHint()); // labels size themselves to their text

    auto* scroll = Find<QScrollBar>("ScrollPen");
    QVERIFY(scroll != nullptr);
    QCOMPARE(scroll->geometry(), QRect(678, 624, 291, 20));
    QCOMPARE(scroll->orientation(), Qt::Horizontal);
    QCOMPARE(scroll->minimum(), 10);
    QCOMPARE(scroll->maximum(), 50);
    QCOMPARE(scroll->value(), 10);

    auto* circle = Find<QWidget>("Mouse");
    QVERIFY(circle != nullptr);
    QCOMPARE(circle->parentWidget(), Find<QWidget>("PicSrc"));
    // isHidden, not !isVisible: a child of a window not yet shown is never visible, so only
    // isHidden proves that the circle itself was hidden.
    QVERIFY(circle->isHidden());

    // Enlarging the frame moves nothing.
    m_Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
    const QRect before = Find<QWidget>("CmdSave")->geometry();
    m_Window->resize(1500, 900);
    QCOMPARE(Find<QWidget>("CmdSave")->geometry(), before);
}

void MainWindowTest::FocusMovesInTheFixedOrder() {
    Open(m_Folder.path());
    m_Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
    // Without an active window there is no focus widget, and the Tab presses below would have no
    // target.
    QApplication::setActiveWindow(m_Window.get());
    QVERIFY(QTest::qWaitForWindowActive(m_Window.get()));
    const char* order[] = {"CmdOpen", "PicDest",   "CmdSave",  "PicSrc",
                           "CmdDeal", "ScrollPen", "ChkErase", "CmdOpen"};
    // Retried, since focus may arrive only with later events.
    QTRY_COMPARE(QApplication::focusWidget(), Find<QWidget>(order[0]));
    // Eight names, seven Tab presses: the last must lead back to CmdOpen, which shows that the
    // order is a closed ring.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), QString(order[i]));
    }
}

void MainWindowTest::TheStartUpPictureIsFittedAndCentred() {
    Open(m_Folder.path());
    QVERIFY(m_Errors.empty());
    // Left 305 - 300 and top 305 - 169 on the left; 920 - 300 on the right.
    QCOMPARE(Find<QWidget>("PicSrc")->geometry(), QRect(5, 136, 600, 338));
    QCOMPARE(Find<QWidget>("PicDest")->geometry(), QRect(620, 136, 600, 338));
    // 600 / 800, set by the longer side; 600 / 450 would make the picture about 1067 wide.
    QCOMPARE(m_Window->Ws().m_ZoomFactor, 0.75);
    const QImage shown = Find<QWidget>("PicDest")->grab().toImage();
    // The centre of the 600 x 338 box is mid grey, not the picture's (30, 160, 90): the right box
    // does not start as a copy of the left.
    QCOMPARE(shown.pixelColor(300, 169), QColor(127, 127, 127));
}

// The decoder would wait on the window's thread for a writer that never comes.
void MainWindowTest::AStartUpPictureThatIsANamedPipeShowsTheMessageWithoutWaiting() {
    // A folder of its own, because init has already put a 1.jpg in m_Folder and mkfifo fails on an
    // existing name.
    QTemporaryDir folder;
    QVERIFY(::mkfifo(QFile::encodeName(folder.filePath("1.jpg")).constData(), 0600) == 0);
    Open(folder.path());
    QCOMPARE(m_Errors, std::vector<std::string>{"不支持的图像格式。"});
}

void MainWindowTest::AMissingStartUpPictureShowsTheMessageAndLeavesTheDesignBoxes() {
    Open(m_Folder.filePath("no such folder"));
    QCOMPARE(m_Errors, std::vector<std::string>{"不支持的图像格式。"});
    QVERIFY(!m_Window->isVisible()); // the message came before the window
    for (const auto& [name, left] : {std::pair{"PicSrc", 4}, {"PicDest", 622}}) {
        auto* box = Find<QWidget>(name);
        // Lefts of 4 and 622 at full height, against 5 and 620 after a fit, so a fit that ran
        // anyway would show here.
        QCOMPARE(box->geometry(), QRect(left, 6, 600, 600));
        const QImage shown = box->grab().toImage();
        // The last pixel of the box: it is blank right into the corner.
        QCOMPARE(shown.pixelColor(599, 599), m_Window->palette().color(QPalette::Base));
    }
    // The pen size and its label are different numbers, 20 and 10, and both must be set even
    // though no picture loaded.
    QCOMPARE(m_Window->Ws().m_PenSize, 20);
    QCOMPARE(Find<QLabel>("LblPen")->text(), QString("10"));
}

void MainWindowTest::PointerEventsCarryTheButtonCodesAndRealPositions() {
    Open(m_Folder.path());
    auto* src = Find<PictureView>("PicSrc");
    QSignalSpy pressed(src, &PictureView::PointerPressed);
    QSignalSpy moved(src, &PictureView::PointerMoved);
    QSignalSpy released(src, &PictureView::PointerReleased);
    // sendEvent delivers before it returns, so the spies can be read at once. The event is built
    // by hand because QTest's mouse calls take whole-pixel points and would lose the fractions.
    const auto send = [src](QEvent::Type type, QPointF at, Qt::MouseButton button,
                            Qt::MouseButtons held, Qt::KeyboardModifiers mods) {
        QMouseEvent e(type, at, src->mapToGlobal(at), button, held, mods);
        QCoreApplication::sendEvent(src, &e);
    };
    send(QEvent::MouseButtonPress, {10.25, 20.75}, Qt::RightButton, Qt::RightButton,
         Qt::ShiftModifier);
    // Left and middle held, far outside the box: passed on unclipped.
    send(QEvent::MouseMove, {-30.5, 700.5}, Qt::NoButton, Qt::LeftButton | Qt::MiddleButton,
         Qt::ControlModifier | Qt::AltModifier);
    send(QEvent::MouseButtonRelease, {2.5, 3.5}, Qt::MiddleButton, Qt::LeftButton, Qt::NoModifier);
    QCOMPARE(pressed.size(), 1);
    // Right is 2 and Shift is 1. The fractions used are quarters and halves, which a float holds
    // exactly.
    QCOMPARE(pressed[0], (QList<QVariant>{2, 1, 10.25F, 20.75F}));
    QCOMPARE(moved.size(), 1);
    // A move has no button of its own, so the code sums those held: left 1 + middle 4 = 5.
    // Modifiers add up likewise: Ctrl 2 + Alt 4 = 6.
    QCOMPARE(moved[0], (QList<QVariant>{5, 6, -30.5F, 700.5F}));
    QCOMPARE(released.size(), 1);
    // A release reports the button let go, middle 4, and not the left one still held, which would
    // give 1.
    QCOMPARE(released[0], (QList<QVariant>{4, 0, 2.5F, 3.5F}));
}

// The .moc include has to follow, since a Q_OBJECT class declared in a source file gets its
// meta-object code from there.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
