// SPDX-License-Identifier: MIT
#include "fileio/save_command.h"
#include "sample_image.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace velorin::fileio {
namespace {

using test::Bgr;
using test::PathOf;
using test::Pattern;
using test::PixelAt;
using test::ReadAll;
namespace fs = std::filesystem;

// A 5 x 3 picture (trimap rows of 8 bytes) whose trimap has the three classes in every row;
// the padding holds 99, which must never show.
class SaveTrimapTest : public testing::Test {
protected:
    // The result starts as a coloured pattern, so it is visible whether a save has replaced it
    // with the trimap's grey.
    void SetUp() override {
        ASSERT_TRUE(m_Dir.isValid());
        m_Result = Pattern(5, 3);
        m_Trimap.assign(3 * static_cast<std::size_t>(kStride), 99);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                // Covers the first 5 bytes of each 8-byte row, so the filler stays in the last 3.
                m_Trimap[static_cast<std::size_t>(y) * static_cast<std::size_t>(kStride) +
                         static_cast<std::size_t>(x)] = Expected(x, y);
            }
        }
    }

    // Classes run along the diagonals: row 0 is 0, 127, 255, 0, 127 and row 1 starts at 127, so a
    // shifted row or column gives wrong values.
    static std::uint8_t Expected(int x, int y) {
        constexpr std::uint8_t kClasses[] = {0, 127, 255};
        return kClasses[(x + y) % 3];
    }

    // The dialog stand-in: records its arguments and answers with m_Answer.
    bool Save() {
        return SaveTrimap(
            m_Result, m_Trimap, kStride,
            [this](const std::string& filter, const std::string& title, std::int16_t& index,
                   const std::string& initialDir) {
                ++m_DialogCalls;
                m_Filter = filter;
                m_Title = title;
                // The index comes in by reference; the value the command passed is copied here so
                // that a test can check it.
                m_InitialIndex = index;
                m_InitialDir = initialDir;
                return m_Answer;
            },
            [this](const std::string& text) { m_Errors.push_back(text); });
    }

    std::string File(const QString& name) const { return m_Dir.filePath(name).toStdString(); }

    // Lists only files directly in the folder, not those in subfolders.
    QStringList Files() const { return QDir(m_Dir.path()).entryList(QDir::Files); }

    // Five trimap bytes per row, padded to a multiple of four.
    static constexpr int kStride = 8;
    QTemporaryDir m_Dir;
    image::Cimage m_Result;
    std::vector<std::uint8_t> m_Trimap;
    std::string m_Answer;
    int m_DialogCalls = 0;
    std::string m_Filter, m_Title, m_InitialDir;
    // Left unset until the dialog is called, so a missing call is not mistaken for index 0.
    std::optional<int> m_InitialIndex;
    std::vector<std::string> m_Errors;
};

// The user backs out of the dialog, which must have been asked once and with the expected filter
// and title. No error is reported, because a cancel is not a failure.
TEST_F(SaveTrimapTest, CancelChangesNothing) {
    m_Answer = "";
    EXPECT_FALSE(Save());
    EXPECT_EQ(m_DialogCalls, 1);
    EXPECT_EQ(m_Filter, "BMP Images|*.bmp");
    EXPECT_EQ(m_Title, "保存图像");
    EXPECT_EQ(m_InitialIndex, 0);
    EXPECT_EQ(m_InitialDir, "");
    // Compares the whole buffer with a fresh pattern. The trimap may therefore be copied into the
    // result only after a file name has been given.
    const auto untouched = Pattern(5, 3);
    EXPECT_TRUE(std::ranges::equal(m_Result.Pixels(), untouched.Pixels()));
    EXPECT_TRUE(Files().isEmpty());
    EXPECT_TRUE(m_Errors.empty());
}

// Each trimap byte must appear as equal blue, green and red, both in the file and in the result
// picture, which the save overwrites.
TEST_F(SaveTrimapTest, WritesTrimapAsGreyAtFullSize) {
    m_Answer = File("mask.bmp");
    ASSERT_TRUE(Save());
    const QImage back(QString::fromStdString(m_Answer));
    ASSERT_EQ(back.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            const int v = Expected(x, y);
            EXPECT_EQ(PixelAt(back, x, y), (Bgr{v, v, v})) << "pixel " << x << "," << y;
            EXPECT_EQ(PixelAt(m_Result, x, y), (Bgr{v, v, v})) << "result keeps the grey";
        }
    }
    EXPECT_TRUE(m_Errors.empty());
}

// The dialog settles the name and asks about it; the command adds nothing of its own.
TEST_F(SaveTrimapTest, WritesExactlyTheNameTheDialogConfirmed) {
    // A usual name, one in capitals and one without an extension: none may be changed or
    // completed. The first two differ only in case and have to end up as separate files.
    for (const char* name : {"x.bmp", "X.BMP", "plain"}) {
        m_Answer = File(name);
        ASSERT_TRUE(Save()) << name;
    }
    // In the order of a case-sensitive sort, which puts capitals before small letters.
    QStringList want = {"X.BMP", "plain", "x.bmp"};
    QStringList got = Files();
    got.sort();
    EXPECT_EQ(got, want);
}

TEST_F(SaveTrimapTest, FailedWriteTellsTheUser) {
    // The subfolder does not exist, so the write fails after the dialog has answered.
    m_Answer = File("missing/mask.bmp");
    EXPECT_FALSE(Save());
    ASSERT_EQ(m_Errors.size(), 1u);
    // Exactly one message, with the path on its own line so the user sees which file failed.
    EXPECT_EQ(m_Errors[0], "无法保存文件。\n" + m_Answer);
    EXPECT_TRUE(QDir(m_Dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// Both inputs have to be checked before the dialog opens, so the user is not asked for a name that
// can't be used.
TEST_F(SaveTrimapTest, NoPictureAsksNothingAndWritesNothing) {
    image::Cimage empty;
    m_Answer = File("mask.bmp");
    const bool saved = SaveTrimap(
        empty, m_Trimap, kStride,
        [this](const std::string&, const std::string&, std::int16_t&, const std::string&) {
            ++m_DialogCalls;
            return m_Answer;
        },
        {});
    EXPECT_FALSE(saved);
    // A trimap too short for the picture is refused the same way.
    EXPECT_FALSE(SaveTrimap(
        m_Result, std::span(m_Trimap).first(2 * kStride + 4), kStride,
        [this](const std::string&, const std::string&, std::int16_t&, const std::string&) {
            ++m_DialogCalls;
            return m_Answer;
        },
        {}));
    // Covers both calls. The short trimap has 2 * 8 + 4 = 20 bytes, one less than the last row's
    // five pixels need.
    EXPECT_EQ(m_DialogCalls, 0);
    EXPECT_TRUE(Files().isEmpty());
}

TEST(StrokeSnapshotNames, SameSequenceInEveryRun) {
    // Worked out separately: state 0x2545F491, x' = 1664525 x + 1013904223 mod 2^32, top 24 bits.
    StrokeSnapshot first;
    // Each call advances the sequence, so these three checks depend on their order and on a new
    // object.
    EXPECT_EQ(first.NextName(), "0.8851187.bmp");
    EXPECT_EQ(first.NextName(), "0.55118895.bmp");
    EXPECT_EQ(first.NextName(), "0.10710102.bmp");

    // Two objects drawn in turn show that each keeps its own state; a shared one would give them
    // different numbers.
    StrokeSnapshot a;
    StrokeSnapshot b;
    for (int i = 0; i < 1000; ++i) {
        const float n = a.NextNumber();
        ASSERT_EQ(n, b.NextNumber());
        ASSERT_GE(n, 0.0f);
        // The largest value is (2^24 - 1) / 2^24, which a float holds exactly, so 1 is not reached
        // through rounding.
        ASSERT_LT(n, 1.0f);
    }
}

// Restores one environment variable when the test ends.
class EnvGuard {
public:
    // Keeps the name pointer without copying the text, so the name must outlive the guard; the
    // tests pass literals.
    explicit EnvGuard(const char* name) : m_Name(name) {
        if (const char* value = std::getenv(name)) {
            // Copied, because a later setenv may invalidate the pointer that getenv returned.
            m_Old = value;
        }
    }

    // A variable that was unset is removed again and not left set to an empty value, since the two
    // can mean different things to the code that reads it.
    ~EnvGuard() {
        if (m_Old) {
            setenv(m_Name, m_Old->c_str(), 1);
        } else {
            unsetenv(m_Name);
        }
    }

    // A copied or moved guard would restore the variable twice, so both are ruled out.
    EnvGuard(const EnvGuard&) = delete;
    EnvGuard& operator=(const EnvGuard&) = delete;
    EnvGuard(EnvGuard&&) = delete;
    EnvGuard& operator=(EnvGuard&&) = delete;

    // No value removes the variable for the rest of the test.
    void Set(const std::optional<std::string>& value) {
        if (value) {
            setenv(m_Name, value->c_str(), 1);
        } else {
            unsetenv(m_Name);
        }
    }

private:
    const char* m_Name;
    std::optional<std::string> m_Old;
};

struct FolderCase {
    const char* name;
    std::optional<std::string> state; // XDG_STATE_HOME below the temp dir; "/" prefix kept raw
    bool relativeState;
    const char* expected; // below the temp dir
};

class SnapshotFolderTest : public testing::TestWithParam<FolderCase> {};

// Runs SnapshotFolder under three environments and checks the path, that the folder exists, its
// permissions, and that a snapshot really is written there.
TEST_P(SnapshotFolderTest, FollowsStateHomeAndIsOwnerOnly) {
    const auto& c = GetParam();
    // Both guards save the old values before anything changes and put them back even if an
    // assertion ends the test early.
    EnvGuard stateGuard("XDG_STATE_HOME");
    EnvGuard homeGuard("HOME");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    // Set in every case, so the fallback lands in the temporary folder and not in the real home of
    // whoever runs the tests.
    homeGuard.Set(root + "/home");
    if (c.state) {
        // A relative value is passed as it stands; putting root in front would make it absolute
        // and defeat the case.
        stateGuard.Set(c.relativeState ? *c.state : root + "/" + *c.state);
    } else {
        stateGuard.Set(std::nullopt);
    }
    const std::string folder = SnapshotFolder();
    EXPECT_EQ(folder, root + "/" + c.expected);

    struct stat info {};

    // Follows the SnapshotFolder call, which is expected to have created the folder and not just
    // named it.
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps the permission bits only: 0700 gives the owner full access and everyone else
    // none.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    StrokeSnapshot snapshot;
    const auto img = Pattern(5, 3);
    // A new StrokeSnapshot starts at the beginning of the sequence, so the file name is known in
    // advance. The guards must still be in force, as the folder depends on them.
    snapshot.Take(img);
    const QImage back(QString::fromStdString(folder + "/0.8851187.bmp"));
    ASSERT_EQ(back.size(), QSize(5, 3));
    EXPECT_EQ(PixelAt(back, 4, 2), PixelAt(img, 4, 2));
}

INSTANTIATE_TEST_SUITE_P(Environments, SnapshotFolderTest,
                         testing::Values(FolderCase{"StateHome", "state", false,
                                                    "state/velorin/snapshots"},
                                         FolderCase{"NoStateHome", std::nullopt, false,
                                                    "home/.local/state/velorin/snapshots"},
                                         FolderCase{"RelativeStateHomeIgnored", "rel/state", true,
                                                    "home/.local/state/velorin/snapshots"}),
                         [](const auto& p) { return std::string(p.param.name); });

// An empty picture still uses up a number, so the names of later snapshots do not depend on
// whether earlier ones were written.
TEST(StrokeSnapshotTake, EmptyPictureWritesNothingButStillDrawsAName) {
    EnvGuard stateGuard("XDG_STATE_HOME");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    stateGuard.Set(dir.path().toStdString());
    StrokeSnapshot snapshot;
    snapshot.Take(image::Cimage{});
    // Holds whether the folder is empty or was not created at all.
    EXPECT_TRUE(QDir(dir.filePath("velorin/snapshots")).entryList(QDir::Files).isEmpty());
    // This is the second name of the sequence, which shows that Take drew the first.
    EXPECT_EQ(snapshot.NextName(), "0.55118895.bmp");
}

TEST(SnapshotNames, OnlyTheSequencesTextsCount) {
    StrokeSnapshot sequence;
    // Whatever NextName produces must be recognised, or pruning would leave those files in place
    // for good.
    for (int i = 0; i < 200; ++i) {
        const std::string name = sequence.NextName();
        ASSERT_TRUE(IsSnapshotName(name)) << name;
    }
    // 0.5 is 2^23 / 2^24; 0.1 is no multiple of 2^-24, and other spellings are not the text.
    for (const char* name : {"0.5.bmp", "0.bmp", "0.8851187.bmp"}) {
        EXPECT_TRUE(IsSnapshotName(name)) << name;
    }
    // Near misses that a user's own file might have: a trailing zero, capitals or a doubled
    // extension, a sign, a missing leading zero, and 1, which lies outside the sequence's range.
    for (const char* name : {"0.1.bmp", "0.50.bmp", "0.8851187.BMP", "0.8851187.bmp.bmp", "1.bmp",
                             "-0.5.bmp", ".5.bmp", "mask.bmp", "0.5", ""}) {
        EXPECT_FALSE(IsSnapshotName(name)) << name;
    }
}

// A snapshot folder below a temporary XDG_STATE_HOME.
class SnapshotCapTest : public testing::Test {
protected:
    // The variable has to be set before SnapshotFolder is called, or the tests would write and
    // prune in the real snapshot folder.
    void SetUp() override {
        ASSERT_TRUE(m_Dir.isValid());
        m_State.Set(m_Dir.path().toStdString());
        m_Folder = SnapshotFolder();
        ASSERT_FALSE(m_Folder.empty());
    }

    static std::vector<std::string> Sorted(std::vector<std::string> names) {
        std::ranges::sort(names);
        return names;
    }

    // Lists everything in the folder, not only snapshots. A directory iterator gives no fixed
    // order, so the names are sorted for comparison.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_Folder)) {
            names.push_back(e.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    // A file of `bytes` bytes, `age` old.
    void Plant(const std::string& name, std::size_t bytes, std::chrono::hours age) const {
        const fs::path path = fs::path(m_Folder) / name;
        // The stream is a temporary that closes here, before the time is set; a later flush would
        // make the file new again.
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
        fs::last_write_time(path, fs::file_time_type::clock::now() - age);
    }

    // count snapshots, each a minute newer than the one before, as a session's would be; the
    // names written, oldest first.
    std::vector<std::string> Take(StrokeSnapshot& snapshot, int count) const {
        // A second sequence that follows along to learn the names, as Take does not return them.
        // It matches only if the snapshot passed in has not drawn a name yet.
        StrokeSnapshot names;
        const auto img = Pattern(5, 3);
        std::vector<std::string> written;
        for (int i = 0; i < count; ++i) {
            snapshot.Take(img);
            written.push_back(names.NextName());
            // Files written within moments of each other could share a time, leaving the oldest
            // undecided. With a count of 60 the first becomes 60 minutes old and the last 1
            // minute.
            fs::last_write_time(fs::path(m_Folder) / written.back(),
                                fs::file_time_type::clock::now() - std::chrono::minutes(count - i));
        }
        return written;
    }

    // Declared first and so destroyed last: the variable is restored after the temporary folder
    // has been removed.
    EnvGuard m_State{"XDG_STATE_HOME"};
    QTemporaryDir m_Dir;
    std::string m_Folder;
};

// The two planted files are far older than any snapshot, yet they are neither deleted nor counted
// towards the fifty.
TEST_F(SnapshotCapTest, SixtySnapshotsLeaveTheNewestFiftyAndOtherFiles) {
    Plant("notes.txt", 10, std::chrono::hours(100));
    Plant("0.1.bmp", 10, std::chrono::hours(100)); // not a name of the sequence
    StrokeSnapshot snapshot;
    const std::vector<std::string> written = Take(snapshot, 60);
    // The last 50 of the 60 names; the first ten must have been pruned along the way.
    std::vector<std::string> want(written.end() - 50, written.end());
    want.push_back("0.1.bmp");
    want.push_back("notes.txt");
    EXPECT_EQ(Names(), Sorted(want));
}

TEST_F(SnapshotCapTest, ByteCapRemovesTheOldestAndKeepsTheNewestAlways) {
    // Takes the names from the sequence because pruning looks only at files whose names belong to
    // it.
    StrokeSnapshot names;
    const std::string oldest = names.NextName();
    const std::string older = names.NextName();
    const std::string newer = names.NextName();
    Plant(oldest, 400, std::chrono::hours(3));
    Plant(older, 400, std::chrono::hours(2));
    Plant(newer, 400, std::chrono::hours(1));
    // The oldest file and by itself over the byte cap, but not a snapshot, so it must neither be
    // removed nor use up the allowance.
    Plant("mask.bmp", 5000, std::chrono::hours(9));
    PruneSnapshots(m_Folder, "", {50, 1000}); // 400 + 400 fit, the third does not
    EXPECT_EQ(Names(), Sorted({"mask.bmp", older, newer}));

    // The file just written stays even when it alone is over the cap, though older by the clock.
    const std::string latest = names.NextName();
    Plant(latest, 2000, std::chrono::hours(5));
    // The 2000 bytes of the named file already exceed the cap of 1000, so both remaining snapshots
    // go although they are newer.
    PruneSnapshots(m_Folder, latest, {50, 1000});
    EXPECT_EQ(Names(), Sorted({"mask.bmp", latest}));
}

TEST_F(SnapshotCapTest, CapsSetOnTheSnapshotApply) {
    // Only the file cap is given; the other cap keeps its default.
    StrokeSnapshot snapshot({.MaxFiles = 2});
    const std::vector<std::string> written = Take(snapshot, 4);
    // Of four snapshots the two newest remain, which shows that Take prunes with the caps given to
    // the constructor.
    EXPECT_EQ(Names(), Sorted({written[2], written[3]}));
}

} // namespace
} // namespace velorin::fileio
