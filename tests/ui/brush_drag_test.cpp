// SPDX-License-Identifier: MIT
// Strokes dragged over PicSrc of the real window: the pointer events reach the workspace as
// button codes and positions, the trimap is painted, the circle follows, the stroke ends.
#include "editor/main_window.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QtTest>

using velorin::editor::FrmTest;
using velorin::editor::Workspace;

namespace {

std::uint8_t TrimapAt(const Workspace& ws, int x, int y) {
    return ws.m_Trimap[static_cast<std::size_t>(y) * static_cast<std::size_t>(ws.m_TrimapStride) +
                       static_cast<std::size_t>(x)];
}

// QTest's own moves drop the held buttons in Qt 6, so a drag step is sent as an event.
void DragTo(QWidget* view, Qt::MouseButtons held, QPoint to) {
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton,
                     held, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
}

} // namespace

class BrushDragTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void LeftDragPaintsForegroundAlongThePath();
    void RightDragPaintsBackgroundAndEraseTakesItOff();
    void BothButtonsHeldPaintNothing();

private:
    std::unique_ptr<QTemporaryDir> m_Folder; // one per test: its own picture and snapshots
    std::vector<std::string> m_Errors;
    std::unique_ptr<FrmTest> m_Window;
    QWidget* m_PicSrc = nullptr;
};

void BrushDragTest::init() {
    m_Folder = std::make_unique<QTemporaryDir>();
    QVERIFY(m_Folder->isValid());
    // 200 x 150 fits the box, so display and image pixels coincide.
    QImage picture(200, 150, QImage::Format_RGB888);
    picture.fill(QColor(40, 120, 200));
    QVERIFY(picture.save(m_Folder->filePath("1.jpg"), "JPG"));
    // Stroke-end snapshots go into the test's own folder.
    qputenv("XDG_STATE_HOME", m_Folder->path().toUtf8());
    m_Errors.clear();
    FrmTest::Options options;
    options.ProgramFolder = m_Folder->path().toStdString();
    options.ShowError = [this](const std::string& text) { m_Errors.push_back(text); };
    m_Window = std::make_unique<FrmTest>(options);
    m_Window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_Window.get()));
    QVERIFY(m_Errors.empty());
    m_PicSrc = m_Window->findChild<QWidget*>("PicSrc");
    QVERIFY(m_PicSrc != nullptr);
    QCOMPARE(m_Window->Ws().m_ZoomFactor, 1.0);
    QCOMPARE(m_Window->Ws().m_PenSize, 10);
}

void BrushDragTest::cleanup() {
    m_Window.reset();
    m_Folder.reset();
}

void BrushDragTest::LeftDragPaintsForegroundAlongThePath() {
    const Workspace& ws = m_Window->Ws();
    QWidget* circle = m_Window->findChild<QWidget*>("Mouse");
    QVERIFY(circle != nullptr);

    QTest::mousePress(m_PicSrc, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
    QCOMPARE(ws.m_Button, 1);
    QVERIFY(circle->isVisible());
    DragTo(m_PicSrc, Qt::LeftButton, QPoint(80, 40));
    DragTo(m_PicSrc, Qt::LeftButton, QPoint(120, 60));
    QCOMPARE(circle->geometry(), QRect(110, 50, 20, 20));
    QTest::mouseRelease(m_PicSrc, Qt::LeftButton, Qt::NoModifier, QPoint(170, 60));
    QCOMPARE(ws.m_Button, 0);
    QVERIFY(!circle->isVisible());
    // The release took the stroke-end snapshot.
    const QDir snapshots(m_Folder->filePath("velorin/snapshots"));
    QCOMPARE(snapshots.entryList({"*.bmp"}, QDir::Files).size(), 1);

    QCOMPARE(TrimapAt(ws, 30, 40), 255);  // press disc
    QCOMPARE(TrimapAt(ws, 55, 49), 255);  // band between the first two points
    QCOMPARE(TrimapAt(ws, 100, 50), 255); // band of the second step
    QCOMPARE(TrimapAt(ws, 130, 60), 255); // edge of the last disc
    QCOMPARE(TrimapAt(ws, 131, 60), 127);
    QCOMPARE(TrimapAt(ws, 150, 60), 127); // the release stretch is not painted
    QCOMPARE(TrimapAt(ws, 55, 20), 127);

    // The left box shows the red tint of the painted pixel, made from its untouched colour.
    const auto& backing = ws.PicSrc.Backing.Pixels();
    const auto shown = 40 * static_cast<std::size_t>(backing.Stride) + 3 * std::size_t{55};
    const auto o = 40 * static_cast<std::size_t>(ws.m_Pristine.Stride()) + 3 * std::size_t{55};
    const auto untouched = ws.m_Pristine.Pixels();
    const auto half = [](int sum) { return static_cast<int>(std::nearbyint(sum / 2.0)); };
    QCOMPARE(int(backing.Bits[shown]), half(untouched[o]));
    QCOMPARE(int(backing.Bits[shown + 1]), half(untouched[o + 1]));
    QCOMPARE(int(backing.Bits[shown + 2]), half(untouched[o + 2] + 255));
}

void BrushDragTest::RightDragPaintsBackgroundAndEraseTakesItOff() {
    const Workspace& ws = m_Window->Ws();
    QTest::mousePress(m_PicSrc, Qt::RightButton, Qt::NoModifier, QPoint(20, 100));
    DragTo(m_PicSrc, Qt::RightButton, QPoint(100, 100));
    QTest::mouseRelease(m_PicSrc, Qt::RightButton, Qt::NoModifier, QPoint(100, 100));
    QCOMPARE(TrimapAt(ws, 60, 100), 0);
    QCOMPARE(TrimapAt(ws, 60, 109), 0);

    auto* erase = m_Window->findChild<QCheckBox*>("ChkErase");
    QVERIFY(erase != nullptr);
    erase->setChecked(true);
    // Erasing with the left button keeps background marks; the right button clears them.
    QTest::mousePress(m_PicSrc, Qt::LeftButton, Qt::NoModifier, QPoint(60, 100));
    QTest::mouseRelease(m_PicSrc, Qt::LeftButton, Qt::NoModifier, QPoint(60, 100));
    QCOMPARE(TrimapAt(ws, 60, 100), 0);
    QTest::mousePress(m_PicSrc, Qt::RightButton, Qt::NoModifier, QPoint(60, 100));
    QTest::mouseRelease(m_PicSrc, Qt::RightButton, Qt::NoModifier, QPoint(60, 100));
    QCOMPARE(TrimapAt(ws, 60, 100), 127);
    QCOMPARE(TrimapAt(ws, 60, 110), 127);
    QCOMPARE(TrimapAt(ws, 30, 100), 0);
    QCOMPARE(ws.m_Button, 0);
}

void BrushDragTest::BothButtonsHeldPaintNothing() {
    const Workspace& ws = m_Window->Ws();
    QTest::mousePress(m_PicSrc, Qt::LeftButton, Qt::NoModifier, QPoint(30, 30));
    DragTo(m_PicSrc, Qt::LeftButton | Qt::RightButton, QPoint(150, 120));
    QTest::mouseRelease(m_PicSrc, Qt::LeftButton, Qt::NoModifier, QPoint(150, 120));
    QCOMPARE(ws.m_Button, 0);
    QCOMPARE(TrimapAt(ws, 30, 30), 255);
    QCOMPARE(TrimapAt(ws, 90, 75), 127);
    QCOMPARE(TrimapAt(ws, 150, 120), 127);
}

QTEST_MAIN(BrushDragTest)
#include "brush_drag_test.moc"
