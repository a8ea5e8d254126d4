// SPDX-License-Identifier: MIT
#include "libvelorin/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <omp.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace velorin::lib {
namespace {

thread_local int callThreads = 0; // 0: not within a call

// The load is read again after this long.
constexpr std::chrono::milliseconds kLoadFresh{100};

// Tasks running or ready to run on the whole system right now, this one included; 0 if unknown.
int RunnableTasks() {
    std::ifstream file("/proc/loadavg");
    double averages[3] = {0.0, 0.0, 0.0};
    int runnable = 0;
    char slash = 0;
    if (!(file >> averages[0] >> averages[1] >> averages[2] >> runnable >> slash) || slash != '/') {
        return 0;
    }
    return runnable;
}

// Threads of this process running or ready to run right now, this one included; 0 if unknown.
// OpenMP workers still polling after the last call count here, not as other programs' load.
int OwnRunnableThreads() {
    std::error_code error;
    std::filesystem::directory_iterator tasks("/proc/self/task", error);
    if (error) {
        return 0;
    }
    int runnable = 0;
    for (const auto& task : tasks) {
        std::ifstream file(task.path() / "stat");
        std::string line;
        std::getline(file, line);
        // The state follows the command name, which is in parentheses and may hold spaces.
        const std::size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'R') {
            ++runnable;
        }
    }
    return runnable;
}

// Processors no other program is using, read at most every kLoadFresh by whichever thread
// finds the last reading stale; 0 if unknown.
int IdleProcessors() {
    static std::atomic<std::int64_t> readAt{std::numeric_limits<std::int64_t>::min()};
    static std::atomic<int> idle{0};
    const std::int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::steady_clock::now().time_since_epoch())
                                 .count();
    const std::int64_t last = readAt.load(std::memory_order_acquire);
    if (last != std::numeric_limits<std::int64_t>::min() &&
        now - last < std::chrono::nanoseconds(kLoadFresh).count()) {
        return idle.load(std::memory_order_relaxed);
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const int runnable = RunnableTasks();
    const int own = OwnRunnableThreads();
    const int free = online > 0 && runnable > 0 && own > 0
                         ? static_cast<int>(std::max<long>(1, online - (runnable - own)))
                         : 0;
    idle.store(free, std::memory_order_relaxed);
    readAt.store(now, std::memory_order_release);
    return free;
}

bool BudgetOff() {
    const char* value = std::getenv("VELORIN_THREAD_BUDGET");
    return value != nullptr && std::string_view(value) == "0";
}

} // namespace

int CallThreads() {
    return callThreads > 0 ? callThreads : omp_get_max_threads();
}

ThreadBudget::ThreadBudget() : m_Previous(callThreads) {
    const int most = omp_get_max_threads();
    const int idle = BudgetOff() ? 0 : IdleProcessors();
    callThreads = idle > 0 ? std::min(idle, most) : most;
}

ThreadBudget::~ThreadBudget() {
    callThreads = m_Previous;
}

} // namespace velorin::lib
