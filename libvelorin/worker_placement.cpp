// SPDX-License-Identifier: MIT
#include "libvelorin/worker_placement.h"

#include "libvelorin/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <new>
#include <omp.h>
#include <pthread.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace velorin::lib {
namespace {

// A region whose team adds threads to the pool runs through SpreadThenRun: the kernel may put a
// new thread on the processor of the thread that started it and leave it there for tens of
// milliseconds, where the two take turns spinning at each barrier (a first call of 20 ms took 60
// on two idle processors). Each thread of the team notes its processor; the new ones that share
// one with another member move to a processor of their mask that no member is on, and get their
// mask back, which leaves them where they are until the kernel balances its load.
struct Spread {
    void (*fn)(void*);
    void* data;
    unsigned firstNew;              // members from this one on are new to the pool
    std::unique_ptr<int[]> cpus;    // each member's processor
    std::unique_ptr<int[]> targets; // where each member moves, or -1
    std::atomic<unsigned> arrived{0};
    std::atomic<bool> decided{false};
    std::atomic<unsigned> moved{0};
};

void Place(Spread& s, unsigned members) {
    const std::vector<int> mask = budget::AffinityMask();
    std::vector<int> taken(s.cpus.get(), s.cpus.get() + members);
    for (unsigned t = s.firstNew; t < members; ++t) {
        if (std::count(s.cpus.get(), s.cpus.get() + t, s.cpus[t]) == 0) {
            continue;
        }
        const auto free = std::find_if(mask.begin(), mask.end(), [&taken](int cpu) {
            return std::find(taken.begin(), taken.end(), cpu) == taken.end();
        });
        if (free != mask.end()) {
            s.targets[t] = *free;
            taken.push_back(*free);
        }
    }
}

void Decide(Spread& s, unsigned members) noexcept {
    std::fill(s.targets.get(), s.targets.get() + members, -1);
    try {
        Place(s, members);
    } catch (const std::bad_alloc&) {
        std::fill(s.targets.get(), s.targets.get() + members, -1); // no room to judge: none moves
    }
}

// Moves thread `tid` (0: the calling one) to processor `cpu` and gives it its own mask back.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a thread, then a processor
void MoveTo(pid_t tid, int cpu) noexcept {
    const std::size_t bytes = CPU_ALLOC_SIZE(cpu + 1);
    cpu_set_t* own = CPU_ALLOC(1 << 20);
    cpu_set_t* one = CPU_ALLOC(cpu + 1);
    if (own != nullptr && one != nullptr &&
        sched_getaffinity(tid, CPU_ALLOC_SIZE(1 << 20), own) == 0) {
        CPU_ZERO_S(bytes, one);
        CPU_SET_S(cpu, bytes, one);
        if (sched_setaffinity(tid, bytes, one) == 0) {
            sched_setaffinity(tid, CPU_ALLOC_SIZE(1 << 20), own);
        }
    }
    CPU_FREE(one);
    CPU_FREE(own);
}

void TaskIds(std::vector<pid_t>& ids) {
    ids.clear();
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        const long id = std::strtol(entry->d_name, nullptr, 10);
        if (id > 0) {
            ids.push_back(static_cast<pid_t>(id));
        }
    }
    closedir(dir);
}

// The processor thread `tid` of this process last ran on, or was put on; -1 if unknown.
int ProcessorOf(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(file, line);
    // Field 39 (processor), counted after the command's closing parenthesis: field 2 may hold
    // spaces.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    for (int f = 3; f < 39 && rest >> field; ++f) {
    }
    int cpu = -1;
    return rest >> cpu ? cpu : -1;
}

// While the runtime starts a team's one new thread, a helper on the other processor of the pair
// moves it there before it first runs if the kernel put it on the starter's. Only for one new
// thread: with several, the kernel puts some of them on the helper's processor, where they spin
// in the runtime's barrier while the helper waits for its turn (first calls on 15 processors
// took twice as long). A thread of the process's own started in the same moment may be moved
// instead, once, its mask kept.
class NewThreadMover {
public:
    NewThreadMover() noexcept {
        try {
            const std::vector<int> mask = budget::AffinityMask();
            m_Starter = sched_getcpu();
            const auto other = std::find_if(mask.begin(), mask.end(),
                                            [this](int cpu) { return cpu != m_Starter; });
            TaskIds(m_Known);
            if (other == mask.end() || m_Starter < 0 || m_Known.empty()) {
                return; // one processor, or no /proc to find the new thread in
            }
            m_Helper = *other;
            cpu_set_t* one = CPU_ALLOC(m_Helper + 1);
            if (one == nullptr) {
                return;
            }
            const std::size_t bytes = CPU_ALLOC_SIZE(m_Helper + 1);
            CPU_ZERO_S(bytes, one);
            CPU_SET_S(m_Helper, bytes, one);
            pthread_attr_t attr{};
            if (pthread_attr_init(&attr) == 0) {
                m_Started = pthread_attr_setaffinity_np(&attr, bytes, one) == 0 &&
                            pthread_attr_setstacksize(&attr, kHelperStack) == 0 &&
                            pthread_create(&m_Thread, &attr, Run, this) == 0;
                pthread_attr_destroy(&attr);
            }
            CPU_FREE(one);
        } catch (const std::bad_alloc&) {
            m_Started = false;
        }
    }

    NewThreadMover(const NewThreadMover&) = delete;
    NewThreadMover& operator=(const NewThreadMover&) = delete;
    NewThreadMover(NewThreadMover&&) = delete;
    NewThreadMover& operator=(NewThreadMover&&) = delete;

    ~NewThreadMover() {
        if (m_Started) {
            m_Stop.store(true, std::memory_order_release);
            pthread_join(m_Thread, nullptr);
        }
    }

private:
    static constexpr std::size_t kHelperStack = std::size_t{256} << 10;

    static void* Run(void* arg) {
        auto& self = *static_cast<NewThreadMover*>(arg);
        try {
            self.Move();
        } catch (const std::bad_alloc&) {
            // the team's first region spreads it instead
        }
        return nullptr;
    }

    void Move() {
        m_Known.push_back(static_cast<pid_t>(gettid()));
        // The runtime starts its thread at once; past this, the region has ended anyway.
        constexpr auto kLongest = std::chrono::milliseconds(20);
        const auto until = std::chrono::steady_clock::now() + kLongest;
        std::vector<pid_t> now;
        while (!m_Stop.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until) {
            TaskIds(now);
            for (const pid_t id : now) {
                if (std::find(m_Known.begin(), m_Known.end(), id) == m_Known.end()) {
                    if (ProcessorOf(id) == m_Starter) {
                        MoveTo(id, m_Helper);
                    }
                    return;
                }
            }
            sched_yield();
        }
    }

    int m_Starter = -1;
    int m_Helper = -1;
    std::vector<pid_t> m_Known;
    pthread_t m_Thread{};
    bool m_Started = false;
    std::atomic<bool> m_Stop{false};
};

void SpreadThenRun(void* arg) {
    Spread& s = *static_cast<Spread*>(arg);
    const auto me = static_cast<unsigned>(omp_get_thread_num());
    // The runtime may give fewer threads than asked (a thread limit, a dynamic team).
    const auto members = static_cast<unsigned>(omp_get_num_threads());
    s.cpus[me] = sched_getcpu();
    s.arrived.fetch_add(1, std::memory_order_acq_rel);
    if (me == 0) {
        // Yielding, not spinning: a new member may be waiting for this very processor.
        while (s.arrived.load(std::memory_order_acquire) < members) {
            sched_yield();
        }
        Decide(s, members);
        const auto moving = static_cast<unsigned>(std::count_if(
            s.targets.get(), s.targets.get() + members, [](int t) { return t >= 0; }));
        s.decided.store(true, std::memory_order_release);
        // Until those that move have moved: one on this processor runs only when this one
        // yields, and the runtime's barriers spin.
        while (s.moved.load(std::memory_order_acquire) < moving) {
            sched_yield();
        }
    } else {
        while (!s.decided.load(std::memory_order_acquire)) {
            sched_yield();
        }
        if (s.targets[me] >= 0) {
            MoveTo(0, s.targets[me]);
            s.moved.fetch_add(1, std::memory_order_acq_rel);
        }
    }
    s.fn(s.data);
}

} // namespace

// NOLINTBEGIN(bugprone-easily-swappable-parameters): as declared
void StartGrowingRegion(RegionStart start, void (*fn)(void*), void* data, unsigned team,
                        unsigned workers, unsigned flags, bool helperMayStart) {
    // NOLINTEND(bugprone-easily-swappable-parameters)
    Spread spread{fn, data, workers + 1, std::unique_ptr<int[]>(new (std::nothrow) int[team]),
                  std::unique_ptr<int[]>(new (std::nothrow) int[team])};
    if (!spread.cpus || !spread.targets) {
        start(fn, data, team, flags);
        return;
    }
    if (helperMayStart && team == workers + 2) {
        const NewThreadMover mover;
        start(SpreadThenRun, &spread, team, flags);
        return;
    }
    start(SpreadThenRun, &spread, team, flags);
}

} // namespace velorin::lib
