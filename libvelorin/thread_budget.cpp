// SPDX-License-Identifier: MIT
#include "libvelorin/thread_budget.h"

#include "libvelorin/velorin.h"
#include "libvelorin/working_memory.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <mutex>
#include <new>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace velorin::lib {
namespace {

thread_local int callThreads = 0; // 0: not within a call

std::atomic<int> maxThreads{0};     // VelorinSetMaxThreads; 0: no cap
std::atomic<int> runningThreads{0}; // the threads of this process's calls running now
// The process the library was loaded in. A forked child inherits the runtime's pool of its
// threads' workers without the workers, and a region on such a thread waits for them for ever.
const pid_t loadedIn = getpid();

// A reading of /proc/stat is reused for this long; two readings closer than kShortest are too
// close for its clock ticks (10 ms) to tell idle from busy.
constexpr std::int64_t kFreshNs = 100'000'000;
constexpr std::int64_t kShortestNs = 20'000'000;
// The cgroup's quota is read again after this long.
constexpr std::int64_t kQuotaFreshNs = 1'000'000'000;

std::int64_t Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool BudgetOff() {
    const char* value = std::getenv("VELORIN_THREAD_BUDGET");
    return value != nullptr && std::string_view(value) == "0";
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; in >> f;) {
        fields.push_back(f);
    }
    return fields;
}

// mountinfo writes a space, tab, newline or backslash in a path as \ and three octal digits.
std::string Unescaped(const std::string& path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto octal = [&](std::size_t k) { return path[k] >= '0' && path[k] <= '7'; };
        if (path[i] == '\\' && i + 3 < path.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out += static_cast<char>((path[i + 1] - '0') * 64 + (path[i + 2] - '0') * 8 +
                                     (path[i + 3] - '0'));
            i += 3;
        } else {
            out += path[i];
        }
    }
    return out;
}

bool HasItem(const std::string& list, std::string_view item) {
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        if (std::string_view(list).substr(start, end - start) == item) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

struct Mount {
    std::string root;  // the hierarchy's folder mounted there
    std::string point; // where it is mounted
};

// The cgroup v2 hierarchy's mount and the v1 hierarchy's that holds the cpu controller.
void FindMounts(const std::string& root, Mount& v2, Mount& v1) {
    std::ifstream file(root + "/proc/self/mountinfo");
    for (std::string line; std::getline(file, line);) {
        const std::vector<std::string> f = Fields(line);
        const auto dash = std::find(f.begin(), f.end(), "-");
        if (dash - f.begin() < 5 || f.end() - dash < 4) {
            continue;
        }
        const std::string& type = *(dash + 1);
        const Mount m{Unescaped(f[3]), Unescaped(f[4])};
        if (type == "cgroup2" && v2.point.empty()) {
            v2 = m;
        } else if (type == "cgroup" && v1.point.empty() && HasItem(*(dash + 3), "cpu")) {
            v1 = m;
        }
    }
}

// The folder of path (a cgroup's path in its hierarchy) under the mount, on this file system.
std::string CgroupFolder(const std::string& root, const Mount& mount, const std::string& path) {
    std::string inside = path;
    if (mount.root != "/") {
        inside = path.rfind(mount.root, 0) == 0 ? path.substr(mount.root.size()) : "";
    }
    return root + mount.point + inside;
}

// The smallest of the quotas read by quotaOf in folder and its parents up to the mount.
template <class QuotaOf>
double SmallestQuota(std::string folder, std::size_t top, QuotaOf quotaOf) {
    double smallest = 0;
    for (;;) {
        const double q = quotaOf(folder);
        if (q > 0 && (smallest == 0 || q < smallest)) {
            smallest = q;
        }
        const std::size_t slash = folder.find_last_of('/');
        if (folder.size() <= top || slash == std::string::npos || slash < top) {
            return smallest;
        }
        folder.resize(slash);
    }
}

double QuotaV2(const std::string& folder) {
    std::ifstream file(folder + "/cpu.max");
    std::string quota;
    double period = 0;
    if (!(file >> quota >> period) || quota == "max" || period <= 0) {
        return 0;
    }
    return std::strtod(quota.c_str(), nullptr) / period;
}

double QuotaV1(const std::string& folder) {
    std::ifstream quotaFile(folder + "/cpu.cfs_quota_us");
    std::ifstream periodFile(folder + "/cpu.cfs_period_us");
    double quota = 0;
    double period = 0;
    if (!(quotaFile >> quota) || !(periodFile >> period) || quota <= 0 || period <= 0) {
        return 0;
    }
    return quota / period;
}

// Readings of /proc/stat, shared by every call of the process.
struct Reading {
    bool valid = false;
    pid_t pid = 0;
    std::int64_t wallNs = 0;
    std::int64_t ownNs = 0; // this process's CPU time
    budget::CpuIdle cpus;
};

struct Readings {
    std::mutex mutex;
    Reading previous; // the one before last, at least kShortestNs before it, when valid
    Reading last;
    std::int64_t quotaAt = 0;
    int quota = 0;
};

Readings& Shared() {
    static Readings readings;
    return readings;
}

Reading ReadNow() {
    Reading r;
    r.wallNs = Now(CLOCK_MONOTONIC);
    r.ownNs = Now(CLOCK_PROCESS_CPUTIME_ID);
    r.pid = getpid();
    r.valid = budget::ReadCpuIdle("", r.cpus);
    return r;
}

// Processors of mask idle now as far as the readings tell; -1 when there are none.
double IdleNow(const std::vector<int>& mask) {
    Readings& s = Shared();
    const std::lock_guard lock(s.mutex);
    const std::int64_t now = Now(CLOCK_MONOTONIC);
    const pid_t pid = getpid();
    if (s.last.pid != pid) { // a forked child: the parent's readings are not this process's
        s.previous.valid = false;
        s.last.valid = false;
    }
    const std::int64_t age = now - s.last.wallNs;
    if (!s.last.valid || age >= kFreshNs || (!s.previous.valid && age >= kShortestNs)) {
        Reading r = ReadNow();
        if (!r.valid) {
            return -1;
        }
        if (s.last.valid && r.wallNs - s.last.wallNs >= kShortestNs) {
            s.previous = s.last;
        }
        s.last = std::move(r);
    }
    if (!s.previous.valid) {
        // Too soon for the clock ticks: every other task ready to run may be on these processors.
        return std::max(1.0, static_cast<double>(mask.size()) - (s.last.cpus.running - 1));
    }
    static const double ticksPerNs = static_cast<double>(sysconf(_SC_CLK_TCK)) / 1e9;
    return budget::IdleProcessors(
        s.previous.cpus, s.last.cpus, mask,
        static_cast<double>(s.last.wallNs - s.previous.wallNs) * ticksPerNs,
        static_cast<double>(s.last.ownNs - s.previous.ownNs) * ticksPerNs);
}

int Quota() {
    Readings& s = Shared();
    const std::lock_guard lock(s.mutex);
    const std::int64_t now = Now(CLOCK_MONOTONIC);
    if (s.quotaAt == 0 || now - s.quotaAt >= kQuotaFreshNs) {
        s.quota = budget::CgroupQuota("");
        s.quotaAt = now;
    }
    return s.quota;
}

// The first reading, as the library loads: the first call then usually has an interval to judge.
[[maybe_unused]] const bool g_Primed = [] {
    if (!BudgetOff()) {
        {
            Readings& s = Shared();
            const std::lock_guard lock(s.mutex);
            s.last = ReadNow();
        }
        Quota(); // the cgroup's files, read here rather than in the first call
    }
    return true;
}();

// Under an address-space limit, the threads whose stacks and allocator arenas (up to 64 MB
// reserved per thread by the C library's allocator, which keeps them for the process's life)
// fit in half the room left: the other half is the call's. A failed try's arenas would stay and
// leave a retry on fewer threads less room than a first try on fewer would have had, so that a
// larger limit could fail where a smaller one succeeds.
int ThreadsInAddressSpace() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::numeric_limits<int>::max();
    }
    std::ifstream statm("/proc/self/statm");
    std::uint64_t pages = 0;
    if (!(statm >> pages)) {
        return 1;
    }
    const std::uint64_t held = pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        limit.rlim_cur = std::uint64_t{8} << 20;
    }
    const std::uint64_t perThread = limit.rlim_cur + (std::uint64_t{64} << 20);
    rlimit space{};
    getrlimit(RLIMIT_AS, &space);
    const std::uint64_t room = space.rlim_cur > held ? (space.rlim_cur - held) / 2 : 0;
    return static_cast<int>(std::min<std::uint64_t>(1 + room / perThread, 1 << 20));
}

struct Job {
    int (*work)(void*);
    void* context;
    int threads;
    int internal;
    int code;
    bool outOfMemory;
};

void* Drive(void* arg) {
    Job& job = *static_cast<Job*>(arg);
    const CallTeam team(job.threads);
    try {
        job.code = job.work(job.context);
    } catch (const std::bad_alloc&) {
        job.outOfMemory = true;
    } catch (...) {
        job.code = job.internal;
    }
    return nullptr;
}

} // namespace

int CallThreads() {
    return callThreads > 0 ? callThreads : omp_get_max_threads();
}

CallTeam::CallTeam(int threads) : m_Previous(callThreads) {
    callThreads = std::max(1, threads);
}

CallTeam::~CallTeam() {
    callThreads = m_Previous;
}

int SetMaxThreads(int threads) {
    return maxThreads.exchange(std::max(0, threads));
}

int CallBudget() {
    int threads = omp_get_max_threads();
    const int cap = maxThreads.load();
    if (cap > 0) {
        threads = std::min(threads, cap);
    }
    const std::vector<int> mask = budget::AffinityMask();
    if (!mask.empty()) {
        threads = std::min(threads, static_cast<int>(mask.size()));
    }
    threads = std::min(threads, ThreadsInAddressSpace());
    if (threads > 1 && !BudgetOff()) {
        const int quota = Quota();
        if (quota > 0) {
            threads = std::min(threads, quota);
        }
    }
    if (threads > 1 && !mask.empty()) {
        // Processors free for this call: idle ones (this process's own time counted idle), less
        // those that the process's other calls running now hold.
        double free = static_cast<double>(mask.size());
        if (!BudgetOff()) {
            const double idle = IdleNow(mask);
            free = idle >= 0 ? idle : free;
        }
        free -= runningThreads.load();
        threads = std::min(threads, std::max(1, static_cast<int>(std::lround(free))));
    }
    return std::max(1, threads);
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the two codes, named as in the header
int RunCall(int (*work)(void*), void* context, int noMemory, int internal) {
    memory::CallStarts();

    const struct Ends {
        Ends() = default;
        Ends(const Ends&) = delete;
        Ends& operator=(const Ends&) = delete;
        Ends(Ends&&) = delete;
        Ends& operator=(Ends&&) = delete;

        ~Ends() { memory::CallEnds(); }
    } ends;

    for (int threads = CallBudget();; threads = std::max(1, threads / 2)) {
        Job job{work, context, threads, internal, internal, false};
        bool ran = false;

        const struct Holds {
            explicit Holds(int n) : held(n) { runningThreads += n; }

            Holds(const Holds&) = delete;
            Holds& operator=(const Holds&) = delete;
            Holds(Holds&&) = delete;
            Holds& operator=(Holds&&) = delete;

            ~Holds() { runningThreads -= held; }

            int held;
        } holds(threads);

        // In the process that loaded the library the team runs on the caller's thread, whose
        // runtime pool keeps its workers between calls: a team started afresh each call spins at
        // its barriers for workers still starting (a 20 ms matte took 100 ms on 15 idle
        // processors that way). A forked child runs each call's team on a thread started for
        // it, which has no pool yet and ends with the call.
        if (threads > 1 && getpid() != loadedIn) {
            pthread_t thread{};
            if (pthread_create(&thread, nullptr, Drive, &job) == 0) {
                pthread_join(thread, nullptr);
                ran = true;
            } else {
                job.threads = threads = 1;
            }
        }
        if (!ran) {
            Drive(&job);
        }
        if (!job.outOfMemory) {
            return job.code;
        }
        if (threads == 1) {
            return noMemory;
        }
    }
}

namespace budget {

int CgroupQuota(const std::string& root) {
    Mount v2;
    Mount v1;
    FindMounts(root, v2, v1);
    std::ifstream file(root + "/proc/self/cgroup");
    double smallest = 0;
    const auto keep = [&smallest](double q) {
        if (q > 0 && (smallest == 0 || q < smallest)) {
            smallest = q;
        }
    };
    for (std::string line; std::getline(file, line);) {
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty() && !v2.point.empty()) {
            keep(SmallestQuota(CgroupFolder(root, v2, path), root.size() + v2.point.size(),
                               QuotaV2));
        } else if (HasItem(controllers, "cpu") && !v1.point.empty()) {
            keep(SmallestQuota(CgroupFolder(root, v1, path), root.size() + v1.point.size(),
                               QuotaV1));
        }
    }
    return smallest > 0 ? std::max(1, static_cast<int>(smallest)) : 0;
}

bool ReadCpuIdle(const std::string& root, CpuIdle& out) {
    std::ifstream file(root + "/proc/stat");
    out = CpuIdle{};
    bool any = false;
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("cpu", 0) == 0 && line.size() > 3 && line[3] >= '0' && line[3] <= '9') {
            std::istringstream in(line.substr(3));
            std::size_t cpu = 0;
            std::uint64_t user = 0;
            std::uint64_t nice = 0;
            std::uint64_t system = 0;
            std::uint64_t idle = 0;
            std::uint64_t iowait = 0;
            if (!(in >> cpu >> user >> nice >> system >> idle) || cpu > (1U << 20)) {
                continue;
            }
            in >> iowait; // missing on very old kernels
            if (out.idle.size() <= cpu) {
                out.idle.resize(cpu + 1, std::numeric_limits<std::uint64_t>::max());
            }
            out.idle[cpu] = idle + iowait;
            any = true;
        } else if (line.rfind("procs_running ", 0) == 0) {
            out.running = std::atoi(line.substr(14).c_str());
        }
    }
    return any;
}

double IdleProcessors(const CpuIdle& before, const CpuIdle& after, const std::vector<int>& mask,
                      double ticks, double ownTicks) {
    if (ticks <= 0) {
        return 0;
    }
    constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
    double idle = 0;
    double listed = 0;
    for (const int cpu : mask) {
        const auto c = static_cast<std::size_t>(cpu);
        if (c >= before.idle.size() || c >= after.idle.size() || before.idle[c] == kNone ||
            after.idle[c] == kNone) {
            continue; // offline, or not there in one of the readings
        }
        listed += 1;
        const std::uint64_t delta =
            after.idle[c] >= before.idle[c] ? after.idle[c] - before.idle[c] : 0;
        idle += std::min(1.0, static_cast<double>(delta) / ticks);
    }
    return std::min(listed, idle + std::max(0.0, ownTicks) / ticks);
}

std::vector<int> AffinityMask() {
    std::vector<int> cpus;
    for (int size = 1024; size <= (1 << 20); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (set == nullptr) {
            return cpus;
        }
        const std::size_t bytes = CPU_ALLOC_SIZE(size);
        const int got = sched_getaffinity(0, bytes, set);
        if (got == 0) {
            for (int cpu = 0; cpu < size; ++cpu) {
                if (CPU_ISSET_S(cpu, bytes, set)) {
                    cpus.push_back(cpu);
                }
            }
        }
        CPU_FREE(set);
        if (got == 0 || errno != EINVAL) {
            return cpus;
        }
    }
    return cpus;
}

int RunningThreads() {
    return runningThreads.load();
}

} // namespace budget

} // namespace velorin::lib

extern "C" int VelorinSetMaxThreads(int threads) {
    return velorin::lib::SetMaxThreads(threads);
}
