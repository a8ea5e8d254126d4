// SPDX-License-Identifier: MIT
// The library's threads: how many a call takes (the readers of the affinity mask, the cgroup
// quota and /proc/stat, on files laid out here), the cap, forked children, and limits on
// processes and address space. Every run under a limit or after a fork is a child process with a
// time-out.
#include "libvelorin/thread_budget.h"
#include "libvelorin/velorin.h"
#include "libvelorin/working_memory.h"
#include "tests/libvelorin/matting_case.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

namespace velorin::test {
namespace {

namespace fs = std::filesystem;
namespace budget = velorin::lib::budget;

// A soft disc over a gradient with an unknown ring around its edge.
MattingCase Disc(int width, int height) {
    MattingCase c(width, height, 0, 0);
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    const double radius = 0.3 * std::min(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double r = std::hypot(x - cx, y - cy);
            const double a = std::clamp((radius - r) / (0.05 * radius) + 0.5, 0.0, 1.0);
            c.SetColour(x, y, static_cast<int>(a * 40 + (1 - a) * (x * 200.0 / width)),
                        static_cast<int>(a * (80 + x % 50) + (1 - a) * 120),
                        static_cast<int>(a * 220 + (1 - a) * (y * 150.0 / height)));
            c.Tri(x, y) = r < 0.7 * radius ? 255 : r < 1.3 * radius ? 128 : 0;
        }
    }
    return c;
}

// FNV-1a of the bytes: enough to tell two mattes apart.
std::uint64_t Hash(const std::vector<std::uint8_t>& bytes) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const std::uint8_t b : bytes) {
        h = (h ^ b) * 1099511628211ULL;
    }
    return h;
}

struct Child {
    bool finished = false; // false: killed at the time-out
    int status = -1;       // exit status, or 128 + the signal
    std::uint64_t hash = 0;
};

// Runs body in a forked child, which may write a hash back; killed after `seconds`.
Child InChild(const std::function<int(std::uint64_t&)>& body, int seconds = 60) {
    std::array<int, 2> pipeEnds{};
    Child result;
    if (pipe(pipeEnds.data()) != 0) {
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        std::uint64_t hash = 0;
        int status = 2;
        try {
            status = body(hash);
        } catch (...) { // e.g. no memory left for the test's own copies
        }
        std::ignore = write(pipeEnds[1], &hash, sizeof hash);
        _exit(status);
    }
    close(pipeEnds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            close(pipeEnds[0]);
            return result;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    result.finished = true;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ignore = read(pipeEnds[0], &result.hash, sizeof result.hash);
    close(pipeEnds[0]);
    return result;
}

// The matte of c as it stands (c is left untouched), with the threads its levels ran on.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): both optional, named at every use
std::vector<std::uint8_t> Matte(const MattingCase& c, int* code = nullptr, int* threads = nullptr) {
    MattingCase copy = c;
    const int got = copy.Run();
    if (code != nullptr) {
        *code = got;
    }
    if (threads != nullptr) {
        std::array<VelorinLevelStatus, 16> levels{};
        const int n = VelorinSolverStatus(levels.data(), static_cast<int>(levels.size()));
        *threads = 0;
        for (int l = 0; l < std::min(n, 16); ++l) {
            *threads = std::max(*threads, levels[static_cast<std::size_t>(l)].threads);
        }
    }
    return copy.trimap;
}

int Tasks() {
    int n = 0;
    for ([[maybe_unused]] const auto& t : fs::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

class Files : public testing::Test {
protected:
    void SetUp() override {
        m_Root = fs::temp_directory_path() / ("velorin-threads-" + std::to_string(getpid()));
        fs::remove_all(m_Root);
    }

    void TearDown() override { fs::remove_all(m_Root); }

    // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): path, then what it holds
    void Write(const std::string& path, const std::string& text) const {
        const fs::path file = m_Root / path.substr(1);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

    std::string Root() const { return m_Root.string(); }

    fs::path m_Root;
};

constexpr const char* kMountsV2 =
    "25 1 0:23 / / rw - ext4 /dev/root rw\n"
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";

TEST_F(Files, TheSmallestQuotaOfTheCgroupAndItsParentsCapsTheThreads) {
    Write("/proc/self/mountinfo", kMountsV2);
    Write("/proc/self/cgroup", "0::/batch/job 7\n");
    Write("/sys/fs/cgroup/cpu.max", "max 100000\n"); // the root: no quota
    Write("/sys/fs/cgroup/batch/cpu.max", "350000 100000\n");
    Write("/sys/fs/cgroup/batch/job 7/cpu.max", "max 100000\n");
    EXPECT_EQ(budget::CgroupQuota(Root()), 3); // 3.5 processors' time: 3 threads
    Write("/sys/fs/cgroup/batch/job 7/cpu.max", "50000 100000\n");
    EXPECT_EQ(budget::CgroupQuota(Root()), 1); // half a processor still runs one thread
    Write("/sys/fs/cgroup/batch/job 7/cpu.max", "max 100000\n");
    Write("/sys/fs/cgroup/batch/cpu.max", "max 100000\n");
    EXPECT_EQ(budget::CgroupQuota(Root()), 0);
}

TEST_F(Files, AVersionOneQuotaUnderAContainersMountIsFound) {
    // The cpu controller's hierarchy mounted from the container's own cgroup folder, a space in a
    // mount point written as mountinfo escapes it.
    Write("/proc/self/mountinfo",
          "25 1 0:23 / / rw - overlay overlay rw\n"
          "36 25 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
          "37 36 0:33 /docker/abc /sys/fs/cgroup/cpu\\040time rw - cgroup cgroup rw,cpu,cpuacct\n"
          "38 36 0:34 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n");
    Write("/proc/self/cgroup", "4:memory:/docker/abc\n2:cpu,cpuacct:/docker/abc\n0::/\n");
    Write("/sys/fs/cgroup/cpu time/cpu.cfs_quota_us", "200000\n");
    Write("/sys/fs/cgroup/cpu time/cpu.cfs_period_us", "100000\n");
    Write("/sys/fs/cgroup/memory/cpu.cfs_quota_us", "100000\n"); // not the cpu controller's
    EXPECT_EQ(budget::CgroupQuota(Root()), 2);
    Write("/sys/fs/cgroup/cpu time/cpu.cfs_quota_us", "-1\n");
    EXPECT_EQ(budget::CgroupQuota(Root()), 0);
    EXPECT_EQ(budget::CgroupQuota(Root() + "/nothing-here"), 0);
}

TEST_F(Files, IdleTimeBetweenTwoReadingsCountsOnlyTheMasksProcessors) {
    // Ticks 100 apart: processors 0 and 1 idle throughout, 2 and 3 busy, 4 offline.
    Write("/proc/stat", "cpu  100 0 100 1000 0 0 0 0 0 0\n"
                        "cpu0 10 0 10 500 0 0 0 0 0 0\n"
                        "cpu1 10 0 10 500 20 0 0 0 0 0\n"
                        "cpu2 500 0 10 5 0 0 0 0 0 0\n"
                        "cpu3 500 0 10 5 0 0 0 0 0 0\n"
                        "intr 1 2 3\nprocs_running 5\nprocs_blocked 0\n");
    budget::CpuIdle before;
    ASSERT_TRUE(budget::ReadCpuIdle(Root(), before));
    EXPECT_EQ(before.running, 5);
    Write("/proc/stat", "cpu  100 0 100 1000 0 0 0 0 0 0\n"
                        "cpu0 10 0 10 600 0 0 0 0 0 0\n"
                        "cpu1 10 0 10 590 30 0 0 0 0 0\n"
                        "cpu2 600 0 10 5 0 0 0 0 0 0\n"
                        "cpu3 600 0 10 5 0 0 0 0 0 0\n"
                        "procs_running 3\n");
    budget::CpuIdle after;
    ASSERT_TRUE(budget::ReadCpuIdle(Root(), after));
    EXPECT_DOUBLE_EQ(budget::IdleProcessors(before, after, {0, 1, 2, 3}, 100, 0), 2.0);
    EXPECT_DOUBLE_EQ(budget::IdleProcessors(before, after, {2, 3}, 100, 0), 0.0);
    // This process's own time on the busy processors is theirs to use.
    EXPECT_DOUBLE_EQ(budget::IdleProcessors(before, after, {2, 3}, 100, 150), 1.5);
    EXPECT_DOUBLE_EQ(budget::IdleProcessors(before, after, {2, 3}, 100, 900), 2.0);
    EXPECT_DOUBLE_EQ(budget::IdleProcessors(before, after, {4, 5}, 100, 50), 0.0);
    Write("/proc/stat", "intr 1 2 3\n");
    EXPECT_FALSE(budget::ReadCpuIdle(Root(), after));
}

TEST(Budget, TheMaskAndTheCapBoundEveryCall) {
    const std::vector<int> mask = budget::AffinityMask();
    ASSERT_FALSE(mask.empty());
    const int budgetNow = velorin::lib::CallBudget();
    EXPECT_GE(budgetNow, 1);
    EXPECT_LE(budgetNow, static_cast<int>(mask.size()));
    const int before = VelorinSetMaxThreads(1);
    EXPECT_EQ(velorin::lib::CallBudget(), 1);
    EXPECT_EQ(VelorinSetMaxThreads(before), 1);
}

// A call leaves the processors that the process's other calls running now hold to them.
TEST(Budget, CallsAtOnceShareTheProcessors) {
    const std::vector<int> mask = budget::AffinityMask();
    if (mask.size() < 2) {
        GTEST_SKIP() << "one processor: nothing to share";
    }
    const MattingCase c = Disc(3000, 2000);
    std::thread other([&c] { Matte(c); });
    bool seen = false;
    for (int i = 0; i < 2000 && !seen; ++i) {
        const int running = budget::RunningThreads();
        const int threads = velorin::lib::CallBudget();
        if (running > 0 && running == budget::RunningThreads()) {
            seen = true;
            EXPECT_LE(threads, std::max(1, static_cast<int>(mask.size()) - running)) << running;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    other.join();
    EXPECT_TRUE(seen) << "the other call was never seen running";
    EXPECT_EQ(budget::RunningThreads(), 0);
}

TEST(Budget, TheCapHoldsAndTheMatteStaysTheSame) {
    const MattingCase c = Disc(480, 360);
    const int before = VelorinSetMaxThreads(0);
    int code = 0;
    const std::vector<std::uint8_t> reference = Matte(c, &code);
    ASSERT_EQ(code, VELORIN_OK);
    for (const int cap : {1, 2, 3}) {
        VelorinSetMaxThreads(cap);
        int threads = 0;
        EXPECT_EQ(Matte(c, &code, &threads), reference) << cap;
        EXPECT_EQ(code, VELORIN_OK);
        EXPECT_LE(threads, cap);
    }
    VelorinSetMaxThreads(before);
}

std::set<std::string> TaskIds() {
    std::set<std::string> ids;
    for (const auto& t : fs::directory_iterator("/proc/self/task")) {
        ids.insert(t.path().filename().string());
    }
    return ids;
}

// The runtime ends the workers a smaller team leaves out and starts new ones for a larger team:
// loops of different sizes in one call must not make it start threads again.
TEST(Threads, LaterCallsRunOnTheSameWorkers) {
    if (budget::AffinityMask().size() < 3) {
        GTEST_SKIP() << "fewer than 3 processors: no team between one thread and all";
    }
    ASSERT_EQ(setenv("VELORIN_THREAD_BUDGET", "0", 1), 0); // the same team every call
    const int before = VelorinSetMaxThreads(3);
    const MattingCase c = Disc(480, 360); // loops from a few rows to the whole picture
    Matte(c);
    const std::set<std::string> workers = TaskIds();
    for (int i = 0; i < 3; ++i) {
        Matte(c);
    }
    // A thread that has been told to end may take a moment to be gone.
    for (int i = 0; i < 200 && TaskIds() != workers; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(TaskIds(), workers);
    VelorinSetMaxThreads(before);
    unsetenv("VELORIN_THREAD_BUDGET");
}

// In a forked child each call's team is its own and ends with the call, and so does the helper
// that places a team's one new worker (a cap of 2).
TEST(Threads, NoneOutlivesACallInAForkedChild) {
    const MattingCase c = Disc(480, 360);
    Matte(c);
    for (const int cap : {0, 2}) {
        const int before = VelorinSetMaxThreads(cap);
        const Child child = InChild([&](std::uint64_t& left) {
            const int tasks = Tasks();
            Matte(c);
            Matte(c);
            // A thread that has been told to end may take a moment to be gone.
            for (int i = 0; i < 200 && Tasks() > tasks; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            left = static_cast<std::uint64_t>(std::max(0, Tasks() - tasks));
            return 0;
        });
        VelorinSetMaxThreads(before);
        ASSERT_TRUE(child.finished) << cap;
        EXPECT_EQ(child.status, 0) << cap;
        EXPECT_EQ(child.hash, 0U) << "threads left after calls in the child, cap " << cap;
    }
}

TEST(Threads, AForkedChildGetsTheParentsMattesAndNeverHangs) {
    const MattingCase c = Disc(480, 360);
    int threads = 0;
    const std::vector<std::uint8_t> reference = Matte(c, nullptr, &threads);
    const Child child = InChild([&](std::uint64_t& hash) {
        int same = 0;
        for (int i = 0; i < 4; ++i) {
            same += Matte(c) == reference ? 1 : 0;
        }
        hash = static_cast<std::uint64_t>(same);
        return 0;
    });
    ASSERT_TRUE(child.finished) << "the child hung (the parent's call ran " << threads
                                << " threads)";
    EXPECT_EQ(child.status, 0);
    EXPECT_EQ(child.hash, 4U);
}

// A later call finds the working memory of the one before, after a pause too, up to what the
// last call took; a kept block serves smaller buffers in parts.
TEST(WorkingMemory, IsKeptBetweenCallsUpToWhatTheLastOneTook) {
    namespace memory = velorin::lib::memory;
    const MattingCase c = Disc(900, 600);
    const int before = VelorinSetMaxThreads(1); // no thread stacks of the call's own
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    };
    std::vector<MattingCase> runs(6, c); // made beforehand: their pages are not the call's
    std::vector<long> counts;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (i + 1 == runs.size()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        }
        const long start = faults();
        EXPECT_EQ(runs[i].Run(), VELORIN_OK);
        counts.push_back(faults() - start);
        EXPECT_EQ(runs[i].trimap, runs[0].trimap);
    }
    const long first = counts.front(); // the blocks settle on their sizes within a few calls
    // What remains is buffers of other allocators.
    for (std::size_t i = 4; i < counts.size(); ++i) {
        EXPECT_LT(counts[i] * 3, first)
            << "page faults: first call " << first << ", call " << i << " " << counts[i];
    }
    EXPECT_GT(memory::KeptBytes(), 0U);
    EXPECT_LE(memory::KeptBytes(), memory::kMostKept);

    // A call whose buffers are all too small to keep leaves nothing kept.
    Matte(Disc(120, 90));
    EXPECT_EQ(memory::KeptBytes(), 0U);

    constexpr std::size_t kPart = memory::kPooledBytes;
    memory::CallStarts();
    void* whole = memory::Take(4 * kPart);
    memory::Give(whole, 4 * kPart);
    void* front = memory::Take(kPart);
    void* back = memory::Take(kPart);
    EXPECT_EQ(front, whole);
    EXPECT_EQ(memory::KeptBytes(), 2 * kPart);
    memory::Give(front, kPart);
    memory::Give(back, kPart);
    EXPECT_EQ(memory::KeptBytes(), 4 * kPart);
    void* again = memory::Take(4 * kPart);
    EXPECT_EQ(again, whole);
    EXPECT_EQ(memory::KeptBytes(), 0U);
    memory::Give(again, 4 * kPart);
    memory::CallEnds();
    VelorinSetMaxThreads(before);
}

// A user whose process limit leaves room for few or no more threads: the call runs on those it
// can start, down to the calling thread alone. The limit binds a user other than root.
TEST(Threads, AProcessLimitLeavesFewerThreadsNotAnEndedProcess) {
    const MattingCase c = Disc(480, 360);
    const std::uint64_t reference = Hash(Matte(c));
    for (const rlim_t limit : {rlim_t{2}, rlim_t{3}, rlim_t{4}, rlim_t{5}}) {
        const Child child = InChild([&](std::uint64_t& hash) {
            const rlimit processes{limit, limit};
            if (setrlimit(RLIMIT_NPROC, &processes) != 0 ||
                (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))) {
                return 77;
            }
            int code = 0;
            hash = Hash(Matte(c, &code));
            return code == VELORIN_OK ? 0 : 1;
        });
        ASSERT_TRUE(child.finished) << "ulimit -u " << limit << ": still running";
        if (child.status == 77) {
            GTEST_SKIP() << "cannot set a process limit for another user here";
        }
        EXPECT_EQ(child.status, 0) << "ulimit -u " << limit;
        EXPECT_EQ(child.hash, reference) << "ulimit -u " << limit;
    }
}

// A 12-megapixel call under a table of address-space limits: once one succeeds, every larger
// limit does, with the same matte; below, the trimap is left as it was.
TEST(Threads, AMemoryLimitThatSucceedsStillSucceedsWhenRaised) {
    const MattingCase c = Disc(4000, 3000);
    const std::uint64_t trimap = Hash(c.trimap);
    std::vector<std::uint64_t> hashes;
    std::vector<int> statuses;
    constexpr rlim_t kKb = 1000;
    const std::vector<rlim_t> limits = {60'000,    100'000,   150'000,      200'000,
                                        300'000,   400'000,   600'000,      800'000,
                                        1'000'000, 1'500'000, RLIM_INFINITY};
    for (const rlim_t kb : limits) {
        const Child child = InChild(
            [&](std::uint64_t& hash) {
                MattingCase copy = c;
                if (kb != RLIM_INFINITY) {
                    const rlimit space{kb * kKb, kb * kKb};
                    if (setrlimit(RLIMIT_AS, &space) != 0) {
                        return 126;
                    }
                }
                const int code = copy.Run();
                hash = Hash(copy.trimap);
                return code == VELORIN_OK ? 0 : code == VELORIN_ERROR_NO_MEMORY ? 6 : 1;
            },
            120);
        ASSERT_TRUE(child.finished) << kb << " KB: still running";
        statuses.push_back(child.status);
        hashes.push_back(child.hash);
    }
    const std::uint64_t matte = hashes.back();
    ASSERT_EQ(statuses.back(), 0);
    bool succeeded = false;
    for (std::size_t i = 0; i < limits.size(); ++i) {
        const std::string at = std::to_string(limits[i]) + " KB";
        ASSERT_TRUE(statuses[i] == 0 || statuses[i] == 6) << at << ": status " << statuses[i];
        if (succeeded) {
            EXPECT_EQ(statuses[i], 0) << at << " failed where a smaller limit succeeded";
        }
        succeeded = succeeded || statuses[i] == 0;
        EXPECT_EQ(hashes[i], statuses[i] == 0 ? matte : trimap) << at;
    }
}

} // namespace
} // namespace velorin::test
