// SPDX-License-Identifier: MIT
// The cases found in folders of several layouts, made on disk for each row.
#include "editor/case_folder.h"

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using velorin::editor::CaseFiles;
using velorin::editor::ListCaseFolder;

namespace {

// The order is a preference: where a folder has both image.png and image.jpg, the earlier suffix
// wins. Names match whatever their case, so alpha.TIF and cat.PNG are found.
const std::vector<std::string> kSuffixes{".png", ".jpg", ".bmp", ".tif"};

struct Layout {
    const char* name;
    std::vector<std::string> files;    // made empty, folders as needed
    std::vector<std::string> expected; // "name image trimap alpha", '-' for none
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in Layout's namespace.
// Failures then show the row's name instead of the struct's raw bytes.
void PrintTo(const Layout& l, std::ostream* os) {
    *os << l.name;
}

class CaseFolderLayouts : public ::testing::TestWithParam<Layout> {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's
        // folders. Removing the folder first clears what a run that was cut short under the same
        // id may have left.
        m_Dir = fs::temp_directory_path() / ("velorin-case-folder-" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
    }

    void TearDown() override { fs::remove_all(m_Dir); }

    // An empty path means that the case has no such file and becomes '-'. The others lose the
    // temporary folder's name, so they can be compared with fixed text.
    std::string Relative(const fs::path& p) const {
        return p.empty() ? "-" : fs::relative(p, m_Dir).string();
    }

    fs::path m_Dir;
};

} // namespace

TEST_P(CaseFolderLayouts, FindsEachCaseWithItsFiles) {
    for (const std::string& f : GetParam().files) {
        fs::create_directories((m_Dir / f).parent_path());
        // The temporary stream closes at the end of the statement, so the file is on disk before
        // the folder is listed. Its content is no picture, so cases have to be found by name
        // alone.
        std::ofstream(m_Dir / f).put('x');
    }
    std::vector<CaseFiles> cases;
    std::string error;
    ASSERT_TRUE(ListCaseFolder(m_Dir, kSuffixes, cases, error)) << error;
    std::vector<std::string> found;
    found.reserve(cases.size());
    for (const CaseFiles& c : cases) {
        found.push_back(c.name + " " + Relative(c.image) + " " + Relative(c.trimap) + " " +
                        Relative(c.alpha));
    }
    // Comparing whole vectors checks the order as well: the Dataset row creates b before a and
    // expects a first.
    EXPECT_EQ(found, GetParam().expected);
}

// A trimap without its picture makes no case, as c/trimap.png and lonely_trimap.png show, and
// files with other suffixes are passed over. The last argument names each test after its row, so
// row names must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CaseFolderLayouts,
    ::testing::Values(
        Layout{"Dataset",
               {"b/image.png", "b/trimap.png", "b/alpha.png", "a/image.png", "a/trimap.png",
                "notes/readme.txt", "c/trimap.png"},
               {"a a/image.png a/trimap.png -", "b b/image.png b/trimap.png b/alpha.png"}},
        Layout{"DatasetAnyFormatPngFirst",
               {"c1/image.jpg", "c1/image.png", "c1/trimap.bmp", "c1/trimap.tif", "c1/alpha.TIF"},
               {"c1 c1/image.png c1/trimap.bmp c1/alpha.TIF"}},
        Layout{"FlatPictures",
               {"dog.jpg", "dog_trimap.png", "dog_alpha.png", "cat.PNG", "cat_alpha.png",
                "bird.bmp", "lonely_trimap.png", "list.txt"},
               {"bird bird.bmp - -", "cat cat.PNG - cat_alpha.png",
                "dog dog.jpg dog_trimap.png dog_alpha.png"}},
        Layout{"FlatNameHoldingTrimapInTheMiddle",
               {"a_trimap_b.png", "a_trimap_b_trimap.png"},
               {"a_trimap_b a_trimap_b.png a_trimap_b_trimap.png -"}},
        Layout{"HiddenFilesAndFoldersLeftOut",
               {".x.png", ".hidden/image.png", "seen.png"},
               {"seen seen.png - -"}},
        Layout{"BothLayoutsInNameOrder",
               {"m.png", "k/image.png", "z/image.png"},
               {"k k/image.png - -", "m m.png - -", "z z/image.png - -"}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CaseFolder, AFolderWithoutCasesOrNoFolderIsAnError) {
    const fs::path dir =
        fs::temp_directory_path() / ("velorin-case-empty-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // An empty subfolder and a trimap without a picture: the folder has entries, but none of them
    // makes a case.
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "x_trimap.png").put('x');
    // One entry put in beforehand shows whether a failed call clears or extends the caller's list.
    std::vector<CaseFiles> cases{{"kept", "kept.png", {}, {}}};
    std::string error;
    EXPECT_FALSE(ListCaseFolder(dir, kSuffixes, cases, error));
    EXPECT_NE(error.find("no cases"), std::string::npos) << error;
    EXPECT_EQ(cases.size(), 1U); // untouched on failure
    // The path exists but is a file, which has to give a different message from a folder without
    // cases.
    EXPECT_FALSE(ListCaseFolder(dir / "x_trimap.png", kSuffixes, cases, error));
    EXPECT_NE(error.find("not a folder"), std::string::npos) << error;
    fs::remove_all(dir);
}
