// SPDX-License-Identifier: MIT
// How many threads a call may use: the OpenMP maximum, less the processors other programs are
// keeping busy right now. The solver's loops meet at a barrier many times per millisecond; a
// team larger than the free processors waits at every barrier for a thread the system has
// descheduled, and a busy machine made calls some twenty times slower. Results never depend
// on the number of threads.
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
