// SPDX-License-Identifier: MIT
// Modal file dialogs and the open command. Paths are UTF-8; "" stands for a cancel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace API {

// One dialog entry of a filter text "description|pattern;pattern|description|pattern...".
struct FilterEntry {
    std::string Description;
    std::vector<std::string> Patterns; // empty pieces (after a trailing ";") dropped

    bool operator==(const FilterEntry&) const = default;
};

// Entries in the order of the text; a description without a pattern field is dropped.
std::vector<FilterEntry> ParseFilter(std::string_view text);

// The name a save dialog confirms: fileName as typed when its name part matches a pattern of
// the entry (letter case ignored), else with the extension of the entry's first "*.ext"
// pattern added; unchanged when the entry has no such pattern.
std::string WithDefaultSuffix(const std::string& fileName, const FilterEntry& entry);

// Open dialog: any typed name comes back, existing or not.
std::string ShowOpenDialog(QWidget* owner, const std::string& filter, const std::string& title,
                           const std::string& initialDir);

// Save dialog: adds the entry's extension (WithDefaultSuffix) and asks before that name replaces
// an existing file. filterIndex receives the 1-based entry in force, on success only.
std::string ShowSaveDialog(QWidget* owner, const std::string& filter, const std::string& title,
                           std::int16_t& filterIndex, const std::string& initialDir);

// Stand-ins for the two dialogs, so commands run without a person; an empty member puts the
// real dialog back.
struct FileDialogs {
    std::function<std::string(QWidget* owner, const std::string& filter, const std::string& title,
                              const std::string& initialDir)>
        Open;
    std::function<std::string(QWidget* owner, const std::string& filter, const std::string& title,
                              std::int16_t& filterIndex, const std::string& initialDir)>
        Save;
};

void SetFileDialogs(FileDialogs dialogs);

} // namespace API

namespace velorin::fileio {

inline constexpr const char* kOpenFilter =
    "All Suppported Images |*.bmp;*.jpg;|BMP Images|*.bmp|JPG Images|*.jpg";
inline constexpr const char* kOpenTitle = "选择图像";

// The open command: asks for a picture and hands a chosen path to load; a cancel does nothing.
void OpenPicture(QWidget* owner, const std::function<void(const std::string& path)>& load);

} // namespace velorin::fileio
