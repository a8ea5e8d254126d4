// SPDX-License-Identifier: MIT
// Every parallel region of the library starts here: the link sends the compiler's calls of
// GOMP_parallel to __wrap_GOMP_parallel. When the OpenMP runtime cannot start a thread it needs
// (a memory limit leaves no room for its stack, a process limit no room for a task) it ends the
// whole process, the caller's program with it. So the threads a region would add to the runtime's
// pool are started first by hand, and the region asks for no more than could be had, down to the
// calling thread alone. Results never depend on the number of threads. Where a thread's start
// cannot fail (no memory or process limit in reach), trying first would only double the runtime's
// cost of starting threads, so it is skipped.
#include "libvelorin/worker_placement.h"

#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <omp.h>
#include <pthread.h>
#include <sys/resource.h>
#include <vector>

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming,
// bugprone-easily-swappable-parameters): the runtime's entry as the linker's --wrap names it
extern "C" void __real_GOMP_parallel(void (*fn)(void*), void* data, unsigned threads,
                                     unsigned flags);
extern "C" __attribute__((visibility("hidden"))) void
__wrap_GOMP_parallel(void (*fn)(void*), void* data, unsigned threads, unsigned flags);

// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming,
// bugprone-easily-swappable-parameters)

namespace {

// Workers in the runtime's pool of this thread after the last region started here: its team
// less one. The runtime keeps them between regions and lets the surplus go when a team is
// smaller, so a larger team later starts new ones. A team of one leaves the pool as it is.
thread_local unsigned poolWorkers = 0;

// Starts up to `wanted` threads that are all alive at once, as the runtime's would be, then
// ends them; how many could be started. Their stacks go to the C library's cache, from which
// the runtime's threads take them right after.
unsigned StartableThreads(unsigned wanted) noexcept {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    } gate;

    std::vector<pthread_t> threads;
    try {
        threads.resize(wanted);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const auto wait = [](void* arg) -> void* {
        auto& g = *static_cast<Gate*>(arg);
        std::unique_lock lock(g.mutex);
        g.opened.wait(lock, [&g] { return g.open; });
        return nullptr;
    };
    unsigned started = 0;
    while (started < wanted && pthread_create(&threads[started], nullptr, wait, &gate) == 0) {
        ++started;
    }
    {
        const std::lock_guard lock(gate.mutex);
        gate.open = true;
    }
    gate.opened.notify_all();
    for (unsigned i = 0; i < started; ++i) {
        pthread_join(threads[i], nullptr);
    }
    return started;
}

// Tasks of the whole system; at least the user's own, which a process limit counts.
long SystemTasks() noexcept {
    std::ifstream file("/proc/loadavg");
    double averages[3] = {0.0, 0.0, 0.0};
    long running = 0;
    char slash = 0;
    long tasks = 0;
    if (!(file >> averages[0] >> averages[1] >> averages[2] >> running >> slash >> tasks) ||
        slash != '/') {
        return -1;
    }
    return tasks;
}

// Whether starting `wanted` threads can fail: under an address-space limit (a stack may not
// fit), where the system commits no memory it cannot back (overcommit mode 2), or under a limit
// on the user's processes that the system's tasks and these threads could reach.
bool StartCanFail(unsigned wanted) noexcept {
    static const bool strict = [] {
        std::ifstream file("/proc/sys/vm/overcommit_memory");
        int mode = 0;
        return static_cast<bool>(file >> mode) && mode == 2;
    }();
    rlimit limit{};
    if (strict || (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)) {
        return true;
    }
    if (getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return false;
    }
    const long tasks = SystemTasks();
    return tasks < 0 || static_cast<rlim_t>(tasks) + wanted >= limit.rlim_cur;
}

} // namespace

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming,
// bugprone-easily-swappable-parameters)
extern "C" void __wrap_GOMP_parallel(void (*fn)(void*), void* data, unsigned threads,
                                     unsigned flags) {
    // 0 asks for the runtime's default; a nested region runs on its thread alone anyway.
    unsigned team = threads != 0 ? threads : static_cast<unsigned>(omp_get_max_threads());
    if (omp_in_parallel() == 0 && team > 1) {
        // A helper thread the placement may start counts as one more.
        const bool limited = team > poolWorkers + 1 && StartCanFail(team - poolWorkers);
        if (limited) {
            team = poolWorkers + 1 + StartableThreads(team - 1 - poolWorkers);
        }
        const unsigned before = poolWorkers;
        poolWorkers = team > 1 ? team - 1 : poolWorkers;
        if (team > before + 1) {
            velorin::lib::StartGrowingRegion(__real_GOMP_parallel, fn, data, team, before, flags,
                                             !limited);
            return;
        }
    }
    __real_GOMP_parallel(fn, data, team, flags);
}

// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming,
// bugprone-easily-swappable-parameters)
