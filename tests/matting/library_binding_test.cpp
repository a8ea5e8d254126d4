// SPDX-License-Identifier: MIT
#include "matting/library_binding.h"

#include <array>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using velorin::matting::LoadFailure;
using velorin::matting::MattingLibrary;

namespace {

// Restores the working directory a test changes.
class CurrentDirectory {
public:
    // The initializer saves the old folder before the body changes it; the other way round, the
    // destructor would "restore" the new one.
    explicit CurrentDirectory(const fs::path& dir) : m_Saved(fs::current_path()) {
        fs::current_path(dir);
    }

    ~CurrentDirectory() { fs::current_path(m_Saved); }

    // A copy would reset the working directory at the end of its own life, while the first object
    // is still in use.
    CurrentDirectory(const CurrentDirectory&) = delete;
    CurrentDirectory& operator=(const CurrentDirectory&) = delete;
    CurrentDirectory(CurrentDirectory&&) = delete;
    CurrentDirectory& operator=(CurrentDirectory&&) = delete;

private:
    fs::path m_Saved;
};

// One 2x2 call through the loaded entry point; stride padding must be left alone.
void ExpectFakeMatte(const MattingLibrary& lib) {
    // A failed ASSERT returns from this helper, not from the test that called it.
    ASSERT_TRUE(lib.IsLoaded());
    // BGR rows of 8 bytes (6 used); red bytes 10, 20 / 30, 40.
    const std::array<unsigned char, 16> pixels{0, 0, 10, 0, 0, 20, 9, 9, 0, 0, 30, 0, 0, 40, 9, 9};
    // Two rows of 4 bytes, 2 used: 127 and 128 are the unknown pixels, the 7s are padding.
    std::array<unsigned char, 8> trimap{0, 127, 7, 7, 255, 128, 7, 7};
    // The last three arguments are p1 to p3. The expected 26 and 46 are the red bytes 20 and 40 of
    // the unknown pixels plus 1 + 2 + 3, so a lost parameter or a wrong stride changes the result.
    lib.Function()(pixels.data(), trimap.data(), 2, 2, 8, 4, 1, 2, 3);
    const std::array<unsigned char, 8> expected{0, 26, 7, 7, 255, 46, 7, 7};
    EXPECT_EQ(trimap, expected);
}

} // namespace

TEST(LibraryBinding, LoadsByAbsolutePathAndCallsTheEntryPoint) {
    MattingLibrary lib;
    // Starts non-empty, so the check below shows that a successful Load clears it.
    std::string error = "stale";
    ASSERT_TRUE(lib.Load(VELORIN_FAKE_MATTING_LIBRARY, error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(lib.Path(), VELORIN_FAKE_MATTING_LIBRARY);
    ExpectFakeMatte(lib);
    EXPECT_NE(lib.EstimateForeground(), nullptr);
}

TEST(LibraryBinding, BareAndRelativeNamesResolveAgainstTheWorkingDirectory) {
    // dlopen would search the system folders for a bare name and not find this file.
    const fs::path file(VELORIN_FAKE_MATTING_LIBRARY);
    const fs::path dir = file.parent_path();
    // From the file's own folder the relative path is the bare file name; from the parent it has
    // one folder in front.
    for (const fs::path& workDir : {dir, dir.parent_path()}) {
        const CurrentDirectory cd(workDir);
        const std::string relative = fs::relative(file, workDir).string();
        MattingLibrary lib;
        std::string error;
        ASSERT_TRUE(lib.Load(relative, error)) << relative << ": " << error;
        // The relative name must have become the absolute path.
        EXPECT_EQ(lib.Path(), file.string());
        ExpectFakeMatte(lib);
    }
}

TEST(LibraryBinding, FailuresNameTheFileAndTheReasonAndLeaveNothingLoaded) {
    const fs::path missing = fs::path(VELORIN_FAKE_MATTING_LIBRARY).parent_path() / "absent.so";

    struct Case {
        const char* what;
        std::string path;
        std::string reason;
        LoadFailure failure;
    };

    // Reasons are fragments, matched by substring. "invalid ELF" is how glibc's dlopen words its
    // complaint about a file of another kind, here a C++ source.
    const std::array<Case, 3> cases{{
        {"missing file", missing.string(), "No such file", LoadFailure::Missing},
        {"not a library", VELORIN_SOURCE_DIR "/tests/matting/no_entry_library.cpp", "invalid ELF",
         LoadFailure::NotLoadable},
        {"no entry point", VELORIN_NO_ENTRY_LIBRARY, "AlphaMatting", LoadFailure::NoEntryPoint},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MattingLibrary lib;
        std::string error;
        // A good library goes in first, so the failed Load after it must also drop what was
        // loaded.
        ASSERT_TRUE(lib.Load(VELORIN_FAKE_MATTING_LIBRARY, error));
        EXPECT_FALSE(lib.Load(c.path, error));
        EXPECT_FALSE(lib.IsLoaded());
        EXPECT_EQ(lib.Function(), nullptr);
        EXPECT_EQ(lib.EstimateForeground(), nullptr);
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(lib.Failure(), c.failure);
    }
}

TEST(LibraryBinding, EmptyPathIsRefused) {
    MattingLibrary lib;
    std::string error;
    EXPECT_FALSE(lib.Load("", error));
    EXPECT_FALSE(error.empty());
    // An empty path has its own failure kind, apart from Missing.
    EXPECT_EQ(lib.Failure(), LoadFailure::EmptyPath);
}

TEST(LibraryBinding, ProgramFolderIsTheFolderOfThisExecutable) {
    EXPECT_EQ(velorin::matting::ProgramFolder(), VELORIN_TEST_PROGRAM_DIR);
}
