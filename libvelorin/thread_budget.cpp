// SPDX-License-Identifier: MIT
#include "libvelorin/thread_budget.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <omp.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace velorin::lib {
namespace {

thread_local int callThreads = 0; // 0: not within a call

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

} // namespace

int CallThreads() {
    return callThreads > 0 ? callThreads : omp_get_max_threads();
}

ThreadBudget::ThreadBudget() : m_Previous(callThreads) {
    const int most = omp_get_max_threads();
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    const int runnable = RunnableTasks();
    const int own = OwnRunnableThreads();
    int threads = most;
    if (online > 0 && runnable > 0 && own > 0) {
        const long idle = online - (runnable - own);
        threads = static_cast<int>(std::clamp<long>(idle, 1, most));
    }
    callThreads = threads;
}

ThreadBudget::~ThreadBudget() {
    callThreads = m_Previous;
}

} // namespace velorin::lib
