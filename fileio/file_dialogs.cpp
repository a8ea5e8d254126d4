// SPDX-License-Identifier: MIT
#include "fileio/file_dialogs.h"

#include <utility>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace API {

namespace {

// One shared object, built on first use. ShowOpenDialog and ShowSaveDialog each test their own
// member, so one can be replaced while the other still shows the real dialog.
FileDialogs& StandIns() {
    static FileDialogs dialogs;
    return dialogs;
}

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

// The converted expression is anchored at both ends, so the whole name must fit: "*.jpg" takes
// "PHOTO.JPG" but not "photo.jpg.txt".
bool MatchesPattern(const QString& name, const std::string& pattern) {
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
                                    ToQt(pattern), QRegularExpression::DefaultWildcardConversion),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(name).hasMatch();
}

// "Description (p1 p2)", the form QFileDialog parses; the details are hidden on screen.
QStringList ToNameFilters(const std::vector<FilterEntry>& entries) {
    QStringList filters;
    // One filter per entry, in the same order; EntryInForce relies on this to use a filter's
    // position as the entry's index.
    for (const auto& entry : entries) {
        QStringList patterns;
        for (const auto& pattern : entry.Patterns) {
            patterns << ToQt(pattern);
        }
        filters << ToQt(entry.Description) + QStringLiteral(" (") + patterns.join(u' ') +
                       QStringLiteral(")");
    }
    return filters;
}

// 0-based entry in force; with the details hidden Qt may report only the description, its
// blanks simplified.
int EntryInForce(const QFileDialog& dialog, const std::vector<FilterEntry>& entries) {
    const QString selected = dialog.selectedNameFilter();
    const QStringList filters = dialog.nameFilters();
    for (std::size_t i = 0; i < entries.size() && i < static_cast<std::size_t>(filters.size());
         ++i) {
        // Either the full filter text or the bare description counts. The first match wins, so
        // entries that share a description resolve to the earlier one.
        if (filters.at(static_cast<qsizetype>(i)) == selected ||
            ToQt(entries[i].Description).simplified() == selected.simplified()) {
            return static_cast<int>(i);
        }
    }
    // The save dialog then adds no ending and reports filter index 0.
    return -1;
}

bool ConfirmReplace(QWidget* owner, const std::string& title, const QString& path) {
    const QString text =
        QStringLiteral("“%1”已存在。\n要替换它吗？").arg(QFileInfo(path).fileName());
    // No is the default button, and anything but an explicit Yes counts as declining.
    return QMessageBox::warning(owner, ToQt(title), text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

void Prepare(QFileDialog& dialog, const std::vector<FilterEntry>& entries) {
    // The widget dialog behaves the same on every desktop and can be driven under Xvfb.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    // Accepts a name that does not exist yet, which saving a new file needs.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(ToNameFilters(entries));
    if (!entries.empty()) {
        dialog.selectNameFilter(dialog.nameFilters().front());
    }
    // Patterns match without regard to letter case: "PHOTO.JPG" is a JPG image too.
    dialog.setFilter(dialog.filter() & ~QDir::Filters(QDir::CaseSensitive));
}

std::string RunDialog(QFileDialog& dialog) {
    // An empty string stands for a cancelled dialog; the callers test for it.
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList files = dialog.selectedFiles();
    // The file system's own bytes for the name, as every reader and writer here takes it.
    return files.isEmpty() ? std::string() : QFile::encodeName(files.front()).toStdString();
}

} // namespace

// Splits the text at every bar, then reads the pieces in pairs of description and patterns:
// "JPG|*.jpg;*.jpeg|PNG|*.png" gives two entries, the first with two patterns.
std::vector<FilterEntry> ParseFilter(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t bar = text.find('|', start);
        // With no bar left, the length is npos and substr takes the rest, so even a text without
        // bars yields one piece.
        pieces.push_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }
    std::vector<FilterEntry> entries;
    // An empty description ends the list, as a double terminator would.
    for (std::size_t i = 0; i + 1 < pieces.size() && !pieces[i].empty(); i += 2) {
        // The loop needs a piece after the description, so a trailing description without patterns
        // is dropped.
        FilterEntry entry{std::string(pieces[i]), {}};
        const std::string_view field = pieces[i + 1];
        // Empty patterns are skipped: in "*.a;;*.b" start goes 0, 4, 5, 9; the turn at 4 finds end
        // equal to start and adds nothing, and 9 is past the size of 8, which ends the loop.
        for (std::size_t start = 0; start <= field.size();) {
            const std::size_t semi = field.find(';', start);
            const std::size_t end = semi == std::string_view::npos ? field.size() : semi;
            if (end > start) {
                entry.Patterns.emplace_back(field.substr(start, end - start));
            }
            start = end + 1;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// A name that fits any of the entry's patterns is returned unchanged; otherwise the first plain
// extension is appended, never swapped in. With "*.jpg;*.jpeg", "photo.JPEG" stays and "photo.png"
// becomes "photo.png.jpg".
std::string WithDefaultSuffix(const std::string& fileName, const FilterEntry& entry) {
    const QString name = QFileInfo(ToQt(fileName)).fileName();
    if (name.isEmpty()) {
        return fileName;
    }
    const std::string* suffixPattern = nullptr;
    for (const auto& pattern : entry.Patterns) {
        if (MatchesPattern(name, pattern)) {
            return fileName;
        }
        // Only a star, a dot and literal text can serve as an ending; "*.*" has a wildcard after
        // the dot and offers none.
        const bool plainExtension = pattern.size() > 2 && pattern.starts_with("*.") &&
                                    pattern.find_first_of("*?[", 2) == std::string::npos;
        // The search goes on after the first candidate, since a later pattern may still match the
        // name.
        if (suffixPattern == nullptr && plainExtension) {
            suffixPattern = &pattern;
        }
    }
    // Dropping the star leaves the ending with its dot: "*.png" gives ".png".
    return suffixPattern == nullptr ? fileName : fileName + suffixPattern->substr(1);
}

std::string ShowOpenDialog(QWidget* owner, const std::string& filter, const std::string& title,
                           const std::string& initialDir) {
    if (StandIns().Open) {
        return StandIns().Open(owner, filter, title, initialDir);
    }
    QFileDialog dialog(owner, ToQt(title), ToQt(initialDir));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    Prepare(dialog, ParseFilter(filter));
    return RunDialog(dialog);
}

std::string ShowSaveDialog(QWidget* owner, const std::string& filter, const std::string& title,
                           std::int16_t& filterIndex, const std::string& initialDir) {
    if (StandIns().Save) {
        return StandIns().Save(owner, filter, title, filterIndex, initialDir);
    }
    const std::vector<FilterEntry> entries = ParseFilter(filter);
    QString again; // the name offered anew after the user declined to replace it
    int entry = 0;
    // Each round builds a fresh dialog; the loop ends when the user cancels or a path is free or
    // confirmed for replacing.
    for (;;) {
        QFileDialog dialog(owner, ToQt(title), ToQt(initialDir));
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        Prepare(dialog, entries);
        // The ending is settled after the dialog closes, so the replace question is ours: it
        // must concern the name that is written, not the one typed.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        // This must follow Prepare, which selects the first filter, or the user's earlier choice
        // would be lost.
        if (!again.isEmpty()) {
            dialog.selectNameFilter(dialog.nameFilters().value(entry));
            dialog.selectFile(again);
        }
        std::string path = RunDialog(dialog);
        // Cancelling leaves filterIndex as the caller passed it.
        if (path.empty()) {
            return {};
        }
        entry = EntryInForce(dialog, entries);
        if (entry >= 0) {
            path = WithDefaultSuffix(path, entries[static_cast<std::size_t>(entry)]);
        }
        const QString chosen = ToQt(path);
        // The check sees the completed name: "photo" typed under a "*.png" filter asks about
        // "photo.png".
        if (!QFileInfo::exists(chosen) || ConfirmReplace(owner, title, chosen)) {
            // The caller's index counts from 1, so the first entry is reported as 1 and no match,
            // -1, as 0.
            filterIndex = static_cast<std::int16_t>(entry + 1);
            return path;
        }
        // The name is kept with its ending, which matches the filter next time, so the ending is
        // not added twice.
        again = chosen;
    }
}

// Both members are replaced together; one left empty brings back the real dialog for that action.
void SetFileDialogs(FileDialogs dialogs) {
    StandIns() = std::move(dialogs);
}

} // namespace API

namespace velorin::fileio {

void OpenPicture(QWidget* owner, const std::function<void(const std::string& path)>& load) {
    const std::string path = API::ShowOpenDialog(owner, kOpenFilter, kOpenTitle, "");
    // A cancelled dialog gives an empty path, and load is not called.
    if (!path.empty() && load) {
        load(path);
    }
}

} // namespace velorin::fileio
