// SPDX-License-Identifier: MIT
// The process button in the real window, offscreen, against the recording matting library.
#include "editor/main_window.h"
#include "tests/matting/recording_matting_library.h"

#include <string>
#include <vector>

#include <QDir>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

using velorin::editor::FrmTest;

class DealCommandTest : public QObject {
    Q_OBJECT

private slots:
    void Click_data();
    void Click();
    void FailedCall_data();
    void FailedCall();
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
    const std::size_t loadErrors = errors.size();
    QCOMPARE(loadErrors, withPicture ? 0U : 1U);
    ClearRecordedMattingCalls();

    auto* deal = window.findChild<QPushButton*>("CmdDeal");
    QVERIFY(deal != nullptr);
    QTest::mouseClick(deal, Qt::LeftButton);
    QTest::mouseClick(deal, Qt::LeftButton);

    const bool runs = withPicture && withLibrary;
    QCOMPARE(RecordedMattingCallCount(), runs ? 2 : 0);
    if (runs) {
        const RecordedMattingCall& call = *RecordedMattingCallAt(1);
        QCOMPARE(call.Width, window.Ws().m_Image->Width());
        QCOMPARE(call.Pixels, window.Ws().m_Pristine.Pointer());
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
    QTest::addRow("positive is a result") << 1 << QString();
}

// The run's picture and caption stay as always; a negative return then brings the message.
void DealCommandTest::FailedCall() {
    QFETCH(int, result);
    QFETCH(QString, message);
    std::vector<std::string> errors;
    QString titleAtMessage;
    FrmTest::Options options;
    options.ProgramFolder = VELORIN_BIN_DIR;
    options.LibraryPath = VELORIN_RECORDING_MATTING_LIBRARY;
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

} // namespace

QTEST_MAIN(DealCommandTest)
#include "deal_command_test.moc"
