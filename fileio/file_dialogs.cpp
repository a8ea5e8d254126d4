// SPDX-License-Identifier: MIT
#include "fileio/file_dialogs.h"

#include <utility>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

namespace API {

namespace {

FileDialogs& StandIns() {
    static FileDialogs dialogs;
    return dialogs;
}

QString ToQt(const std::string& text) {
    return QString::fromStdString(text);
}

bool MatchesPattern(const QString& name, const std::string& pattern) {
    const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
                                    ToQt(pattern), QRegularExpression::DefaultWildcardConversion),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(name).hasMatch();
}

// "Description (p1 p2)", the form QFileDialog parses; the details are hidden on screen.
QStringList ToNameFilters(const std::vector<FilterEntry>& entries) {
    QStringList filters;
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

// The save dialog settles the final name before QFileDialog asks about replacing it, so the
// question always concerns the file that is written.
class SaveFileDialog : public QFileDialog {
public:
    SaveFileDialog(QWidget* owner, const QString& title, const QString& dir,
                   std::vector<FilterEntry> entries)
        : QFileDialog(owner, title, dir), m_Entries(std::move(entries)) {}

    // 0-based; with the details hidden Qt may report only the description, blanks simplified.
    int EntryInForce() const {
        const QString selected = selectedNameFilter();
        const QStringList filters = nameFilters();
        for (int i = 0; i < static_cast<int>(filters.size()); ++i) {
            const QString description =
                ToQt(m_Entries.at(static_cast<std::size_t>(i)).Description).simplified();
            if (filters.at(i) == selected || description == selected.simplified()) {
                return i;
            }
        }
        return -1;
    }

protected:
    void accept() override {
        const QStringList files = selectedFiles();
        const int entry = EntryInForce();
        if (files.size() == 1 && entry >= 0 && entry < static_cast<int>(m_Entries.size()) &&
            !QFileInfo(files.front()).isDir()) {
            const std::string typed = files.front().toStdString();
            const std::string fixed =
                WithDefaultSuffix(typed, m_Entries[static_cast<std::size_t>(entry)]);
            if (fixed != typed) {
                selectFile(ToQt(fixed));
            }
        }
        QFileDialog::accept();
    }

private:
    std::vector<FilterEntry> m_Entries;
};

void Prepare(QFileDialog& dialog, const std::vector<FilterEntry>& entries) {
    // The widget dialog behaves the same on every desktop and can be driven under Xvfb.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(ToNameFilters(entries));
    if (!entries.empty()) {
        dialog.selectNameFilter(dialog.nameFilters().front());
    }
    // Patterns match without regard to letter case: "PHOTO.JPG" is a JPG image too.
    dialog.setFilter(dialog.filter() & ~QDir::Filters(QDir::CaseSensitive));
}

std::string RunDialog(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? std::string() : files.front().toStdString();
}

} // namespace

std::vector<FilterEntry> ParseFilter(std::string_view text) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t bar = text.find('|', start);
        pieces.push_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) {
            break;
        }
        start = bar + 1;
    }
    std::vector<FilterEntry> entries;
    // An empty description ends the list, as a double terminator would.
    for (std::size_t i = 0; i + 1 < pieces.size() && !pieces[i].empty(); i += 2) {
        FilterEntry entry{std::string(pieces[i]), {}};
        const std::string_view field = pieces[i + 1];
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
        const bool plainExtension = pattern.size() > 2 && pattern.starts_with("*.") &&
                                    pattern.find_first_of("*?[", 2) == std::string::npos;
        if (suffixPattern == nullptr && plainExtension) {
            suffixPattern = &pattern;
        }
    }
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
    std::vector<FilterEntry> entries = ParseFilter(filter);
    SaveFileDialog dialog(owner, ToQt(title), ToQt(initialDir), entries);
    dialog.setAcceptMode(QFileDialog::AcceptSave); // asks before replacing a file
    Prepare(dialog, entries);
    std::string path = RunDialog(dialog);
    if (!path.empty()) {
        filterIndex = static_cast<std::int16_t>(dialog.EntryInForce() + 1);
    }
    return path;
}

void SetFileDialogs(FileDialogs dialogs) {
    StandIns() = std::move(dialogs);
}

} // namespace API

namespace velorin::fileio {

void OpenPicture(QWidget* owner, const std::function<void(const std::string& path)>& load) {
    const std::string path = API::ShowOpenDialog(owner, kOpenFilter, kOpenTitle, "");
    if (!path.empty() && load) {
        load(path);
    }
}

} // namespace velorin::fileio
