// SPDX-License-Identifier: MIT
#include "fileio/file_dialogs.h"

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

// Readable failure output for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace API {

// GoogleTest finds this printer through the argument's namespace, so it stands in API itself. In
// the unnamed namespace below, that lookup would miss it and failures would not show the entry as
// text such as {"BMP Images": "*.bmp"}.
void PrintTo(const FilterEntry& e, std::ostream* os) {
    *os << "{\"" << e.Description << "\":";
    for (const auto& p : e.Patterns) {
        *os << " \"" << p << "\"";
    }
    *os << "}";
}

namespace {

struct ParseCase {
    const char* name;
    const char* text;
    std::vector<FilterEntry> entries;
};

class ParseFilterTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseFilterTest, GivesEntriesInOrder) {
    // The comparison covers number, order and exact text, so a trimmed description would fail.
    EXPECT_EQ(ParseFilter(GetParam().text), GetParam().entries);
}

// Bars separate descriptions and pattern lists in turn. A description without patterns is dropped,
// and an empty description ends the list even when more text follows, so B is lost in
// "A|*.a||B|*.b". Empty pieces between semicolons are skipped: "|;*.a;;*.b;" leaves two patterns.
// The space at the end of the first description is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseFilterTest,
    testing::Values(
        ParseCase{"OpenCommand",
                  "All Suppported Images |*.bmp;*.jpg;|BMP Images|*.bmp|JPG Images|*.jpg",
                  {{"All Suppported Images ", {"*.bmp", "*.jpg"}},
                   {"BMP Images", {"*.bmp"}},
                   {"JPG Images", {"*.jpg"}}}},
        ParseCase{"SaveCommand", "BMP Images|*.bmp", {{"BMP Images", {"*.bmp"}}}},
        ParseCase{"TrailingBar", "A|*.a|", {{"A", {"*.a"}}}},
        ParseCase{"DescriptionWithoutPatterns", "A|*.a|B", {{"A", {"*.a"}}}},
        ParseCase{"EmptyDescriptionEndsList", "A|*.a||B|*.b", {{"A", {"*.a"}}}},
        ParseCase{"EmptyPatternPieces", "A|;*.a;;*.b;", {{"A", {"*.a", "*.b"}}}},
        ParseCase{"Empty", "", {}}),
    [](const auto& p) { return std::string(p.param.name); });

struct SuffixCase {
    const char* name;
    const char* typed;
    const char* confirmed;
};

class DefaultSuffixTest : public testing::TestWithParam<SuffixCase> {};

TEST_P(DefaultSuffixTest, AddsBmpOnlyWhenNameDoesNotEndInIt) {
    const FilterEntry bmp{"BMP Images", {"*.bmp"}};
    EXPECT_EQ(WithDefaultSuffix(GetParam().typed, bmp), GetParam().confirmed);
}

// Only the end of the file name counts, in either letter case. A different extension does not
// prevent the addition, so "my.mask" becomes "my.mask.bmp", and neither a ".bmp" in a folder's
// name nor one in the middle of the file name is enough.
INSTANTIATE_TEST_SUITE_P(
    Names, DefaultSuffixTest,
    testing::Values(SuffixCase{"NoExtension", "/d/mask", "/d/mask.bmp"},
                    SuffixCase{"HasBmp", "/d/x.bmp", "/d/x.bmp"},
                    SuffixCase{"HasBmpUpperCase", "/d/X.BMP", "/d/X.BMP"},
                    SuffixCase{"OtherExtension", "/d/my.mask", "/d/my.mask.bmp"},
                    SuffixCase{"DotInFolderOnly", "/d/a.bmp/c", "/d/a.bmp/c.bmp"},
                    SuffixCase{"BmpInsideName", "/d/x.bmp.txt", "/d/x.bmp.txt.bmp"},
                    SuffixCase{"Chinese", "/图像/遮罩", "/图像/遮罩.bmp"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(DefaultSuffixPatterns, WildcardEntryAddsNothingAndFirstPlainExtensionWins) {
    EXPECT_EQ(WithDefaultSuffix("/d/x", {"All", {"*.*"}}), "/d/x");
    EXPECT_EQ(WithDefaultSuffix("/d/x", {"All", {"*"}}), "/d/x");
    // The extension of "*.jp?" contains a wildcard and cannot be appended, so the next pattern
    // supplies ".jpg".
    EXPECT_EQ(WithDefaultSuffix("/d/x", {"Pictures", {"*.jp?", "*.jpg", "*.bmp"}}), "/d/x.jpg");
    // A name that already ends in any of the entry's extensions stays as typed; ".JPEG" matches
    // the second pattern although the first would supply the suffix.
    EXPECT_EQ(WithDefaultSuffix("/d/x.JPEG", {"Pictures", {"*.jpg", "*.jpeg"}}), "/d/x.JPEG");
}

// The real widget dialogs, driven from inside their own event loop.
class DialogTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // QApplication keeps references to argc and argv, so they have to live as long as it does.
        // As function statics declared before it, they are also destroyed after it.
        static int argc = 1;
        static char name[] = "file_dialogs_test";
        static char* argv[] = {name, nullptr};
        static QApplication app(argc, argv);
    }

    // A fatal failure here makes GoogleTest skip the test body, so no test runs without its
    // folder.
    void SetUp() override { ASSERT_TRUE(m_Dir.isValid()); }

    void Touch(const QString& name) const {
        // The temporary stream is closed at the end of the statement, so the file is on disk
        // before a dialog looks for it.
        std::ofstream(m_Dir.filePath(name).toStdString()) << "x";
    }

    // Runs step on the modal widget of type T once it shows; steps run in the order queued.
    // The next poll is queued before a step runs, since a step may start a nested dialog.
    template <class T> void WhenShown(std::function<void(T*)> step) {
        // A modal widget of another type, or one not yet visible, counts as not found, and the
        // step goes on waiting.
        m_Steps.push_back({[]() -> QWidget* {
                               auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
                               return w != nullptr && w->isVisible() ? w : nullptr;
                           },
                           [step](QWidget* w) { step(qobject_cast<T*>(w)); }});
        // Only the first queued step starts the polling. Later ones are picked up by the chain
        // already running; a poll for each would set several chains on the same list.
        if (m_Steps.size() == 1) {
            Poll();
        }
    }

    void Poll() {
        // The dialog call blocks the test, but its own event loop still runs timers. That is how a
        // step gets to act on the open dialog, and why steps must be queued before the call.
        QTimer::singleShot(10, [this]() {
            if (m_Steps.empty()) {
                return;
            }
            // The clock starts at the first poll and is not restarted between steps, so the ten
            // seconds cover all the dialogs of one test.
            if (!m_Clock.isValid()) {
                m_Clock.start();
            }
            if (m_Clock.elapsed() > 10000) {
                // Give up: close what is open so the test fails instead of hanging.
                m_Steps.clear();
                // Rejecting the top dialog uncovers the one below it, so a question box over a
                // file dialog takes two rounds.
                while (auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    w->reject();
                }
                return;
            }
            QWidget* widget = m_Steps.front().Find();
            if (widget == nullptr) {
                Poll();
                return;
            }
            // The action is moved out before its entry is erased, because erasing destroys the
            // entry and the action still has to run.
            const auto act = std::move(m_Steps.front().Act);
            m_Steps.erase(m_Steps.begin());
            if (!m_Steps.empty()) {
                Poll();
            }
            act(widget);
        });
    }

    static void TypeAndConfirm(QFileDialog* dialog, const QString& name) {
        // Typed into the focused name box, as a person does.
        QApplication::setActiveWindow(dialog);
        // These object names belong to Qt's own widget dialog. A native platform dialog has no
        // such children, and findChild would return null.
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        edit->setFocus();
        edit->setText(name);
        const auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        const auto which = dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                           : QDialogButtonBox::Open;
        // The click is handled before it returns. If it brings up a question about replacing a
        // file, this line waits until a later step has answered it.
        box->button(which)->click();
    }

    // Each test gets a folder of its own, which is removed together with the fixture.
    QTemporaryDir m_Dir;

    // Find gives the widget to act on, or null while it is not showing; Act then receives that
    // widget.
    struct Step {
        std::function<QWidget*()> Find;
        std::function<void(QWidget*)> Act;
    };

    std::vector<Step> m_Steps;
    QElapsedTimer m_Clock;
};

TEST_F(DialogTest, SaveAddsBmpAndReportsEntryInForce) {
    QString title;
    // The lambda may refer to local variables because ShowSaveDialog does not return until the
    // dialog has closed.
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        title = d->windowTitle();
        TypeAndConfirm(d, QStringLiteral("mask"));
    });
    // A value no filter can have shows whether the call wrote the number. Filters count from 1, so
    // the only entry gives 1.
    std::int16_t index = -7;
    const std::string path =
        ShowSaveDialog(nullptr, "BMP Images|*.bmp", "保存图像", index, m_Dir.path().toStdString());
    EXPECT_EQ(path, m_Dir.filePath(QStringLiteral("mask.bmp")).toStdString());
    EXPECT_EQ(index, 1);
    EXPECT_EQ(title, QStringLiteral("保存图像"));
}

// Typing "mask" must bring the question about "mask.bmp", the file that would be replaced.
TEST_F(DialogTest, SaveAsksBeforeReplacingTheFileThatWouldBeWritten) {
    Touch(QStringLiteral("mask.bmp"));
    QString question;
    WhenShown<QFileDialog>([](QFileDialog* d) { TypeAndConfirm(d, QStringLiteral("mask")); });
    WhenShown<QMessageBox>([&](QMessageBox* box) {
        question = box->text();
        // Answering No leads back to the file dialog, not out of it, so a third step is needed to
        // cancel that.
        box->button(QMessageBox::No)->click();
    });
    WhenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    std::int16_t index = -7;
    EXPECT_EQ(
        ShowSaveDialog(nullptr, "BMP Images|*.bmp", "保存图像", index, m_Dir.path().toStdString()),
        "");
    EXPECT_EQ(index, -7) << "a cancel keeps the filter number";
    EXPECT_TRUE(question.contains(QStringLiteral("mask.bmp"))) << question.toStdString();

    WhenShown<QFileDialog>([](QFileDialog* d) { TypeAndConfirm(d, QStringLiteral("MASK.bmp")); });
    std::int16_t second = 0;
    // The file has to exist before the dialog is confirmed, or no question appears. Creating it
    // after the first step is queued is early enough, since no step runs until the dialog's event
    // loop does.
    Touch(QStringLiteral("MASK.bmp"));
    WhenShown<QMessageBox>([](QMessageBox* box) { box->button(QMessageBox::Yes)->click(); });
    EXPECT_EQ(
        ShowSaveDialog(nullptr, "BMP Images|*.bmp", "保存图像", second, m_Dir.path().toStdString()),
        m_Dir.filePath(QStringLiteral("MASK.bmp")).toStdString());
}

TEST_F(DialogTest, OpenReturnsTypedUnicodePathEvenIfMissing) {
    ASSERT_TRUE(QDir(m_Dir.path()).mkdir(QStringLiteral("图像")));
    const QString folder = m_Dir.filePath(QStringLiteral("图像"));
    // No such file exists in the folder, yet the dialog must accept the name: reporting a missing
    // file is left to whoever opens the path.
    WhenShown<QFileDialog>([](QFileDialog* d) { TypeAndConfirm(d, QStringLiteral("照片.jpg")); });
    EXPECT_EQ(
        ShowOpenDialog(nullptr, velorin::fileio::kOpenFilter, "选择图像", folder.toStdString()),
        (folder + QStringLiteral("/照片.jpg")).toStdString());

    WhenShown<QFileDialog>([](QFileDialog* d) { d->reject(); });
    EXPECT_EQ(ShowOpenDialog(nullptr, velorin::fileio::kOpenFilter, "选择图像", ""), "");
}

// The open filters show ".BMP" and ".Jpg" files as well; other files stay hidden.
TEST_F(DialogTest, OpenFiltersIgnoreLetterCase) {
    for (const char* name : {"a.BMP", "b.Jpg", "c.bmp", "d.txt", "e.png"}) {
        Touch(QString::fromUtf8(name));
    }
    QStringList shown;
    QStringList entries;
    WhenShown<QFileDialog>([&](QFileDialog* d) {
        const auto* combo = d->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        for (int i = 0; i < combo->count(); ++i) {
            entries << combo->itemText(i);
        }
        auto* view = d->findChild<QAbstractItemView*>(QStringLiteral("listView"));
        // The folder is read in the background: wait until the view settles on three rows.
        QElapsedTimer wait;
        wait.start();
        // The wait ends after five seconds at most, within the ten that a test has for its steps.
        // If fewer rows have arrived, the comparison below reports them.
        while (wait.elapsed() < 5000) {
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            const QModelIndex root = view->rootIndex();
            if (view->model()->rowCount(root) >= 3) {
                break;
            }
        }
        // The root is fetched again because a model index should not be kept while events are
        // processed and the model may change.
        const QModelIndex root = view->rootIndex();
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            shown << view->model()->index(row, 0, root).data().toString();
        }
        d->reject();
    });
    std::ignore = ShowOpenDialog(nullptr, velorin::fileio::kOpenFilter, "选择图像",
                                 m_Dir.path().toStdString());
    // Sorting makes the comparison independent of the order in which the view lists the files.
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"a.BMP", "b.Jpg", "c.bmp"}));
    // The list shows descriptions alone, without the patterns and without the space that ends the
    // first description in the filter text.
    EXPECT_EQ(entries, (QStringList{"All Suppported Images", "BMP Images", "JPG Images"}));
}

TEST(OpenCommand, PassesChosenPathToLoaderAndNothingOnCancel) {
    std::vector<std::string> asked;
    std::string answer;
    // The open dialog is replaced by a function that notes its arguments and returns answer. It
    // holds answer by reference, so assigning a new value below changes what the next call
    // returns. The second function is left empty because nothing here saves.
    SetFileDialogs({[&](QWidget*, const std::string& filter, const std::string& title,
                        const std::string& initialDir) {
                        asked = {filter, title, initialDir};
                        return answer;
                    },
                    {}});
    std::vector<std::string> loaded;
    const auto load = [&](const std::string& path) { loaded.push_back(path); };

    answer = "";
    velorin::fileio::OpenPicture(nullptr, load);
    EXPECT_TRUE(loaded.empty());
    answer = "/pictures/图像.jpg";
    velorin::fileio::OpenPicture(nullptr, load);
    // The replacement refers to local variables of this test, so it must be taken out before they
    // go. Doing it before the checks means that it happens whatever they find.
    SetFileDialogs({});

    EXPECT_EQ(loaded, std::vector<std::string>{"/pictures/图像.jpg"});
    EXPECT_EQ(asked, (std::vector<std::string>{
                         "All Suppported Images |*.bmp;*.jpg;|BMP Images|*.bmp|JPG Images|*.jpg",
                         "选择图像", ""}));
}

} // namespace
} // namespace API
