// SPDX-License-Identifier: MIT
// The process button in the real window, offscreen, against the recording matting library.
#include "editor/brush.h"
#include "editor/main_window.h"
#include "fileio/file_dialogs.h"
#include "tests/matting/recording_matting_library.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using velorin::editor::FrmTest;

// Clicks CmdDeal in a real FrmTest pointed at a recording library, then compares the recorded
// calls with the workspace, the caption and the messages handed to ShowError. The recorder's call
// list and return value outlive a single window, so tests clear or reset them around their clicks.
// The last test also replaces the file dialogs and sends mouse strokes, following one trimap from
// the workspace into the library call and the saved file.
class DealCommandTest : public QObject {
    Q_OBJECT

private slots:
    // QtTest pairs Click_data with Click by name and runs Click once for each row.
    void Click_data();
    void Click();
    void FailedCall_data();
    void FailedCall();
    void AFailedOpenKeepsThePaintingGoing();
};

void DealCommandTest::Click_data() {
    QTest::addColumn<bool>("withPicture");
    QTest::addColumn<bool>("withLibrary");
    QTest::addRow("picture and library") << true << true;
    QTest::addRow("library missing") << true << false;
    QTest::addRow("no picture") << false << true;
}

void DealCommandTest::Click() {
    QFETCH(bool, withPicture);
    QFETCH(bool, withLibrary);
    // One empty folder serves two cases: a program folder without a start-up picture, and the
    // place of a library file that does not exist.
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    const std::string missing = QDir(empty.path()).filePath("libVelorin.so").toStdString();
    std::vector<std::string> errors;
    FrmTest::Options options;
    options.ProgramFolder = withPicture ? VELORIN_BIN_DIR : empty.path().toStdString();
    options.ShowError = [&errors](const std::string& text) { errors.push_back(text); };
    options.LibraryPath = withLibrary ? VELORIN_RECORDING_MATTING_LIBRARY : missing;
    FrmTest window(options);
    window.show();
    // Start-up may already have reported the missing picture, so the last checks subtract this
    // count and see just what the clicks added.
    const std::size_t loadErrors = errors.size();
    QCOMPARE(loadErrors, withPicture ? 0U : 1U);
    // The recorder keeps calls across rows: without this the first row's two calls would still
    // count in the second, which expects 0.
    ClearRecordedMattingCalls();

    auto* deal = window.findChild<QPushButton*>("CmdDeal");
    QVERIFY(deal != nullptr);
    QTest::mouseClick(deal, Qt::LeftButton);
    QTest::mouseClick(deal, Qt::LeftButton);

    const bool runs = withPicture && withLibrary;
    QCOMPARE(RecordedMattingCallCount(), runs ? 2 : 0);
    if (runs) {
        // Index 1 is the second click's call. The equal address shows that it too was given the
        // pristine pixels, not the first run's result.
        const RecordedMattingCall& call = *RecordedMattingCallAt(1);
        QCOMPARE(call.Width, window.Ws().m_Image->Width());
        QCOMPARE(call.Pixels, window.Ws().m_Pristine.Pointer());
        // The fraction is optional and at most four digits. With a dot as decimal point, 12ms and
        // 12.3456ms match but 12.34567ms does not; the point is escaped because a bare dot would
        // match any character.
        const QRegularExpression caption(
            QStringLiteral("^Velorin: 用时\\d+(%1\\d{1,4})?ms$")
                .arg(QRegularExpression::escape(QLocale().decimalPoint())));
        QVERIFY2(caption.match(window.windowTitle()).hasMatch(), qPrintable(window.windowTitle()));
    } else {
        QCOMPARE(window.windowTitle(), QStringLiteral("Velorin"));
    }
    // A missing library is reported once, naming the file, however often the button is pressed.
    QCOMPARE(errors.size() - loadErrors, withLibrary ? 0U : 1U);
    if (!withLibrary) {
        QVERIFY2(errors.back().find(missing) != std::string::npos, errors.back().c_str());
    }
}

void DealCommandTest::FailedCall_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("message");
    QTest::addRow("no memory") << -6 << QStringLiteral("处理失败：算法库返回 -6。\n内存不足。");
    QTest::addRow("not our code") << -42 << QStringLiteral("处理失败：算法库返回 -42。");
    // The empty message marks the row in which nothing may be reported.
    QTest::addRow("positive is a result") << 1 << QString();
}

// The run's picture and caption stay as always; a negative return then brings the message.
void DealCommandTest::FailedCall() {
    QFETCH(int, result);
    QFETCH(QString, message);
    std::vector<std::string> errors;
    // The caption as it stands while the message is shown. Its equality with the final caption
    // proves the timing was set before ShowError was called.
    QString titleAtMessage;
    FrmTest::Options options;
    options.ProgramFolder = VELORIN_BIN_DIR;
    options.LibraryPath = VELORIN_RECORDING_MATTING_LIBRARY;
    // The callback is handed over before the window exists, so it reaches the window through this
    // pointer, set once the constructor has returned.
    FrmTest* shown = nullptr;
    options.ShowError = [&](const std::string& text) {
        errors.push_back(text);
        titleAtMessage = shown->windowTitle();
    };
    FrmTest window(options);
    shown = &window;
    window.show();
    QVERIFY(errors.empty());
    SetRecordedMattingReturn(result);
    QTest::mouseClick(window.findChild<QPushButton*>("CmdDeal"), Qt::LeftButton);
    // The return value is shared with later tests, so it goes back to 0 before the next check that
    // can leave the function early.
    SetRecordedMattingReturn(0);
    QCOMPARE(RecordedMattingCallCount() > 0, true);
    QVERIFY2(window.windowTitle().startsWith(QStringLiteral("Velorin: 用时")),
             qPrintable(window.windowTitle()));
    if (message.isEmpty()) {
        QVERIFY(errors.empty());
        return;
    }
    QCOMPARE(errors.size(), 1U);
    QCOMPARE(QString::fromStdString(errors[0]), message);
    QCOMPARE(titleAtMessage, window.windowTitle());
}

// Rows are stride bytes apart, one byte to a pixel: with a stride of 200, (45, 40) is byte 40 *
// 200 + 45 = 8045. Pass the stride that belongs to the plane.
std::uint8_t ByteAt(const std::vector<std::uint8_t>& plane, int stride, int x, int y) {
    return plane[static_cast<std::size_t>(y) * static_cast<std::size_t>(stride) +
                 static_cast<std::size_t>(x)];
}

// One stroke over PicSrc from one point to another; QTest's own moves drop the held buttons in
// Qt 6.
struct Line {
    QPoint from, to;
};

void Stroke(QWidget* view, Qt::MouseButton button, Line line) {
    const QPoint from = line.from;
    const QPoint to = line.to;
    QTest::mousePress(view, button, Qt::NoModifier, from);
    // A move has no button of its own; the held one goes in the buttons argument. The move must
    // reach the end point itself, because the stretch up to the release is not painted.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view->mapToGlobal(QPointF(to)), Qt::NoButton,
                     button, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QTest::mouseRelease(view, button, Qt::NoModifier, to);
}

// Open a picture, paint, open a file that does not decode, paint again, run and save: the
// run and the saved trimap hold both strokes, the working image both tints.
void DealCommandTest::AFailedOpenKeepsThePaintingGoing() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    qputenv("XDG_STATE_HOME", folder.path().toUtf8()); // the strokes' snapshots
    QImage picture(200, 150, QImage::Format_RGB888);   // fits the box: display = image pixels
    picture.fill(QColor(40, 120, 200));
    QVERIFY(picture.save(folder.filePath("1.jpg"), "JPG"));
    const QString broken = folder.filePath("broken.jpg");
    {
        // The inner block closes the file, so its bytes are written out before the window opens
        // it.
        QFile file(broken);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a picture");
    }
    std::string saved = folder.filePath("mask.bmp").toStdString();
    // The first handler answers the open dialog, the second the save dialog. Both refer to locals
    // of this test, so they are taken out again after the save.
    API::SetFileDialogs({[&](QWidget*, const std::string&, const std::string&, const std::string&) {
                             return broken.toStdString();
                         },
                         [&](QWidget*, const std::string&, const std::string&, std::int16_t&,
                             const std::string&) { return saved; }});
    std::vector<std::string> errors;
    FrmTest::Options options;
    options.ProgramFolder = folder.path().toStdString();
    options.LibraryPath = VELORIN_RECORDING_MATTING_LIBRARY;
    options.ShowError = [&errors](const std::string& text) { errors.push_back(text); };
    FrmTest window(options);
    window.show();
    QVERIFY(errors.empty());
    const auto& ws = window.Ws();
    auto* src = window.findChild<QWidget*>("PicSrc");
    Stroke(src, Qt::LeftButton, {{30, 40}, {60, 40}});
    QTest::mouseClick(window.findChild<QPushButton*>("CmdOpen"), Qt::LeftButton);
    QCOMPARE(errors, std::vector<std::string>{velorin::editor::kLoadFailedText});
    // The failed load leaves no picture, yet after the next stroke HasPicture is true again,
    // before the run and the save.
    QVERIFY(!ws.HasPicture());
    Stroke(src, Qt::RightButton, {{150, 110}, {170, 110}});
    QVERIFY(ws.HasPicture());
    ClearRecordedMattingCalls();
    QTest::mouseClick(window.findChild<QPushButton*>("CmdDeal"), Qt::LeftButton);
    QTest::mouseClick(window.findChild<QPushButton*>("CmdSave"), Qt::LeftButton);
    API::SetFileDialogs({});
    QCOMPARE(errors.size(), 1U);

    QCOMPARE(RecordedMattingCallCount(), 1);
    const RecordedMattingCall& call = *RecordedMattingCallAt(0);
    const std::span<const std::uint8_t> copy(call.TrimapCopy, call.TrimapBytes);
    const std::vector<std::uint8_t> handed(copy.begin(), copy.end());
    const QImage back(QString::fromStdString(saved));
    QCOMPARE(back.size(), QSize(200, 150));
    const auto untouched = ws.m_Pristine.Pixels();
    const auto image = ws.m_Image->Pixels();
    // Three bytes to a pixel. The pristine stride serves both images, so their rows must be
    // equally long.
    const auto offset = [&ws](int x, int y) {
        return static_cast<std::size_t>(y) * static_cast<std::size_t>(ws.m_Pristine.Stride()) +
               3 * static_cast<std::size_t>(x);
    };

    struct Spot {
        QPoint at;
        int mark;
        int tintedChannel; // the channel the tint pulls up to 255, -1 for none
    };

    // The midpoints of the two strokes, and a point neither stroke touched, which must keep 127
    // and its own colours.
    for (const Spot& spot :
         {Spot{{45, 40}, 255, 2}, Spot{{160, 110}, 0, 0}, Spot{{100, 20}, 127, -1}}) {
        const int x = spot.at.x();
        const int y = spot.at.y();
        QCOMPARE(int(ByteAt(ws.m_Trimap, ws.m_TrimapStride, x, y)), spot.mark);
        QCOMPARE(int(ByteAt(handed, call.TrimapStride, x, y)), spot.mark);
        QCOMPARE(qGray(back.pixel(x, y)), spot.mark);
        for (int c = 0; c < 3; ++c) {
            // The tint is an even mix with a pure colour: 201 becomes 228 in the tinted channel,
            // 200 becomes 100 in the others. v is read from the pristine pixels because JPEG need
            // not keep the fill colour exactly.
            const int v = untouched[offset(x, y) + static_cast<std::size_t>(c)];
            const int want = spot.tintedChannel < 0    ? v
                             : c == spot.tintedChannel ? int(velorin::editor::Half(v + 255))
                                                       : int(velorin::editor::Half(v));
            QCOMPARE(int(image[offset(x, y) + static_cast<std::size_t>(c)]), want);
        }
    }
}

} // namespace

QTEST_MAIN(DealCommandTest)
#include "deal_command_test.moc"
