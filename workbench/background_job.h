// SPDX-License-Identifier: MIT
// BackgroundJob: the window's one worker thread and what it is doing. The thread lives as long
// as the job: work is handed to it and it sleeps between pieces, its end is reported on the
// owner's thread. A library call cannot be stopped, so the job's end waits for the work under way.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

namespace velorin::workbench {

class BackgroundJob {
public:
    enum class State { Idle, Running, Scoring, Estimating, Saving };

    // owner: the object on whose thread each piece's end runs; it must outlive the job.
    // changed runs there after every change of state.
    BackgroundJob(QObject* owner, std::function<void()> changed);
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;
    BackgroundJob(BackgroundJob&&) = delete;
    BackgroundJob& operator=(BackgroundJob&&) = delete;

    State Now() const { return m_State; }

    bool Busy() const { return m_State != State::Idle; }

    // Runs work on the thread and then, on the owner's thread, then (the job already idle, so
    // then may start the next piece). Only when idle. Should the thread be gone, work runs here.
    void Start(State state, std::function<void()> work, std::function<void()> then);
    // Runs next on the owner's thread once the job is idle (at once when it is, but after a
    // then under way and the piece it starts); a later call replaces an earlier one not yet run.
    void WhenIdle(std::function<void()> next);
    // Waits for the work under way; its end, still queued, is never run.
    void Stop();

private:
    void Loop();
    void Done();
    void SetState(State state);

    QObject* m_Owner;
    std::function<void()> m_Changed;
    State m_State = State::Idle;
    std::function<void()> m_Then;
    std::function<void()> m_Next;
    bool m_Ending = false; // a piece's then is running

    std::mutex m_Mutex; // guards m_Work and m_Quit
    std::condition_variable m_Wake;
    std::function<void()> m_Work;
    bool m_Quit = false;
    std::thread m_Thread;
};

} // namespace velorin::workbench
