// The thread of a file parser.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace Korvel::Sievra {

class CQZThread {
public:
    CQZThread() = default;
    CQZThread(const CQZThread&) = delete;
    CQZThread& operator=(const CQZThread&) = delete;
    /// A derived class stops the thread in its own destructor, while its thread body can still run.
    virtual ~CQZThread() { StopThread(); }

    /// Runs InsideThreadProc() on a new thread.
    bool StartThread();
    /// Asks the body to return (IsThreadRunning() turns false) and waits until it has. 0.
    uint32_t StopThread();
    bool IsThreadRunning() const { return m_created.load() && m_running.load(); }
    /// Whether the caller runs on this object's thread.
    bool OnOwnThread() const { return m_thread.get_id() == std::this_thread::get_id(); }
    /// Called on the object's own thread, where it cannot wait for itself: the object deletes itself once its
    /// body has returned.
    void DeleteWhenDone() { m_deleteWhenDone = true; }

protected:
    virtual uint32_t InsideThreadProc() = 0;

private:
    std::atomic<bool> m_created{false};
    std::atomic<bool> m_running{false};
    bool m_deleteWhenDone = false;
    std::thread m_thread;
};

} // namespace Korvel::Sievra
