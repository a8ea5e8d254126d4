// SPDX-License-Identifier: MIT
// How many threads a call may use: the OpenMP maximum, less the processors other programs are
// keeping busy right now. The solver's loops meet at a barrier many times per millisecond; a
// team larger than the free processors waits at every barrier for a thread the system has
// descheduled, and a busy machine made calls some twenty times slower. Results never depend
// on the number of threads.
//
// The count of busy processors is read from /proc/loadavg and /proc/self/task/*/stat at most
// every 100 ms; calls in between reuse it. VELORIN_THREAD_BUDGET=0 in the environment turns the
// budget off, so that every call may use the OpenMP maximum: for a host in a sandbox or with
// many threads of its own, where those files are slow to read or missing.
#pragma once

namespace velorin::lib {

// Threads for the current call on this thread (the OpenMP maximum outside a call).
int CallThreads();

// Sets CallThreads() for the calling thread while it lives.
class ThreadBudget {
public:
    ThreadBudget();
    ~ThreadBudget();
    ThreadBudget(const ThreadBudget&) = delete;
    ThreadBudget& operator=(const ThreadBudget&) = delete;
    ThreadBudget(ThreadBudget&&) = delete;
    ThreadBudget& operator=(ThreadBudget&&) = delete;

private:
    int m_Previous;
};

} // namespace velorin::lib
