// SPDX-License-Identifier: MIT
// How many threads a call may use, and the thread a call's parallel work runs on.
//
// The solver's loops meet at a barrier many times per millisecond; a team larger than the
// processors free to it waits at every barrier for a thread the system has descheduled, and
// busy or pinned hosts made calls thirty times slower than one thread. So a call takes the
// smallest of: the cap set by VelorinSetMaxThreads, the OpenMP maximum, the processors of the
// calling thread's affinity mask, a cgroup's CPU quota (v2 cpu.max, v1 cpu.cfs_quota_us), and
// the processors of the mask left idle by other programs, judged from their idle time in
// /proc/stat between two readings (at most one reading every 100 ms; this process's own CPU
// time counts as idle, so the library never competes with itself). Without two readings far
// enough apart, the processes ready to run count as busy processors of the mask. The threads of
// the process's other calls running at the same time are taken off. Results never
// depend on the number of threads. VELORIN_THREAD_BUDGET=0 in the environment stops the
// reading of files (mask, cap and OpenMP maximum still count).
//
// In the process that loaded the library a call's team runs on the caller's thread, whose OpenMP
// pool keeps its workers between calls. A forked child inherits that pool without its workers,
// so there each call runs on a thread started for it, with a pool as good as new that ends with
// the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velorin::lib {

// Threads for the current call on this thread (the OpenMP maximum outside a call).
int CallThreads();

// Sets CallThreads() for the calling thread while it lives.
class CallTeam {
public:
    explicit CallTeam(int threads);
    ~CallTeam();
    CallTeam(const CallTeam&) = delete;
    CallTeam& operator=(const CallTeam&) = delete;
    CallTeam(CallTeam&&) = delete;
    CallTeam& operator=(CallTeam&&) = delete;

private:
    int m_Previous;
};

// The process-wide cap of VelorinSetMaxThreads; 0 for none. Returns the previous cap.
int SetMaxThreads(int threads);

// The threads a call starting now may use, at least 1.
int CallBudget();

// Runs work (which returns an entry point's code and may throw std::bad_alloc) as one call with
// CallBudget() threads (on a thread of its own in a forked child); when memory runs out, again
// with half as many, down to one, and then noMemory. Where no thread can be started, on the calling
// thread alone. Any other exception gives internal.
int RunCall(int (*work)(void*), void* context, int noMemory, int internal);

// The readers behind CallBudget, with the root of the file system they read ("" for "/"), so that
// tests can lay out the files. Exposed for tests.
namespace budget {

// Processor counts of the cgroup quota that applies to this process: the smallest quota over its
// cgroup and the cgroup's parents, as whole processors (at least 1); 0 when none applies.
int CgroupQuota(const std::string& root);

// Idle time, in clock ticks, of each processor /proc/stat lists, and the tasks running now.
struct CpuIdle {
    std::vector<std::uint64_t> idle; // by processor number; UINT64_MAX where none is listed
    int running = 0;
};

// False when the file cannot be read or holds no processor line.
bool ReadCpuIdle(const std::string& root, CpuIdle& out);

// Processors of mask (processor numbers) left idle between two readings `ticks` clock ticks
// apart, `ownTicks` of this process's CPU time counted as idle.
double IdleProcessors(const CpuIdle& before, const CpuIdle& after, const std::vector<int>& mask,
                      double ticks, double ownTicks);

// The threads of the process's calls running now.
int RunningThreads();

// The processor numbers of the calling thread's affinity mask; empty when unknown.
std::vector<int> AffinityMask();

} // namespace budget

} // namespace velorin::lib
