// SPDX-License-Identifier: MIT
// velorin-matte with our library, and the bench's picture loader and BMP writer, on a
// 2-megapixel case under a table of address-space limits, each run a child process with a
// time-out: every run must end with a result or the usual error, never hang (a picture
// conversion waiting for threads that cannot start) and never die of a signal or the OpenMP
// runtime's exit (a thread or an allocation that failed inside a parallel region).
#include "fileio/image_writer.h"
#include "fileio/picture_loader.h"
#include "image/cimage.h"
#include "tests/tools/process_text.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using velorin::tools::test::Lines;
using velorin::tools::test::ReadText;

namespace {

struct Outcome {
    bool finished = false; // false: killed at the time-out
    bool exited = false;   // false: ended by a signal
    int status = -1;       // exit status or signal number
    std::string out;
    std::string err;
};

class MemoryLimit : public testing::Test {
protected:
    void SetUp() override {
        m_Dir = fs::temp_directory_path() / ("velorin-memory-limit-" + std::to_string(getpid()));
        fs::remove_all(m_Dir);
        fs::create_directories(m_Dir);
        // A disc of foreground over a gradient, an unknown ring 400 pixels wide: large enough that
        // Qt would split its format conversion over threads and the library works in parallel.
        constexpr int kWidth = 1600;
        constexpr int kHeight = 1200;
        QImage image(kWidth, kHeight, QImage::Format_RGB888);
        QImage trimap(kWidth, kHeight, QImage::Format_Grayscale8);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const double r = std::hypot(x - 800.0, y - 600.0);
                const int inside = r < 400 ? 1 : 0;
                image.setPixel(x, y,
                               inside != 0 ? qRgb(230, 180 + (x % 40), 60)
                                           : qRgb(x / 8, 40 + y / 10, 150));
                trimap.setPixel(x, y, r < 150 ? 255 : r < 550 ? 128 : 0);
            }
        }
        ASSERT_TRUE(image.save(QString::fromStdString((m_Dir / "image.png").string()), "PNG"));
        ASSERT_TRUE(trimap.save(QString::fromStdString((m_Dir / "trimap.png").string()), "PNG"));
    }

    void TearDown() override { fs::remove_all(m_Dir); }

    // Runs the program with args under an address-space limit of limitBytes.
    Outcome RunLimited(const std::vector<std::string>& args, rlim_t limitBytes) const {
        const std::string outPath = (m_Dir / "stdout.txt").string();
        const std::string errPath = (m_Dir / "stderr.txt").string();
        std::vector<std::string> owned = args;
        std::vector<char*> argv;
        argv.reserve(owned.size() + 1);
        for (std::string& a : owned) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            // Only calls that are safe between fork and exec.
            const rlimit limit{limitBytes, limitBytes};
            const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 ||
                dup2(err, STDERR_FILENO) < 0 || setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(126);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        Outcome o = Wait(child);
        o.out = ReadText(outPath);
        o.err = ReadText(errPath);
        return o;
    }

    // The child's end; killed when it has not ended after two minutes.
    static Outcome Wait(pid_t child) {
        Outcome o;
        if (child < 0) {
            return o;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                return o;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        o.finished = true;
        o.exited = WIFEXITED(status);
        o.status = o.exited ? WEXITSTATUS(status) : WTERMSIG(status);
        return o;
    }

    fs::path m_Dir;
};

} // namespace

TEST_F(MemoryLimit, EveryRunEndsWithAMatteOrTheUsualError) {
    constexpr rlim_t kMb = 1'000'000;
    int mattes = 0;
    int errors = 0;
    // From too little to read the picture, through too little for the library's work and its
    // threads, to enough for all.
    for (const rlim_t limit : {75 * kMb, 90 * kMb, 110 * kMb, 140 * kMb, 180 * kMb, 240 * kMb,
                               320 * kMb, 450 * kMb, 700 * kMb, 4000 * kMb}) {
        const fs::path out = m_Dir / "out.png";
        fs::remove(out);
        const Outcome o = RunLimited({VELORIN_MATTE_PROGRAM, (m_Dir / "image.png").string(),
                                      (m_Dir / "trimap.png").string(), out.string(), "--library",
                                      VELORIN_MATTING_LIBRARY},
                                     limit);
        const std::string at = "at " + std::to_string(limit / kMb) + " MB: ";
        ASSERT_TRUE(o.finished) << at << "still running at the time-out";
        ASSERT_TRUE(o.exited) << at << "ended by signal " << o.status << "\n" << o.err;
        if (o.status == 127 &&
            o.err.find("error while loading shared libraries") != std::string::npos) {
            continue; // too little to load the program at all on this machine
        }
        if (o.status == 0) {
            ++mattes;
            EXPECT_TRUE(fs::exists(out)) << at;
            EXPECT_EQ(o.out.rfind("time_ms ", 0), 0U) << at << o.out;
            continue;
        }
        ++errors;
        EXPECT_EQ(o.status, 1) << at << o.err;
        EXPECT_FALSE(fs::exists(out)) << at;
        const std::vector<std::string> lines = Lines(o.err);
        ASSERT_FALSE(lines.empty()) << at;
        EXPECT_EQ(lines.back().rfind("velorin-matte: ", 0), 0U) << at << o.err;
        EXPECT_EQ(o.err.find("libgomp"), std::string::npos) << at << o.err;
    }
    // The table reaches both ends on this machine, or it tests less than it says.
    EXPECT_GT(mattes, 0);
    EXPECT_GT(errors, 0);
}

// The bench's loader and its BMP writer (the stroke snapshot, the saved trimap) in a forked
// child, whose address space may grow by a table of amounts beyond what it holds already.
TEST_F(MemoryLimit, TheBenchsLoaderAndWriterEndUnderEveryLimit) {
    const std::string image = (m_Dir / "image.png").string();
    const std::string written = (m_Dir / "snapshot.bmp").string();
    rlim_t held = 0;
    {
        std::ifstream statm("/proc/self/statm");
        statm >> held;
    }
    ASSERT_GT(held, 0U);
    held *= static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
    constexpr rlim_t kMb = 1'000'000;
    int saved = 0;
    int failed = 0;
    for (const rlim_t more : {2 * kMb, 8 * kMb, 16 * kMb, 24 * kMb, 32 * kMb, 48 * kMb, 64 * kMb,
                              96 * kMb, 160 * kMb, 1000 * kMb}) {
        fs::remove(written);
        const pid_t child = fork();
        if (child == 0) {
            const rlimit limit{held + more, held + more};
            if (setrlimit(RLIMIT_AS, &limit) != 0) {
                _exit(126);
            }
            velorin::image::Cimage picture;
            const auto decoded = velorin::fileio::DecodePicture(image);
            if (!decoded || !picture.LoadPictureFromStdPicture(&*decoded)) {
                _exit(1);
            }
            _exit(GdipSaveImage::SaveImage(picture, written, 1, 80, 0) ? 0 : 2);
        }
        const Outcome o = Wait(child);
        const std::string at = "at " + std::to_string(more / kMb) + " MB more: ";
        ASSERT_TRUE(o.finished) << at << "still running at the time-out";
        ASSERT_TRUE(o.exited) << at << "ended by signal " << o.status;
        ASSERT_TRUE(o.status == 0 || o.status == 1 || o.status == 2) << at << o.status;
        if (o.status == 0) {
            ++saved;
            EXPECT_EQ(QImage(QString::fromStdString(written)).size(), QSize(1600, 1200)) << at;
        } else {
            ++failed;
        }
    }
    EXPECT_GT(saved, 0);
    EXPECT_GT(failed, 0);
}
