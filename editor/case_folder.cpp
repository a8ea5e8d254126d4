// SPDX-License-Identifier: MIT
#include "editor/case_folder.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>

namespace velorin::editor {

namespace fs = std::filesystem;

namespace {

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes of non-ASCII names can be where char is signed.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The size test comes first, since the subtraction would wrap round for a text shorter than its
// tail.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The pictures of folder by their name without suffix; of several with one name the PNG, else
// the first in name order, so the choice never depends on the listing's order.
std::map<std::string, fs::path>
Pictures(const fs::path& folder, const std::vector<std::string>& suffixes, std::error_code& ec) {
    std::map<std::string, fs::path> pictures;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const fs::path& file = entry.path();
        const std::string name = file.filename().string();
        const std::string suffix = Lower(file.extension().string());
        // Kept apart from ec, so an entry whose type cannot be read is skipped without marking the
        // whole folder as failed.
        std::error_code typeError;
        if (name.empty() || name[0] == '.' || !entry.is_regular_file(typeError) ||
            std::find(suffixes.begin(), suffixes.end(), suffix) == suffixes.end()) {
            continue;
        }
        const std::string stem = file.stem().string();
        const auto [at, added] = pictures.emplace(stem, file);
        if (!added) {
            const bool png = suffix == ".png";
            const bool heldPng = Lower(at->second.extension().string()) == ".png";
            // If just one of the two is a PNG it wins; otherwise the smaller file name does. a.png
            // replaces a held a.jpg, and a.bmp replaces a.jpg because it sorts first.
            if (png != heldPng ? png : file.filename() < at->second.filename()) {
                at->second = file;
            }
        }
    }
    return pictures;
}

// An empty path stands for a missing picture, which is how CaseFiles marks a case without trimap
// or alpha.
fs::path Take(const std::map<std::string, fs::path>& pictures, const std::string& stem) {
    const auto at = pictures.find(stem);
    return at == pictures.end() ? fs::path() : at->second;
}

} // namespace

// Collects loose pictures first, then subfolders, so one folder may hold both kinds of case. cases
// is replaced only on success; on failure it keeps its old content and error is set.
bool ListCaseFolder(const fs::path& folder, const std::vector<std::string>& suffixes,
                    std::vector<CaseFiles>& cases, std::string& error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = folder.string() + ": not a folder";
        return false;
    }
    std::vector<CaseFiles> found;
    const std::map<std::string, fs::path> pictures = Pictures(folder, suffixes, ec);
    for (const auto& [stem, file] : pictures) {
        // These belong to the picture whose name they extend and are fetched by Take below, so
        // cat_alpha.png does not become a case of its own, even with no cat picture beside it.
        if (EndsWith(stem, "_trimap") || EndsWith(stem, "_alpha")) {
            continue;
        }
        found.push_back(
            {stem, file, Take(pictures, stem + "_trimap"), Take(pictures, stem + "_alpha")});
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (name.empty() || name[0] == '.' || !entry.is_directory(typeError)) {
            continue;
        }
        // A subfolder that cannot be opened is left out through its own error code, and the rest
        // of the list still stands.
        std::error_code inner;
        const std::map<std::string, fs::path> files = Pictures(entry.path(), suffixes, inner);
        const fs::path image = Take(files, "image");
        if (!inner && !image.empty()) {
            found.push_back({name, image, Take(files, "trimap"), Take(files, "alpha")});
        }
    }
    if (ec) {
        error = folder.string() + ": " + ec.message();
        return false;
    }
    if (found.empty()) {
        error = folder.string() + ": no cases (folders with image.*, or pictures)";
        return false;
    }
    // Directory listings come in no set order, hence the sort. Being stable, it keeps a picture
    // cat.png ahead of a folder cat, as pictures were added first.
    std::stable_sort(found.begin(), found.end(),
                     [](const CaseFiles& a, const CaseFiles& b) { return a.name < b.name; });
    cases = std::move(found);
    return true;
}

} // namespace velorin::editor
