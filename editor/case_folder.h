// SPDX-License-Identifier: MIT
// The cases of a folder, for working through them in a row: either a dataset (a folder per case
// holding image.*, and maybe trimap.* and alpha.*) or a folder of pictures where NAME.* may have
// NAME_trimap.* and NAME_alpha.* beside it. Plain C++; the caller says which suffixes are
// pictures.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velorin::editor {

struct CaseFiles {
    std::string name;             // the case folder's name, or the picture's without suffix
    std::filesystem::path image;  // always there
    std::filesystem::path trimap; // empty when the case has none
    std::filesystem::path alpha;  // the ground truth; empty when the case has none
};

// The cases of folder in name order (a byte-wise comparison). suffixes are the picture suffixes
// in lower case with their dot (".png"); a file's suffix is matched ignoring letter case. Of two
// pictures with the same name, the PNG is taken, else the first in name order. Hidden files and
// folders are left out. False with one line when folder is not a folder or holds no case.
[[nodiscard]] bool ListCaseFolder(const std::filesystem::path& folder,
                                  const std::vector<std::string>& suffixes,
                                  std::vector<CaseFiles>& cases, std::string& error);

} // namespace velorin::editor
