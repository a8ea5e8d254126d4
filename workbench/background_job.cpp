// SPDX-License-Identifier: MIT
#include "workbench/background_job.h"

#include <system_error>
#include <utility>

#include <QApplication>
#include <QMetaObject>
#include <QObject>

namespace velorin::workbench {

BackgroundJob::BackgroundJob(QObject* owner, std::function<void()> changed)
    : m_Owner(owner), m_Changed(std::move(changed)) {
    try {
        m_Thread = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        // No thread to be had: each piece runs on the window's thread, the window waiting.
    }
}

BackgroundJob::~BackgroundJob() {
    Stop();
    if (Busy()) {
        QApplication::restoreOverrideCursor();
    }
}

void BackgroundJob::Stop() {
    if (!m_Thread.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(m_Mutex);
        m_Quit = true;
    }
    m_Wake.notify_one();
    m_Thread.join();
}

void BackgroundJob::Loop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(m_Mutex);
            m_Wake.wait(lock, [this] { return m_Quit || m_Work; });
            if (!m_Work) {
                return; // quit, nothing left to do
            }
            work = std::exchange(m_Work, {});
        }
        work();
        // Dropped unread when the owner goes first.
        QMetaObject::invokeMethod(
            m_Owner, [this] { Done(); }, Qt::QueuedConnection);
    }
}

void BackgroundJob::Start(State state, std::function<void()> work, std::function<void()> then) {
    m_Then = std::move(then);
    SetState(state);
    if (!m_Thread.joinable()) {
        work();
        Done();
        return;
    }
    {
        const std::lock_guard lock(m_Mutex);
        m_Work = std::move(work);
    }
    m_Wake.notify_one();
}

void BackgroundJob::WhenIdle(std::function<void()> next) {
    if (!Busy() && !m_Ending) {
        next();
        return;
    }
    m_Next = std::move(next);
}

void BackgroundJob::Done() {
    SetState(State::Idle);
    m_Ending = true; // what then asks for once idle waits until then is done
    std::exchange(m_Then, {})();
    m_Ending = false;
    if (Busy()) {
        return; // the next piece has started
    }
    if (m_Changed) {
        m_Changed(); // what then changed shows too
    }
    if (m_Next) {
        std::exchange(m_Next, {})();
    }
}

void BackgroundJob::SetState(State state) {
    if (Busy() != (state != State::Idle)) {
        if (state == State::Idle) {
            QApplication::restoreOverrideCursor();
        } else {
            QApplication::setOverrideCursor(Qt::BusyCursor);
        }
    }
    m_State = state;
    if (m_Changed) {
        m_Changed();
    }
}

} // namespace velorin::workbench
