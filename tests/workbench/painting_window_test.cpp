// SPDX-License-Identifier: MIT
// Painting in the offscreen workbench window: zoom and paint, undo and redo, outline fills,
// the pen size from wheel and keys, trimap loads as steps, live results turning themselves off.
#include "workbench/workbench_window.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QAction>
#include <QCoreApplication>
#include <QImage>
#include <QMouseEvent>
#include <QSlider>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <QtTest>

using velorin::editor::Vertex;
using velorin::editor::Workspace;
using velorin::workbench::WorkbenchWindow;

namespace {

// Paints in a real window with events sent straight to its views, then reads the trimap and the
// working picture from the workspace. init() only writes the picture; a test calls Start() with
// the matting library it needs, which builds the window, opens the picture and finds both views.
// The quick library serves the editing tests, while the slow one keeps Busy() true long enough to
// try edits, or to close the window, during a run.
constexpr int kWidth = 400;
constexpr int kHeight = 300;

std::uint8_t TrimapAt(const Workspace& ws, Vertex p) {
    return ws.m_Trimap[static_cast<std::size_t>(p.y) * static_cast<std::size_t>(ws.m_TrimapStride) +
                       static_cast<std::size_t>(p.x)];
}

// Counts foreground and background alike, so 0 means that the whole trimap is unknown again.
int Marked(const Workspace& ws) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            n += TrimapAt(ws, {x, y}) != 127 ? 1 : 0;
        }
    }
    return n;
}

// Returns a copy, so a state taken before a stroke can be compared after the picture has changed.
std::vector<std::uint8_t> Working(const Workspace& ws) {
    const auto px = ws.m_Image->Pixels();
    return {px.begin(), px.end()};
}

void Mouse(QWidget* view, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held,
           QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    // `held` is the button state after the event, as Qt defines it: it includes the button on a
    // press and leaves it out on a release. A move names no button of its own and carries only
    // `held`.
    QMouseEvent event(type, QPointF(at), view->mapToGlobal(QPointF(at)), button, held, modifiers);
    QCoreApplication::sendEvent(view, &event);
}

// A press, moves through the points and a release, as a person drags.
void Drag(QWidget* view, Qt::MouseButton button, const std::vector<QPoint>& points,
          Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Mouse(view, QEvent::MouseButtonPress, button, button, points.front(), modifiers);
    // The first move repeats the press position, so a drag with a single point still sends one
    // move.
    for (const QPoint& p : points) {
        Mouse(view, QEvent::MouseMove, Qt::NoButton, button, p, modifiers);
    }
    Mouse(view, QEvent::MouseButtonRelease, button, Qt::NoButton, points.back(), modifiers);
}

void Wheel(QWidget* view, QPoint at, int notches, Qt::KeyboardModifiers modifiers) {
    // Qt counts a wheel in eighths of a degree, 120 for a usual notch. Positive notches turn away
    // from the user; here they zoom in or enlarge the pen.
    QWheelEvent event(QPointF(at), view->mapToGlobal(QPointF(at)), QPoint(),
                      QPoint(0, 120 * notches), Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(view, &event);
}

} // namespace

class PaintingWindowTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void ZoomedStrokeUndoesAndRedoes();
    void ShiftDragFillsTheOutlineShownWhileDragging();
    void WheelAndBracketsSizeThePenOverTheWorkingViewOnly();
    void TrimapLoadIsAStepAndANewPictureClearsTheHistory();
    void LiveResultFollowsStrokesUntilARunIsSlow();
    void ARunKeepsTheWindowAnsweringAndRefusesEditsUntilItEnds();
    void NoRunOrSaveStartsWhileAStrokeIsDrawn();
    void ClosingTheWindowDuringARunWaitsForIt();

private:
    // May be called again within a test. The new window is built before the old one is destroyed,
    // and pointers into the old one then dangle.
    void Start(const char* library);

    QAction* Action(const char* name) const { return m_Window->findChild<QAction*>(name); }

    // Made anew for each test, so no file carries over from one to the next.
    std::unique_ptr<QTemporaryDir> m_Folder;
    std::string m_Picture;
    std::vector<std::string> m_Messages;
    std::unique_ptr<WorkbenchWindow> m_Window;
    // Both views belong to m_Window; the pointers hold only until the next Start() or cleanup().
    QWidget* m_Work = nullptr;
    QWidget* m_Result = nullptr;
};

void PaintingWindowTest::init() {
    m_Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_Folder->isValid());
    QImage picture(kWidth, kHeight, QImage::Format_RGB888);
    // This blue fails the check for yellow in the outline test, so pixels counted there were drawn
    // by the window and do not come from the photo.
    picture.fill(QColor(40, 120, 200));
    m_Picture = m_Folder->filePath("photo.png").toStdString();
    QVERIFY(picture.save(QString::fromStdString(m_Picture)));
    m_Messages.clear();
}

void PaintingWindowTest::Start(const char* library) {
    WorkbenchWindow::Options options;
    options.LibraryPath = library;
    options.ShowMessage = [this](const std::string& text) { m_Messages.push_back(text); };
    m_Window = std::make_unique<WorkbenchWindow>(options);
    m_Window->resize(1000, 600);
    m_Window->show();
    // A failed QVERIFY leaves only Start(), not the test that called it.
    QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
    QVERIFY(m_Window->OpenPicture(m_Picture));
    m_Work = m_Window->findChild<QWidget*>("WorkView");
    m_Result = m_Window->findChild<QWidget*>("ResultView");
    QVERIFY(m_Work != nullptr && m_Result != nullptr);
}

void PaintingWindowTest::cleanup() {
    m_Window.reset();
    m_Folder.reset();
}

void PaintingWindowTest::ZoomedStrokeUndoesAndRedoes() {
    Start(VELORIN_FAKE_MATTING_LIBRARY);
    Workspace& ws = m_Window->Ws();
    const std::vector<std::uint8_t> untouched = Working(ws);
    const double fit = m_Window->Transform().Scale();
    const QPoint centre(m_Work->width() / 2, m_Work->height() / 2);
    // The image pixel under the pointer is noted before the zoom, which must keep it in place.
    const Vertex under = m_Window->Transform().ToImage(centre.x(), centre.y());
    Wheel(m_Result, centre, 3, Qt::ControlModifier); // either view zooms both
    // Each notch multiplies the scale by 1.25, so three give 1.953125 times the fitted scale.
    QCOMPARE(m_Window->Transform().Scale(), fit * 1.25 * 1.25 * 1.25);
    QCOMPARE(m_Window->Transform().ToImage(centre.x(), centre.y()), under);

    Drag(m_Work, Qt::LeftButton, {centre, centre + QPoint(60, 0)});
    // The stroke is 60 screen pixels long, so its end in the image depends on the zoom and is
    // asked of the transform.
    const Vertex end = m_Window->Transform().ToImage(centre.x() + 60, centre.y());
    QCOMPARE(TrimapAt(ws, under), std::uint8_t{255});
    QCOMPARE(TrimapAt(ws, end), std::uint8_t{255});
    const int radius = ws.m_PenSize;
    QCOMPARE(TrimapAt(ws, {under.x, under.y + radius}), std::uint8_t{255}); // image pixels
    QCOMPARE(TrimapAt(ws, {under.x, under.y + radius + 1}), std::uint8_t{127});
    const std::vector<std::uint8_t> painted = Working(ws);

    QVERIFY(Action("ActUndo")->isEnabled());
    QTest::keyClick(m_Window.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Marked(ws), 0);
    // Undo must restore the picture with the marks drawn on it, not only the trimap.
    QVERIFY(Working(ws) == untouched);
    QVERIFY(!Action("ActUndo")->isEnabled());
    QTest::keyClick(m_Window.get(), Qt::Key_Y, Qt::ControlModifier);
    QVERIFY(Working(ws) == painted);
    // Undone once more so that there is a step for Ctrl+Shift+Z, the second way to redo.
    QTest::keyClick(m_Window.get(), Qt::Key_Z, Qt::ControlModifier);
    QTest::keyClick(m_Window.get(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(Working(ws) == painted);

    QTest::keyClick(m_Window.get(), Qt::Key_1, Qt::ControlModifier);
    // One image pixel to one screen pixel, whatever the window's size.
    QCOMPARE(m_Window->Transform().Scale(), 1.0);
    QTest::keyClick(m_Window.get(), Qt::Key_0);
    QCOMPARE(m_Window->Transform().Scale(), fit);
    // The flag is checked besides the scale, since a scale that happens to be equal would not
    // prove that the view is fitted again.
    QVERIFY(m_Window->Transform().Fitted());
}

void PaintingWindowTest::ShiftDragFillsTheOutlineShownWhileDragging() {
    Start(VELORIN_FAKE_MATTING_LIBRARY);
    Workspace& ws = m_Window->Ws();
    const auto& view = m_Window->Transform();
    const auto at = [&view](int x, int y) {
        return QPoint(static_cast<int>(view.ToScreenX(x)), static_cast<int>(view.ToScreenY(y)));
    };
    const QPoint a = at(20, 20);
    const QPoint b = at(120, 20);
    const QPoint c = at(120, 100);
    // Built from single events rather than Drag(), because the checks between the moves and the
    // release need the button still down.
    Mouse(m_Work, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, a, Qt::ShiftModifier);
    for (const QPoint& p : {b, c}) {
        Mouse(m_Work, QEvent::MouseMove, Qt::NoButton, Qt::RightButton, p, Qt::ShiftModifier);
    }
    QCOMPARE(Marked(ws), 0); // a press with Shift never paints a stroke
    const QImage shown = m_Work->grab().toImage();
    int outline = 0;
    // Walks along the side from a to b, 5 pixels clear of both corners. More than 10 yellow pixels
    // are enough, so the line may have gaps.
    for (int x = a.x() + 5; x < b.x() - 5; ++x) {
        const QColor p = shown.pixelColor(x, a.y());
        outline += p.red() > 200 && p.green() > 200 && p.blue() < 100 ? 1 : 0; // yellow
    }
    QVERIFY2(outline > 10, "the outline is drawn while dragging");
    Mouse(m_Work, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, c, Qt::ShiftModifier);
    // The outline closes from (120, 100) back to (20, 20), a diagonal falling 0.8 rows per column.
    // At column 110 it is at row 92, so row 30 is inside; at column 30 it is at row 28, so row 90
    // is outside.
    QCOMPARE(TrimapAt(ws, {110, 30}), std::uint8_t{0});  // inside the triangle
    QCOMPARE(TrimapAt(ws, {30, 90}), std::uint8_t{127}); // beyond its diagonal
    // The whole fill is one step, however many moves drew its outline.
    QCOMPARE(m_Window->Painter().History().UndoCount(), std::size_t{1});
    QTest::keyClick(m_Window.get(), Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(Marked(ws), 0);
}

void PaintingWindowTest::WheelAndBracketsSizeThePenOverTheWorkingViewOnly() {
    Start(VELORIN_FAKE_MATTING_LIBRARY);
    Workspace& ws = m_Window->Ws();
    auto* slider = m_Window->findChild<QSlider*>("PenSize");
    QVERIFY(slider != nullptr);
    QCOMPARE(slider->minimum(), 1);
    QCOMPARE(slider->maximum(), 500);
    const int start = ws.m_PenSize;
    // A plain wheel turn over the result view leaves the pen alone; with Ctrl the same view zooms.
    Wheel(m_Result, {50, 50}, 1, Qt::NoModifier);
    QCOMPARE(ws.m_PenSize, start);
    Wheel(m_Work, {50, 50}, 1, Qt::NoModifier);
    QVERIFY(ws.m_PenSize > start);
    QCOMPARE(slider->value(), ws.m_PenSize);
    // One key press takes back exactly what one notch added, so both use the same steps at this
    // size.
    QTest::keyClick(m_Window.get(), Qt::Key_BracketLeft);
    QCOMPARE(ws.m_PenSize, start);
    slider->setValue(500);
    QCOMPARE(ws.m_PenSize, 500);
    QTest::keyClick(m_Window.get(), Qt::Key_BracketRight);
    // The pen stops at the slider's maximum and does not go past it.
    QCOMPARE(ws.m_PenSize, 500);
}

void PaintingWindowTest::TrimapLoadIsAStepAndANewPictureClearsTheHistory() {
    Start(VELORIN_FAKE_MATTING_LIBRARY);
    Workspace& ws = m_Window->Ws();
    QImage trimap(kWidth, kHeight, QImage::Format_Grayscale8);
    trimap.fill(128);
    for (int y = 0; y < 50; ++y) {
        // Rows 0-24 are background and 25-49 foreground; the rest stay at 128 and load as unknown.
        std::fill_n(trimap.scanLine(y), kWidth, y < 25 ? 0 : 255);
    }
    const QString path = m_Folder->filePath("trimap.png");
    QVERIFY(trimap.save(path));
    QVERIFY(m_Window->OpenTrimap(path.toStdString()));
    QCOMPARE(TrimapAt(ws, {3, 3}), std::uint8_t{0});
    QCOMPARE(TrimapAt(ws, {3, 30}), std::uint8_t{255});
    m_Window->Undo();
    // The load is undone as one step, back to a trimap without marks.
    QCOMPARE(Marked(ws), 0);
    m_Window->Redo();
    QCOMPARE(TrimapAt(ws, {3, 30}), std::uint8_t{255});
    // Opening a picture clears both directions of the history, even when it is the same file as
    // before.
    QVERIFY(m_Window->OpenPicture(m_Picture));
    QVERIFY(!Action("ActUndo")->isEnabled());
    QVERIFY(!Action("ActRedo")->isEnabled());
}

void PaintingWindowTest::LiveResultFollowsStrokesUntilARunIsSlow() {
    Start(VELORIN_FAKE_MATTING_LIBRARY);
    QAction* live = Action("ActLive");
    QVERIFY(!live->isChecked()); // off at start
    Drag(m_Work, Qt::LeftButton, {{60, 60}, {90, 60}});
    // With live off, a finished stroke starts no run.
    QVERIFY(!m_Window->HasMatte());
    QTest::keyClick(m_Window.get(), Qt::Key_L);
    QVERIFY(live->isChecked());
    // The second stroke adds background to the foreground drawn before; its release is what starts
    // the live run.
    Drag(m_Work, Qt::RightButton, {{60, 160}, {90, 160}});
    QTRY_VERIFY(m_Window->HasMatte());
    QVERIFY(live->isChecked());

    // From here `live` points into the destroyed window, so the action is looked up again by name
    // below.
    Start(VELORIN_SLOW_MATTING_LIBRARY);
    m_Window->SetLive(true);
    Drag(m_Window->findChild<QWidget*>("WorkView"), Qt::LeftButton, {{60, 60}, {90, 60}});
    QTRY_VERIFY(m_Window->HasMatte()); // the slow run still shows
    QVERIFY(!Action("ActLive")->isChecked());
    QVERIFY2(QString::fromStdString(m_Window->StatusText())
                 .contains(QString::fromUtf8("实时处理已关闭")),
             qPrintable(QString::fromStdString(m_Window->StatusText())));
    // Start() does not clear the list, so this covers both windows: turning live off is told in
    // the status bar, not in a box.
    QVERIFY(m_Messages.empty());
}

void PaintingWindowTest::ARunKeepsTheWindowAnsweringAndRefusesEditsUntilItEnds() {
    Start(VELORIN_SLOW_MATTING_LIBRARY); // 600 ms a run
    Workspace& ws = m_Window->Ws();
    Drag(m_Work, Qt::LeftButton, {{60, 60}, {90, 60}});
    // A copy to compare with after the refused edits; a reference would follow any change.
    const std::vector<std::uint8_t> trimap(ws.m_Trimap.begin(), ws.m_Trimap.end());
    const auto status = [this] { return QString::fromStdString(m_Window->StatusText()); };
    QTest::keyClick(m_Window.get(), Qt::Key_F5);
    QVERIFY(m_Window->Busy());
    QCOMPARE(status(), QString::fromUtf8("正在处理…"));
    for (const char* name : {"ActRun", "ActUndo", "ActOpenPicture", "ActOpenTrimap"}) {
        QVERIFY2(!Action(name)->isEnabled(), name);
    }

    // The window's events go on while the library works; strokes, fills, undo, opening and
    // another run are refused, and the trimap stays as the run was given it.
    bool answered = false;
    // The timer can fire only if the event loop turns, and it records whether the run was still
    // going then. A run on the window's own thread would leave `answered` false.
    QTimer::singleShot(10, m_Window.get(), [&] { answered = m_Window->Busy(); });
    QTRY_VERIFY(answered);
    Drag(m_Work, Qt::RightButton, {{60, 160}, {90, 160}});
    Drag(m_Work, Qt::LeftButton, {{20, 20}, {200, 20}, {200, 200}}, Qt::ShiftModifier);
    m_Window->Undo();
    m_Window->Run();
    QVERIFY(!m_Window->OpenPicture(m_Picture));
    // Neither the background stroke nor the outline fill changed a byte, and undo did not take
    // back the first stroke.
    QVERIFY(std::equal(trimap.begin(), trimap.end(), ws.m_Trimap.begin()));
    QCOMPARE(status(), QString::fromUtf8("正在处理，请等这次处理结束。"));

    // The window's thread is held up well past the library's return: the time shown is the
    // run's own, not the wait for the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    QTRY_VERIFY(!m_Window->Busy());
    QVERIFY(m_Window->HasMatte());
    QVERIFY(m_Messages.empty());
    const QString caption = status();
    QVERIFY2(caption.startsWith(QString::fromUtf8("Velorin: 用时")), qPrintable(caption));
    const double ms =
        caption.mid(caption.indexOf(QString::fromUtf8("时")) + 1).chopped(2).toDouble();
    // The library alone takes 600 ms, and the sleep is 1500 ms, so a time that included the wait
    // for the window would reach the upper bound.
    QVERIFY2(ms >= 600 && ms < 1500, qPrintable(caption));
    QVERIFY(Action("ActRun")->isEnabled() && Action("ActUndo")->isEnabled());
}

void PaintingWindowTest::NoRunOrSaveStartsWhileAStrokeIsDrawn() {
    Start(VELORIN_FAKE_MATTING_LIBRARY);
    Workspace& ws = m_Window->Ws();
    // Pressed and moved but not released, which leaves the stroke open for the checks that follow.
    Mouse(m_Work, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {60, 60});
    Mouse(m_Work, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {90, 60});
    m_Window->Run(); // Enter with the button still down
    // Refused with false and a status line; saving now would write a trimap with half a stroke.
    QVERIFY(!m_Window->SaveTrimap(m_Folder->filePath("t.png").toStdString()));
    QVERIFY(!m_Window->Busy());
    QCOMPARE(QString::fromStdString(m_Window->StatusText()),
             QString::fromUtf8("请先画完这一笔（松开鼠标键）。"));
    Mouse(m_Work, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {90, 60});
    QVERIFY(Marked(ws) > 0);
    // The same call goes through once the button is up, so the refusal leaves nothing blocked.
    m_Window->Run();
    QTRY_VERIFY(m_Window->HasMatte());
}

void PaintingWindowTest::ClosingTheWindowDuringARunWaitsForIt() {
    Start(VELORIN_SLOW_MATTING_LIBRARY);
    m_Window->Run();
    QVERIFY(m_Window->Busy());
    m_Window->close();
    m_Window.reset(); // waits for the library; its finish, still queued, goes with the window
    // Turns the event loop after the window is gone; a finish still addressed to it would be
    // delivered here and show up as a crash.
    QTest::qWait(50);
}

QTEST_MAIN(PaintingWindowTest)
#include "painting_window_test.moc"
