// SPDX-License-Identifier: MIT
// The checked whole-file writer: what it refuses, what it keeps, and links at the target's name.
#include "fileio/save_command.h"
#include "fileio/whole_file.h"
#include "tests/fileio/sample_image.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::fileio {
namespace {

namespace fs = std::filesystem;
using test::ReadAll;
using test::WriteAll;

// Each test works in a fresh temporary folder and calls the writer on real files there, then
// checks both the returned result and what is left on disk. Failures are provoked by swapping the
// process-wide write function for a fake, or by aiming at a path that cannot be replaced. The fake
// must be taken out again before the next ordinary save, so the tests reset it right after the
// call and the teardown resets it once more. Listing the whole folder afterwards shows up leftover
// temporary files that a look at the target alone would miss.
class WholeFileTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the template needs a writable
        // string; afterwards it holds the real folder name.
        std::string templ = (fs::temp_directory_path() / "velorin_whole_file_XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_Dir = templ;
    }

    void TearDown() override {
        // A fatal assertion can leave a test early, so the ordinary write is restored here too, or
        // a fake would leak into the next test.
        SetWriteFunctionForTesting(nullptr);
        fs::remove_all(m_Dir);
    }

    // The folder holds exactly these names.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_Dir)) {
            names.push_back(e.path().filename().string());
        }
        // Directory iteration has no fixed order; sorting lets callers compare against a literal
        // list.
        std::ranges::sort(names);
        return names;
    }

    fs::path m_Dir;
};

const std::vector<std::uint8_t> kNew{'n', 'e', 'w', '\n'};

// Writes the right number of bytes and reports full success, so only reading the file back can
// reveal the damage.
ssize_t Scrambled(int fd, const void* data, std::size_t size) {
    const std::vector<char> other(size, 'x');
    (void)data;
    return ::write(fd, other.data(), size);
}

// Reports zero bytes written without setting errno; the writer must end its loop and report ENOSPC
// by itself.
ssize_t Stalled(int, const void*, std::size_t) {
    return 0;
}

TEST_F(WholeFileTest, ReplacesAFileKeepingItsModeAndLeavesNothingBeside) {
    const fs::path target = m_Dir / "f.png";
    WriteAll(target, "old");
    ::chmod(target.c_str(), 0640);
    // The failing save comes first, so the later success also shows that a failed attempt does not
    // block the next one.
    SetWriteFunctionForTesting(Stalled);
    const WriteResult full = WriteWholeFile(target.string(), kNew);
    SetWriteFunctionForTesting(nullptr);
    EXPECT_TRUE(full.Kept);
    EXPECT_EQ(ChineseReason(full), "无法写入：磁盘已满。原文件没有改动。");
    ASSERT_TRUE(WriteWholeFile(target.string(), kNew));
    EXPECT_EQ(ReadAll(target), "new\n");

    struct stat st {};

    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask drops the file type bits of st_mode and leaves the permission bits, 0640 as set
    // before the save.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), std::vector<std::string>{"f.png"});
}

TEST_F(WholeFileTest, AFailedStepKeepsTheOldFileAndSaysWhich) {
    const fs::path target = m_Dir / "f.png";
    ::mkfifo((m_Dir / "pipe.png").c_str(), 0600);
    fs::create_directory(m_Dir / "folder.png");

    // One row pairs a path and a write function, null for the ordinary one, with the step, error
    // number and English wording expected.
    struct Case {
        const char* what;
        std::string path;
        WriteFunction write;
        WriteStep step;
        int error;
        const char* english;
    };

    const Case cases[] = {
        {"bytes differ when read back", target.string(), Scrambled, WriteStep::Compare, 0,
         "differs"},
        {"a write that makes no progress", target.string(), Stalled, WriteStep::Write, ENOSPC,
         "no space left on device"},
        {"no such folder", (m_Dir / "gone" / "f.png").string(), nullptr, WriteStep::Temporary,
         ENOENT, "cannot create a new file in its folder"},
        // Never opened: a pipe with no reader would hold the writer for ever.
        {"a named pipe", (m_Dir / "pipe.png").string(), nullptr, WriteStep::Target, EINVAL,
         "not a regular file"},
        {"a folder", (m_Dir / "folder.png").string(), nullptr, WriteStep::Target, EISDIR,
         "is a directory"},
    };
    for (const Case& c : cases) {
        // Rewritten for every row, even those aimed elsewhere, so the check for "old" below never
        // depends on an earlier row.
        WriteAll(target, "old");
        SetWriteFunctionForTesting(c.write);
        const WriteResult result = WriteWholeFile(c.path, kNew);
        SetWriteFunctionForTesting(nullptr);
        EXPECT_FALSE(result) << c.what;
        EXPECT_EQ(result.FailedAt, c.step) << c.what;
        EXPECT_EQ(result.Error, c.error) << c.what;
        EXPECT_NE(EnglishReason(result).find(c.english), std::string::npos)
            << c.what << ": " << EnglishReason(result);
        EXPECT_TRUE(ChineseReason(result).starts_with("无法写入：")) << c.what;
        EXPECT_EQ(ReadAll(target), "old") << c.what;
        EXPECT_EQ(Names(), (std::vector<std::string>{"f.png", "folder.png", "pipe.png"})) << c.what;
    }
}

TEST_F(WholeFileTest, ALinkIsFollowedForASaveAndReplacedForASnapshot) {
    const fs::path outside = m_Dir / "outside.txt";
    WriteAll(outside, "keep me");
    fs::create_symlink(outside, m_Dir / "link.png");
    ASSERT_TRUE(WriteWholeFile((m_Dir / "link.png").string(), kNew, Links::Follow));
    EXPECT_EQ(ReadAll(outside), "new\n");
    EXPECT_TRUE(fs::is_symlink(m_Dir / "link.png"));

    // The followed save changed this file, so its text is put back before the replacing save is
    // checked against it.
    WriteAll(outside, "keep me");
    ASSERT_TRUE(WriteWholeFile((m_Dir / "link.png").string(), kNew, Links::Replace));
    EXPECT_EQ(ReadAll(outside), "keep me");
    EXPECT_FALSE(fs::is_symlink(m_Dir / "link.png"));
    EXPECT_EQ(ReadAll(m_Dir / "link.png"), "new\n");
}

TEST_F(WholeFileTest, AStrokeSnapshotNeverWritesThroughALinkAndThePruneRemovesOnlyLinks) {
    const fs::path state = m_Dir / "state";
    const fs::path folder = state / "velorin" / "snapshots";
    fs::create_directories(folder);
    const fs::path outside = m_Dir / "outside.bmp";
    WriteAll(outside, "not a snapshot");
    StrokeSnapshot names;
    // A new StrokeSnapshot starts with the same name, so the links planted here sit exactly where
    // the later Take writes first.
    const std::string first = names.NextName();
    const std::string second = names.NextName();
    fs::create_symlink(outside, folder / first);
    fs::create_symlink(outside, folder / second);
    // Must be set before the snapshot is taken, so that it lands in the prepared folder.
    ASSERT_EQ(::setenv("XDG_STATE_HOME", state.c_str(), 1), 0);

    // Part-written snapshots a killed bench left: removed once a minute old; others stay.
    const fs::path stale = folder / ("." + second + ".0123456789ab.part");
    const fs::path fresh = folder / ("." + second + ".fedcba987654.part");
    const fs::path notOurs = folder / ".notes.txt.0123456789ab.part";
    for (const fs::path& part : {stale, fresh, notOurs}) {
        WriteAll(part, "part");
    }
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    // Aged like the stale file, so only its name can save it; the fresh one has a matching name
    // and is saved by its age.
    fs::last_write_time(notOurs, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    EXPECT_EQ(TargetOfPartName(stale.filename().string()), second);

    // One file kept: the second link, an older snapshot by name, is pruned as a link.
    StrokeSnapshot snapshot({1, 1'000'000'000});
    snapshot.Take(test::Pattern(3, 2));
    EXPECT_EQ(ReadAll(outside), "not a snapshot");
    EXPECT_FALSE(fs::is_symlink(folder / first));
    // A bitmap file begins with the letters BM, so a real picture now stands where the link was.
    EXPECT_EQ(ReadAll(folder / first).substr(0, 2), "BM");
    // symlink_status looks at the link itself, where a plain exists would follow it to the outside
    // file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / second)));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(notOurs));
}

} // namespace
} // namespace velorin::fileio
