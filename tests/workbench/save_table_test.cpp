// SPDX-License-Identifier: MIT
// Every save of the three programs against a full disk, a read-only folder and a kill in the
// middle: the old file is whole or the new one is, and what the save reports is true. Each case
// runs in a child process: a full disk is a small tmpfs in the child's own mount namespace where
// the system lets it mount one (as root), else a write call that runs out after so many bytes; a
// read-only folder is one the child cannot create files in (it drops to another user when it is
// root); a kill is the child killing itself halfway through a write.
#include "fileio/image_writer.h"
#include "fileio/save_command.h"
#include "fileio/whole_file.h"
#include "tools/matte_images.h"
#include "workbench/result_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sched.h>
#include <span>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace velorin {
namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 200;
constexpr int kHeight = 200;
constexpr std::size_t kPage = 4096;

// Noise, so that every format's file is larger than the few pages a full disk leaves.
std::vector<std::uint8_t> Noise(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    auto seed = static_cast<std::uint32_t>(count);
    for (std::uint8_t& b : bytes) {
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(seed >> 24);
    }
    return bytes;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Saver {
    const char* name;
    std::string file; // under the case's folder
    std::function<bool(const std::string& path, std::string& reason)> save;
    bool silent = false;  // reports nothing by design
    bool process = false; // another program: only real faults reach it
};

// velorin-matte itself, writing the test library's matte of the inputs' noise to path.
bool RunTool(const fs::path& inputs, const std::string& path, std::string& reason) {
    const std::string command = std::string("'") + VELORIN_MATTE_PROGRAM + "' '" +
                                (inputs / "image.png").string() + "' '" +
                                (inputs / "trimap.png").string() + "' '" + path + "' --library '" +
                                VELORIN_FAKE_MATTING_LIBRARY + "' 2>&1";
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): closed by pclose below
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) {
        return false;
    }
    std::array<char, 512> buffer{};
    for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), out)) > 0;) {
        reason.append(buffer.data(), n);
    }
    const int status = ::pclose(out); // NOLINT(cppcoreguidelines-owning-memory)
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<Saver> Savers(const fs::path& inputs) {
    const auto grey = std::make_shared<std::vector<std::uint8_t>>(
        Noise(static_cast<std::size_t>(kWidth) * kHeight));
    const auto rgba = std::make_shared<std::vector<std::uint8_t>>(
        Noise(4 * static_cast<std::size_t>(kWidth) * kHeight));
    const auto toolSave = [grey](const std::string& path, std::string& reason) {
        const tools::GreyImage image{kWidth, kHeight, kWidth, *grey};
        return tools::SaveGrey(path, image, reason);
    };
    const auto bench = [grey](bool snapshot) {
        return [grey, snapshot](const std::string& path, std::string& reason) {
            image::Cimage result;
            if (!result.CreateNewImage(kWidth, kHeight)) {
                return false;
            }
            result.GrayToColor(*grey, kWidth);
            if (snapshot) {
                // The snapshot folder is $XDG_STATE_HOME/velorin/snapshots.
                const fs::path state = fs::path(path).parent_path().parent_path().parent_path();
                ::setenv("XDG_STATE_HOME", state.c_str(), 1);
                fileio::StrokeSnapshot().Take(result);
                return true;
            }
            return fileio::SaveTrimap(
                result, *grey, kWidth,
                [&path](const std::string&, const std::string&, std::int16_t&, const std::string&) {
                    return path;
                },
                [&reason](const std::string& text) { reason = text; });
        };
    };
    const workbench::GreyBytes bytes{*grey, kWidth, kWidth, kHeight};
    return {
        {"velorin-matte", "keep.png",
         [inputs](const std::string& p, std::string& r) { return RunTool(inputs, p, r); }, false,
         true},
        {"tool matte PNG", "out.png", toolSave},
        {"tool matte TIFF", "out.tif", toolSave},
        {"tool matte BMP", "out.bmp", toolSave},
        {"workbench trimap", "t.png",
         [bytes](const std::string& p, std::string& r) {
             return workbench::SaveTrimapPicture(p, bytes, r);
         }},
        {"workbench alpha", "a.png",
         [bytes](const std::string& p, std::string& r) {
             return workbench::SaveAlphaPicture(p, bytes, r);
         }},
        {"workbench cut-out", "c.png",
         [rgba](const std::string& p, std::string& r) {
             return workbench::SaveRgbaPng(p, *rgba, kWidth, kHeight, r);
         }},
        {"bench save trimap", "m.bmp", bench(false)},
        {"bench snapshot", "state/velorin/snapshots/" + fileio::StrokeSnapshot().NextName(),
         bench(true), true},
    };
}

enum class Fault { FullDisk, ReadOnlyFolder, KillMidSave };

struct Case {
    const char* name;
    Fault fault;
    std::size_t freePages;
    bool fits; // the new file fits what is left
};

constexpr Case kCases[] = {
    {"full disk, 0 pages free", Fault::FullDisk, 0, false},
    {"full disk, 1 page free", Fault::FullDisk, 1, false},
    {"full disk, 8 pages free", Fault::FullDisk, 8, false},
    {"disk with room", Fault::FullDisk, 100, true},
    {"read-only folder", Fault::ReadOnlyFolder, 0, false},
    {"kill mid-save", Fault::KillMidSave, 0, false},
};

const std::string kOld = "the previous file, which must survive whole\n";

// Written by the child: how the save ended and what the target holds afterwards.
struct Outcome {
    int status = 0; // from waitpid
    std::string report;
};

std::size_t g_Budget = 0;

ssize_t BudgetWrite(int fd, const void* data, std::size_t size) {
    if (g_Budget == 0) {
        errno = ENOSPC;
        return -1;
    }
    const std::size_t n = std::min(size, g_Budget);
    g_Budget -= n;
    return ::write(fd, data, n);
}

ssize_t DyingWrite(int fd, const void* data, std::size_t size) {
    ::write(fd, data, size / 2);
    ::raise(SIGKILL);
    return -1;
}

// Fills the tmpfs at folder, then frees `pages` pages of it.
bool Fill(const fs::path& folder, std::size_t pages) {
    const int fd = ::open((folder / "filler").c_str(), O_WRONLY | O_CREAT, 0600);
    const std::vector<char> block(kPage, 'f');
    off_t size = 0;
    while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(kPage)) {
        size += static_cast<off_t>(kPage);
    }
    const bool ok =
        errno == ENOSPC && ::ftruncate(fd, size - static_cast<off_t>(pages * kPage)) == 0;
    ::close(fd);
    return ok;
}

// Mounts a 1 MB tmpfs over folder in a mount namespace of the calling (child) process alone.
bool MountSmallDisk(const fs::path& folder) {
    return ::unshare(CLONE_NEWNS) == 0 &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0;
}

class SaveTableTest : public testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "velorin_save_table_XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        m_Dir = templ;
        ::chmod(m_Dir.c_str(), 0755); // another user reads it in the read-only case
        m_Mounts = CanMount();
        // The tool's inputs: noise under an all-unknown trimap, so its matte is noise too.
        m_Inputs = m_Dir / "inputs";
        fs::create_directories(m_Inputs);
        QImage image(kWidth, kHeight, QImage::Format_RGB888);
        const std::vector<std::uint8_t> noise =
            Noise(3 * static_cast<std::size_t>(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y) {
            const auto row = std::span(noise).subspan(3 * static_cast<std::size_t>(y) * kWidth,
                                                      3 * static_cast<std::size_t>(kWidth));
            std::ranges::copy(row, image.scanLine(y));
        }
        QImage trimap(kWidth, kHeight, QImage::Format_Grayscale8);
        trimap.fill(128);
        ASSERT_TRUE(image.save(QString::fromStdString((m_Inputs / "image.png").string())));
        ASSERT_TRUE(trimap.save(QString::fromStdString((m_Inputs / "trimap.png").string())));
    }

    void TearDown() override {
        // The read-only folders a user who is not root made so.
        for (const auto& entry : fs::recursive_directory_iterator(m_Dir)) {
            if (entry.is_directory()) {
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
            }
        }
        fs::remove_all(m_Dir);
    }

    bool CanMount() const {
        const pid_t child = ::fork();
        if (child == 0) {
            ::_exit(MountSmallDisk(m_Dir) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Runs one save under one fault in a child and reads back what it wrote to a pipe.
    Outcome Run(const Saver& saver, const Case& c, const fs::path& folder) const {
        std::array<int, 2> pipe{};
        if (::pipe(pipe.data()) != 0) {
            return {};
        }
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            const std::string report = InChild(saver, c, folder);
            ::write(pipe[1], report.data(), report.size());
            ::_exit(0);
        }
        ::close(pipe[1]);
        Outcome outcome;
        std::array<char, 4096> buffer{};
        for (ssize_t n = 0; (n = ::read(pipe[0], buffer.data(), buffer.size())) > 0;) {
            outcome.report.append(buffer.data(), static_cast<std::size_t>(n));
        }
        ::close(pipe[0]);
        ::waitpid(child, &outcome.status, 0);
        return outcome;
    }

    // "saved|failed <reason>" then, on a line of its own, "old", "new" or "torn".
    std::string InChild(const Saver& saver, const Case& c, const fs::path& folder) const {
        fs::create_directories(folder);
        if (c.fault == Fault::FullDisk && m_Mounts && !MountSmallDisk(folder)) {
            return "setup: mount";
        }
        const fs::path target = folder / saver.file;
        fs::create_directories(target.parent_path());
        std::ofstream(target, std::ios::binary) << kOld;
        if (c.fault == Fault::FullDisk) {
            if (m_Mounts ? !Fill(folder, c.freePages) : false) {
                return "setup: fill";
            }
            if (!m_Mounts) {
                g_Budget = c.freePages * kPage;
                fileio::SetWriteFunctionForTesting(BudgetWrite);
            }
        }
        if (c.fault == Fault::ReadOnlyFolder) {
            if (::geteuid() == 0) {
                // The file stays writable for the other user; its folder does not.
                ::chown(target.c_str(), 65534, 65534);
                if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                    return "setup: setuid";
                }
            } else {
                ::chmod(target.parent_path().c_str(), 0555);
            }
        }
        if (c.fault == Fault::KillMidSave) {
            fileio::SetWriteFunctionForTesting(DyingWrite);
        }
        if (saver.process && ::access(VELORIN_MATTE_PROGRAM, X_OK) != 0) {
            return "skip: this user cannot run the program";
        }
        std::string reason;
        const bool saved = saver.save(target.string(), reason);
        const std::string now = ReadAll(target);
        const QImage back(QString::fromStdString(target.string()));
        const char* state = now == kOld                                          ? "old"
                            : back.width() == kWidth && back.height() == kHeight ? "new"
                                                                                 : "torn";
        return std::string(saved ? "saved " : "failed ") + reason + "\n" + state;
    }

    fs::path m_Dir;
    fs::path m_Inputs;
    bool m_Mounts = false;
};

TEST_F(SaveTableTest, TheOldFileOrTheNewOneIsWholeAndTheReportIsTrue) {
    if (!m_Mounts) {
        std::cout << "no tmpfs can be mounted here: a full disk is a write call that runs out\n";
    }
    int n = 0;
    for (const Saver& saver : Savers(m_Inputs)) {
        for (const Case& c : kCases) {
            const std::string what = std::string(saver.name) + ", " + c.name;
            if (saver.process &&
                (c.fault == Fault::KillMidSave || (c.fault == Fault::FullDisk && !m_Mounts))) {
                continue; // the stand-ins for these faults live in this process only
            }
            const Outcome outcome = Run(saver, c, m_Dir / std::to_string(n++));
            if (outcome.report.starts_with("skip")) {
                std::cout << what << ": " << outcome.report << "\n";
                continue;
            }
            if (c.fault == Fault::KillMidSave) {
                ASSERT_TRUE(WIFSIGNALED(outcome.status)) << what << ": " << outcome.report;
                const fs::path target = m_Dir / std::to_string(n - 1) / saver.file;
                EXPECT_EQ(ReadAll(target), kOld) << what;
                continue;
            }
            ASSERT_FALSE(outcome.report.starts_with("setup")) << what << ": " << outcome.report;
            const std::size_t line = outcome.report.rfind('\n');
            const std::string head = outcome.report.substr(0, line);
            const std::string state = outcome.report.substr(line + 1);
            if (c.fits) {
                EXPECT_EQ(state, "new") << what << ": " << head;
                EXPECT_TRUE(head.starts_with("saved")) << what << ": " << head;
                continue;
            }
            EXPECT_EQ(state, "old") << what << ": " << head;
            if (saver.silent) {
                continue;
            }
            EXPECT_TRUE(head.starts_with("failed")) << what << ": " << head;
            const bool full = c.fault == Fault::FullDisk;
            const bool says =
                head.find("无法保存文件。") != std::string::npos || // the bench's one message
                head.find(full ? "磁盘已满" : "没有在这个文件夹里新建文件的权限") !=
                    std::string::npos ||
                head.find(full ? "no space left on device" : "cannot create a new file") !=
                    std::string::npos;
            EXPECT_TRUE(says) << what << ": " << head;
        }
    }
}

} // namespace
} // namespace velorin
